// Settings resolution: for each setting the first of the command-line option,
// the environment, the profile's section and the default, remembering where
// the value came from.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "config/files.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

enum class SettingSource { Flag, Env, Profile, Session, Default };

// "flag", "env", "profile", "session", "default"
std::string_view setting_source_name(SettingSource source);

template <class T>
struct Sourced {
    T value;
    SettingSource source;
};

// The credential a profile resolves to.
struct TokenSetting {
    enum class Kind { None, Static, Session };
    Kind kind = Kind::None;
    std::string token;        // Static: the bearer token
    SettingSource source = SettingSource::Default;  // Static: Flag, Env or Profile
    std::string session;      // Session: the login session's name

    static TokenSetting none() { return {}; }
    static TokenSetting static_token(std::string token, SettingSource source) {
        return {Kind::Static, std::move(token), source, {}};
    }
    static TokenSetting session_named(std::string name) { return {Kind::Session, {}, SettingSource::Session, std::move(name)}; }
};

struct ResolvedSettings {
    std::string profile;
    Sourced<std::string> url;  // trailing "/" removed
    std::optional<Sourced<std::string>> team;
    std::optional<Sourced<std::string>> environment;
    std::optional<std::string> session;       // the profile's `session` key
    std::optional<std::string> session_url;   // `url` of "session NAME", trailing "/" removed
    std::optional<std::string> sso_provider;  // `sso_provider` of "session NAME"
    TokenSetting token;
    Sourced<std::uint64_t> timeout;  // seconds; 0 means no limit
    Sourced<OutputFormat> output;
};

// The URL used when no option, variable, profile or session gives one.
inline constexpr std::string_view default_api_url = "http://localhost:8080/api/v1";
inline constexpr std::uint64_t default_timeout_seconds = 30;

// The first of the variables whose trimmed value is not empty, trimmed.
std::optional<std::string> first_env_value(const EnvMap& env, std::initializer_list<std::string_view> names);

// --profile, else KESTRUNE_PROFILE, else "default" (trimmed; blank is absent).
std::string resolve_profile_name(const GlobalOptions& globals, const EnvMap& env);

// Option, then the variables in order, then the key of the profile's section.
std::optional<Sourced<std::string>> resolve_setting(const EnvMap& env, const ProfileFiles& files,
                                                    std::string_view profile, const std::optional<std::string>& flag,
                                                    std::initializer_list<std::string_view> variables,
                                                    std::string_view key);

// Resolves every setting of the active profile. Fails on an unknown profile,
// an invalid output or timeout from a variable or the profile (in that order),
// and on a session name that cannot name a file.
Result<ResolvedSettings> resolve_settings(const ProfileFiles& files, const GlobalOptions& globals, const EnvMap& env,
                                          bool stdout_is_terminal);

// Trimmed, ASCII letters lower-cased: json, table or text; otherwise the
// message "invalid output '{}': expected json, table or text".
std::expected<OutputFormat, std::string> parse_output_format(std::string_view text);

// "json", "table" or "text"
std::string_view output_format_name(OutputFormat format);

// The format run uses when the settings cannot be resolved: the option, else a
// valid KESTRUNE_OUTPUT, else table on a terminal and json otherwise.
OutputFormat fallback_output_format(std::optional<OutputFormat> option, const EnvMap& env, bool stdout_is_terminal);

// Seconds as one optional "+" and decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_timeout_seconds(std::string_view text);

// "****" and the last four characters of the token.
std::string mask_token(std::string_view token);

}  // namespace kestrune
