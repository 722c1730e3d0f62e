/*
 * Reads and writes the INI-style profile and credentials files and names their sections. A read
 * takes the file's bytes, drops a UTF-8 byte-order mark, checks the text is UTF-8, then parses and
 * normalises it. A file that does not exist reads as an empty document. A change goes through
 * update_ini_file, which holds the lock file while it reads afresh, edits and writes back. The
 * remaining helpers map profile and session names onto section names, list the profiles both files
 * define, and check session names.
 */
#include "config/files.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

CliError cannot_read(const std::filesystem::path& path, const std::string& why) {
    // Read failures are usage errors, while write failures below are of kind Other.
    return CliError::usage(fmt::format("cannot read {}: {}", path.string(), why));
}

CliError cannot_write(const std::filesystem::path& path, const std::string& why) {
    return CliError::other(fmt::format("cannot write {}: {}", path.string(), why));
}

}  // namespace

Result<IniDocument> read_ini_file(const std::filesystem::path& path) {
    // Opened first and typed on the open file, so nothing can be put in its
    // place between a look and the read.
    auto bytes = read_regular_file(path);
    if (!bytes) {
        // Only a file that is not there is no file. Anything else (no
        // permission, a link loop, a file where a folder must be) would turn
        // into "not set", and the next change would write over the settings.
        if (bytes.error().err == ENOENT) return IniDocument{};
        return fail(cannot_read(path, bytes.error().text()));
    }
    std::string_view text = *bytes;
    // Drops the three-byte UTF-8 byte-order mark so it is not parsed as part of the first line.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!unicode::is_valid_utf8(text)) return fail(cannot_read(path, "the file is not valid UTF-8"));
    auto parsed = parse_ini(text);
    if (!parsed) return fail(cannot_read(path, ini_error_text(parsed.error())));
    // `text` views the bytes being released here, so it must not be read after this line.
    std::string().swap(*bytes);  // the text is not needed while the document is rebuilt
    return normalize_ini(std::move(*parsed));
}

Result<ProfileFiles> load_profile_files(const ConfigPaths& paths) {
    ProfileFiles files;
    auto config = read_ini_file(paths.config_file);
    if (!config) return fail(config.error());
    files.config = std::move(*config);
    auto credentials = read_ini_file(paths.credentials_file);
    if (!credentials) return fail(credentials.error());
    files.credentials = std::move(*credentials);
    // Only the credentials file gets the permission check; the profile file is never checked.
    if (auto warning = permission_warning(paths.credentials_file)) files.warnings.push_back(std::move(*warning));
    return files;
}

std::optional<std::string> permission_warning(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // 077 masks the group and other bits: mode 0600 gives no warning, 0640 leaves 040 and warns.
    if ((st.st_mode & 077) == 0) return std::nullopt;
    return fmt::format("warning: {} is readable by other users; run chmod 600 {}", path.string(), path.string());
}

Status write_ini_file(const IniDocument& document, const std::filesystem::path& path) {
    auto written = write_file_atomically(path, serialize_ini(document));
    if (written) return {};
    return fail(cannot_write(path, written.error().text));
}

std::filesystem::path ini_lock_path(const std::filesystem::path& path) {
    // Appends rather than replacing an extension: "config.ini" gives "config.ini.lock" and
    // "credentials" gives "credentials.lock".
    return std::filesystem::path(path.native() + ".lock");
}

std::string lock_held_reason(const std::filesystem::path& lock_path, std::chrono::milliseconds waited) {
    // 10000 ms prints "10 s", 1500 ms prints "1500 ms", and 0 prints "0 s", since 0 divides
    // evenly.
    std::string wait = waited.count() % 1000 == 0 ? fmt::format("{} s", waited.count() / 1000)
                                                  : fmt::format("{} ms", waited.count());
    return fmt::format("another process holds its lock {} (waited {})", lock_path.string(), wait);
}

Result<IniDocument> update_ini_file(const std::filesystem::path& path,
                                    const std::function<void(IniDocument&)>& edit,
                                    std::chrono::milliseconds lock_wait) {
    std::filesystem::path lock_path = ini_lock_path(path);
    // A bare relative name has no parent, so no directory is created for it.
    if (lock_path.has_parent_path()) {
        if (auto made = create_private_directories(lock_path.parent_path()); !made)
            return fail(cannot_write(path, os_error_text(made.error().value())));
    }
    auto lock = lock_file(lock_path, lock_wait);
    if (!lock) {
        // A timeout names the settings file and reports the configured wait, not the time actually
        // spent; any other lock error names the lock file.
        if (lock.error().timed_out) return fail(cannot_write(path, lock_held_reason(lock_path, lock_wait)));
        return fail(cannot_write(lock_path, lock.error().text()));
    }
    // Read under the lock: what another process wrote meanwhile is kept.
    auto document = read_ini_file(path);
    if (!document) return fail(document.error());
    // `lock` lives until return, so both the edit and the write happen while the lock is held.
    edit(*document);
    if (auto written = write_ini_file(*document, path); !written) return fail(written.error());
    return std::move(*document);
}

