// The profile file and the credentials file: loading, the permission warning,
// the profile and session sections, and the edits that commands write back.
//
// A caller that changes a file does so with update_ini_file, which reads the
// file afresh under the file's lock, applies the edit and writes it back, so
// that parallel runs all keep their changes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ini.hpp"
#include "errors.hpp"
#include "run.hpp"

namespace kestrune {

struct ProfileFiles {
    IniDocument config;       // the profile file; empty when it does not exist
    IniDocument credentials;  // the credentials file; empty when it does not exist
    std::vector<std::string> warnings;  // lines for stderr, without a newline
};

// Reads and normalises one INI file; a file that does not exist is an empty
// document. Any other failure (permission, a link loop, a file where a
// directory must be, I/O, bad text) is the usage error "cannot read {}: {}"
// with the path and the reason: a file that cannot be read is never taken
// for an empty one. A FIFO, device or socket at the path (or a link to one) is
// never waited on nor read, its reason is "not a regular file". No reason
// quotes the file's text, which may hold a token: a syntax error gives its
// line and column.
Result<IniDocument> read_ini_file(const std::filesystem::path& path);

// Reads the profile file, then the credentials file, then checks the
// credentials file's permissions. The first failure is returned.
Result<ProfileFiles> load_profile_files(const ConfigPaths& paths);

// "warning: {} is readable by other users; run chmod 600 {}" when the file
// grants any permission to group or others; nothing when it does not or
// cannot be looked at.
std::optional<std::string> permission_warning(const std::filesystem::path& path);

// Serialises the document and replaces the file atomically (mode 0600). A
// failure is Other "cannot write {}: {}" with the path and the reason; a FIFO,
// device or socket at the path (or a link to one) is left in place, its
// reason "not a regular file". Takes no lock: changes go through
// update_ini_file.
Status write_ini_file(const IniDocument& document, const std::filesystem::path& path);

// How long a change waits for another process that holds the file's lock.
inline constexpr std::chrono::milliseconds ini_lock_wait{10'000};

// "{path}.lock": the lock file beside a profile or credentials file.
std::filesystem::path ini_lock_path(const std::filesystem::path& path);

// The reason given when a lock stayed held for the whole wait: "another
// process holds its lock {lock} (waited 10 s)", or "(waited 250 ms)" for a
// wait that is not whole seconds.
std::string lock_held_reason(const std::filesystem::path& lock_path, std::chrono::milliseconds waited);

// Changes a profile or credentials file: creates its directory (0700) when
// missing, takes the exclusive lock on ini_lock_path (created 0600, no link
// followed), reads the file afresh with read_ini_file, applies `edit`, writes
// the result with write_ini_file, then lets the lock go. A read failure writes
// nothing. A lock still held by another process after `lock_wait` is Other
// "cannot write {}: another process holds its lock {} (waited {})"; a lock
// file that cannot be opened or locked is Other "cannot write {}: {}" naming
// the lock file. Returns the document as written.
Result<IniDocument> update_ini_file(const std::filesystem::path& path,
                                    const std::function<void(IniDocument&)>& edit,
                                    std::chrono::milliseconds lock_wait = ini_lock_wait);

// Profile names defined by either file: "default" first, then byte order.
std::vector<std::string> list_profiles(const ProfileFiles& files);
bool profile_exists(const ProfileFiles& files, std::string_view name);

// "default" for the default profile, otherwise "profile {}".
std::string profile_section_name(std::string_view profile);
// "session {}"
std::string session_section_name(std::string_view session);

// Reads and edits of the profile file.
std::optional<std::string> get_profile_value(const IniDocument& config, std::string_view profile, std::string_view key);
void set_profile_value(IniDocument& config, std::string_view profile, std::string_view key, std::string_view value);
std::optional<std::string> remove_profile_value(IniDocument& config, std::string_view profile, std::string_view key);
void remove_profile_url(IniDocument& config, std::string_view profile);
// The `url` of "session {}", trimmed; a trailing "/" stays.
std::optional<std::string> get_session_url(const IniDocument& config, std::string_view session);
std::optional<std::string> get_session_value(const IniDocument& config, std::string_view session, std::string_view key);
void set_session_value(IniDocument& config, std::string_view session, std::string_view key, std::string_view value);
std::optional<std::string> remove_session_value(IniDocument& config, std::string_view session, std::string_view key);

// Reads and edits of the credentials file, in the section named after the profile.
std::optional<std::string> get_credentials_value(const IniDocument& credentials, std::string_view profile,
                                                 std::string_view key);
void set_credentials_value(IniDocument& credentials, std::string_view profile, std::string_view key,
                           std::string_view value);
void set_credentials_token(IniDocument& credentials, std::string_view profile, std::string_view token);

// Session names become file names in the sessions directory: a name that is
// empty, starts with ".", or holds "/", "\", NUL or a control character is
// the usage error "invalid session name '{}'".
Status check_session_name(std::string_view name);

}  // namespace kestrune
