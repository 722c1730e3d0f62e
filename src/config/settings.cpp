/*
 * Works out each setting of a CLI run from options, environment variables and the profile and
 * credentials files, keeping where each value came from. resolve_setting applies the order option,
 * then variables in order, then the profile key, with trimmed blank values counted as absent.
 * resolve_settings finds the profile first, because every later lookup is keyed by it, and reads
 * the session name before the URL and the token, because both can fall back to it. Helpers parse
 * and name output formats, parse timeouts and mask tokens.
 */
#include "config/settings.hpp"

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// A value of only white space counts as absent: "  " gives nullopt and " a " gives "a".
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = unicode::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string_view setting_source_name(SettingSource source) {
    switch (source) {
    case SettingSource::Flag: return "flag";
    case SettingSource::Env: return "env";
    case SettingSource::Profile: return "profile";
    case SettingSource::Session: return "session";
    case SettingSource::Default: return "default";
    }
    // Reached only for a value outside the enum.
    return "default";
}

// A variable that is set but blank is passed over and the next name is tried: KESTRUNE_TEAM="  "
// with KESTRUNE_TEAM_ID="t1" gives "t1".
std::optional<std::string> first_env_value(const EnvMap& env, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        auto it = env.find(std::string(name));
        if (it == env.end()) continue;
        std::string_view trimmed = unicode::trim(it->second);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
}

std::string resolve_profile_name(const GlobalOptions& globals, const EnvMap& env) {
    if (auto flag = trimmed_non_empty(globals.profile)) return *flag;
    if (auto var = first_env_value(env, {"KESTRUNE_PROFILE"})) return *var;
    return "default";
}

std::optional<Sourced<std::string>> resolve_setting(const EnvMap& env, const ProfileFiles& files,
                                                    std::string_view profile, const std::optional<std::string>& flag,
                                                    std::initializer_list<std::string_view> variables,
                                                    std::string_view key) {
    if (auto value = trimmed_non_empty(flag)) return Sourced<std::string>{*value, SettingSource::Flag};
    if (auto value = first_env_value(env, variables)) return Sourced<std::string>{*value, SettingSource::Env};
    if (auto value = get_profile_value(files.config, profile, key))
        return Sourced<std::string>{*value, SettingSource::Profile};
    return std::nullopt;
}