std::vector<std::string> list_profiles(const ProfileFiles& files) {
    std::vector<std::string> names;
    for (const auto& section : files.config.sections) {
        // Skips the nameless section and sections with no entries, so an empty header alone
        // defines no profile.
        if (!section.name || section.entries.empty()) continue;
        const std::string& name = *section.name;
        if (name == "default") {
            names.push_back(name);
        } else if (name.starts_with("profile ")) {
            // Strips the 8-character "profile " prefix and trims what remains, so "profile  work "
            // lists as "work".
            names.emplace_back(unicode::trim(std::string_view(name).substr(8)));
        }
    }
    for (const auto& section : files.credentials.sections) {
        if (!section.name || section.entries.empty()) continue;
        // Credentials sections are named by the bare profile name, so every named, non-empty
        // section counts.
        names.emplace_back(unicode::trim(*section.name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    auto def = std::find(names.begin(), names.end(), "default");
    // Moves "default" to the front and keeps the others in order: {"alpha","default","work"}
    // becomes {"default","alpha","work"}.
    if (def != names.end()) std::rotate(names.begin(), def, def + 1);
    return names;
}

bool profile_exists(const ProfileFiles& files, std::string_view name) {
    // Builds the full merged list for every check, so the same trimming and empty-section rules
    // decide existence.
    auto names = list_profiles(files);
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string profile_section_name(std::string_view profile) {
    if (profile == "default") return "default";
    return fmt::format("profile {}", profile);
}

std::string session_section_name(std::string_view session) { return fmt::format("session {}", session); }

std::optional<std::string> get_profile_value(const IniDocument& config, std::string_view profile,
                                             std::string_view key) {
    // The profile file keys profiles by "profile {}" sections, except for "default".
    return ini_get(config, profile_section_name(profile), key);
}

void set_profile_value(IniDocument& config, std::string_view profile, std::string_view key, std::string_view value) {
    ini_set(config, profile_section_name(profile), key, value);
}

std::optional<std::string> remove_profile_value(IniDocument& config, std::string_view profile,
                                                std::string_view key) {
    return ini_remove(config, profile_section_name(profile), key);
}

// The removed value, if any, is discarded.
void remove_profile_url(IniDocument& config, std::string_view profile) { remove_profile_value(config, profile, "url"); }

std::optional<std::string> get_session_url(const IniDocument& config, std::string_view session) {
    return ini_get(config, session_section_name(session), "url");
}

std::optional<std::string> get_session_value(const IniDocument& config, std::string_view session,
                                             std::string_view key) {
    return ini_get(config, session_section_name(session), key);
}

void set_session_value(IniDocument& config, std::string_view session, std::string_view key, std::string_view value) {
    ini_set(config, session_section_name(session), key, value);
}

std::optional<std::string> remove_session_value(IniDocument& config, std::string_view session,
                                                std::string_view key) {
    return ini_remove(config, session_section_name(session), key);
}

std::optional<std::string> get_credentials_value(const IniDocument& credentials, std::string_view profile,
                                                 std::string_view key) {
    // Unlike the profile file, the section name here is the profile name itself, with no prefix.
    return ini_get(credentials, profile, key);
}

void set_credentials_value(IniDocument& credentials, std::string_view profile, std::string_view key,
                           std::string_view value) {
    ini_set(credentials, profile, key, value);
}

void set_credentials_token(IniDocument& credentials, std::string_view profile, std::string_view token) {
    set_credentials_value(credentials, profile, "token", token);
}

Status check_session_name(std::string_view name) {
    // Empty names and leading dots are rejected before any character is scanned.
    bool bad = name.empty() || name.front() == '.';
    std::size_t i = 0;
    while (!bad && i < name.size()) {
        // next_scalar advances `i` past one whole scalar, so non-ASCII letters pass.
        char32_t c = unicode::next_scalar(name, i);
        // Below 0x20 covers NUL and the C0 controls; 0x7F to 0x9F covers DEL and the C1 controls.
        if (c == '/' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) bad = true;
    }
    if (bad) return fail(CliError::usage(fmt::format("invalid session name '{}'", name)));
    return {};
}

}  // namespace kestrune
