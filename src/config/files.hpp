// The profile file and the credentials file: loading, the permission warning,
// the profile and session sections, and the edits that commands write back.
//
// A caller that changes a file loads both with load_profile_files, edits the
// `config` or `credentials` document, then writes that document back with
// write_ini_file to the matching path of ConfigPaths.
#pragma once

#include <filesystem>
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

// Reads and normalises one INI file; a file that does not exist (or cannot be
// looked at) is an empty document. Other failures are the usage error
// "cannot read {}: {}"; a FIFO, device or socket at the path (or a link to
// one) is never waited on nor read, its reason is "not a regular file".
Result<IniDocument> read_ini_file(const std::filesystem::path& path);

// Reads the profile file, then the credentials file, then checks the
// credentials file's permissions. The first failure is returned.
Result<ProfileFiles> load_profile_files(const ConfigPaths& paths);

// "warning: {} is readable by other users; run chmod 600 {}" when the file
// grants any permission to group or others; nothing when it does not or
// cannot be looked at.
std::optional<std::string> permission_warning(const std::filesystem::path& path);

// Serialises the document and replaces the file atomically (mode 0600). A
// FIFO, device or socket at the path (or a link to one) is left in place:
// Other "cannot write {}: not a regular file".
Status write_ini_file(const IniDocument& document, const std::filesystem::path& path);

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