Result<ResolvedSettings> resolve_settings(const ProfileFiles& files, const GlobalOptions& globals, const EnvMap& env,
                                          bool stdout_is_terminal) {
    ResolvedSettings settings;

    settings.profile = resolve_profile_name(globals, env);
    const std::string& profile = settings.profile;
    // Only "default" may be used without existing in the files.
    if (profile != "default" && !profile_exists(files, profile))
        return fail(CliError::usage(fmt::format("profile '{0}' not found: run kestrune configure --profile {0}", profile)));

    settings.session = get_profile_value(files.config, profile, "session");

    // The session's URL is used only when no option, variable or profile key gives one. Trailing
    // slashes are removed whichever source won.
    if (auto url = resolve_setting(env, files, profile, globals.url, {"KESTRUNE_URL"}, "url")) {
        settings.url = *url;
    } else if (auto session_url = settings.session ? get_session_url(files.config, *settings.session) : std::nullopt) {
        settings.url = {*session_url, SettingSource::Session};
    } else {
        settings.url = {std::string(default_api_url), SettingSource::Default};
    }
    settings.url.value = without_trailing_slashes(std::move(settings.url.value));

    settings.team = resolve_setting(env, files, profile, globals.team, {"KESTRUNE_TEAM", "KESTRUNE_TEAM_ID"}, "team");
    settings.environment = resolve_setting(env, files, profile, globals.environment,
                                           {"KESTRUNE_ENVIRONMENT", "KESTRUNE_ENVIRONMENT_ID"}, "environment");

    std::optional<std::string> output_flag;
    // The option goes back to its name so that it takes the same parse as a variable or profile
    // value. Its name always parses, so an error here comes from the environment or the profile.
    if (globals.output) output_flag = std::string(output_format_name(*globals.output));
    if (auto output = resolve_setting(env, files, profile, output_flag, {"KESTRUNE_OUTPUT"}, "output")) {
        auto format = parse_output_format(output->value);
        if (!format) return fail(CliError::usage(format.error()));
        settings.output = {*format, output->source};
    } else {
        settings.output = {stdout_is_terminal ? OutputFormat::Table : OutputFormat::Json, SettingSource::Default};
    }

    std::optional<std::string> timeout_flag;
    // Converted to text for the same shared parse as the output option above.
    if (globals.timeout) timeout_flag = std::to_string(*globals.timeout);
    if (auto timeout = resolve_setting(env, files, profile, timeout_flag, {"KESTRUNE_TIMEOUT"}, "timeout")) {
        auto seconds = parse_timeout_seconds(timeout->value);
        if (!seconds)
            return fail(CliError::usage(fmt::format("invalid timeout '{}': expected seconds", timeout->value)));
        settings.timeout = {*seconds, timeout->source};
    } else {
        settings.timeout = {default_timeout_seconds, SettingSource::Default};
    }

    // The session name becomes a file name in the sessions directory.
    if (settings.session) {
        if (auto checked = check_session_name(*settings.session); !checked) return fail(checked.error());
    }

    // Static tokens win over the session in the order option, variable, credentials file. With
    // none of these and no session, the token keeps Kind::None from default construction.
    if (auto token = trimmed_non_empty(globals.token)) {
        settings.token = TokenSetting::static_token(*token, SettingSource::Flag);
    } else if (auto env_token = first_env_value(env, {"KESTRUNE_TOKEN"})) {
        settings.token = TokenSetting::static_token(*env_token, SettingSource::Env);
    } else if (auto file_token = get_credentials_value(files.credentials, profile, "token")) {
        settings.token = TokenSetting::static_token(*file_token, SettingSource::Profile);
    } else if (settings.session) {
        settings.token = TokenSetting::session_named(*settings.session);
    }

    // Recorded even when settings.url came from a higher source, so the session's own URL stays
    // known.
    if (settings.session) {
        if (auto url = get_session_url(files.config, *settings.session))
            settings.session_url = without_trailing_slashes(*url);
        settings.sso_provider = get_session_value(files.config, *settings.session, "sso_provider");
    }
    return settings;
}

std::expected<OutputFormat, std::string> parse_output_format(std::string_view text) {
    std::string name = unicode::ascii_lower(unicode::trim(text));
    if (name == "json") return OutputFormat::Json;
    if (name == "table") return OutputFormat::Table;
    if (name == "text") return OutputFormat::Text;
    // The message quotes the trimmed, lower-cased text, not the input as given.
    return std::unexpected(fmt::format("invalid output '{}': expected json, table or text", name));
}

std::string_view output_format_name(OutputFormat format) {
    switch (format) {
    case OutputFormat::Json: return "json";
    case OutputFormat::Table: return "table";
    case OutputFormat::Text: return "text";
    }
    return "json";
}

OutputFormat fallback_output_format(std::optional<OutputFormat> option, const EnvMap& env, bool stdout_is_terminal) {
    if (option) return *option;
    // An invalid KESTRUNE_OUTPUT is passed over here rather than reported.
    if (auto var = first_env_value(env, {"KESTRUNE_OUTPUT"})) {
        if (auto format = parse_output_format(*var)) return *format;
    }
    return stdout_is_terminal ? OutputFormat::Table : OutputFormat::Json;
}

// No white space and no '-' are accepted, and "+" alone is rejected.
std::optional<std::uint64_t> parse_timeout_seconds(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Passes only when value * 10 + digit still fits: 18446744073709551615 is accepted and
        // 18446744073709551616 is rejected.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Counts in scalars, not bytes, so multi-byte characters are not split. "abcdef" gives "****cdef";
// a token of four or fewer characters is kept whole after the stars ("ab" gives "****ab"), and an
// empty one gives "****".
std::string mask_token(std::string_view token) {
    std::size_t count = unicode::count_scalars(token);
    std::size_t skip = count > 4 ? count - 4 : 0;
    std::string_view head = unicode::take_scalars(token, skip);
    return "****" + std::string(token.substr(head.size()));
}

}  // namespace kestrune
