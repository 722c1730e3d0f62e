#include "commands/configure.hpp"

#include <chrono>

#include <fmt/format.h>

#include "api.hpp"
#include "auth/session.hpp"
#include "commands/configure_wizard.hpp"
#include "config/files.hpp"
#include "config/settings.hpp"
#include "platform/time.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

constexpr std::string_view profile_keys = "session, url, team, environment, output, timeout, edge_url";

bool is_credentials_key(std::string_view key) { return key == "token" || key == "edge_key"; }

bool is_profile_key(std::string_view key) {
    return key == "session" || key == "url" || key == "team" || key == "environment" || key == "output" ||
           key == "timeout" || key == "edge_url";
}

// The value is checked the way every command will use it: the API client
// must accept it as its base URL.
Status check_api_url(const std::string& url) {
    auto client = ApiClient::create(url, std::nullopt, std::chrono::seconds(30));
    if (!client) return fail(client.error());
    return {};
}

// The token row of a login session. The cache is only read: nothing is
// refreshed, and an expired session still shows its past expiry.
std::string session_token_text(const std::filesystem::path& sessions_dir, const std::string& session) {
    auto cache = SessionCache::load(sessions_dir, session);
    if (!cache) return fmt::format("session '{}', cache damaged", session);
    if (!*cache) return fmt::format("session '{}', not logged in", session);
    auto expires = datetime::format_rfc3339((*cache)->expires_at, datetime::UtcSuffix::Offset);
    if (!expires) return fmt::format("session '{}', cache damaged", session);
    return fmt::format("session '{}', expires {}", session, *expires);
}

CommandOutcome columns_outcome(Json items, std::vector<Column> columns) {
    return CommandOutcome{RenderKind::columns_of(std::move(columns)), {}, Json{{"items", std::move(items)}}, 0};
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json settings_row(const std::string& name, const std::string& value, const std::string& source) {
    return Json{{"name", name}, {"value", value}, {"source", source}};
}

Result<CommandOutcome> run_configure_list_profiles(const CommandContext& context) {
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    std::string active = resolve_profile_name(context.globals, context.env);

    Json rows = Json::array();
    for (const std::string& name : list_profiles(*files)) {
        auto session = get_profile_value(files->config, name, "session");
        auto url = get_profile_value(files->config, name, "url");
        if (!url && session) url = get_session_url(files->config, *session);
        rows.push_back(Json{{"active", name == active},
                            {"name", name},
                            {"session", optional_text(session)},
                            {"team", optional_text(get_profile_value(files->config, name, "team"))},
                            {"url", optional_text(url)}});
    }
    return columns_outcome(std::move(rows), {{"ACTIVE", "/active"},
                                             {"NAME", "/name"},
                                             {"SESSION", "/session"},
                                             {"TEAM", "/team"},
                                             {"URL", "/url"}});
}

Result<CommandOutcome> run_configure_get(const CommandContext& context, const std::string& key) {
    std::string profile = resolve_profile_name(context.globals, context.env);
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());

    std::optional<std::string> shown;
    if (is_credentials_key(key)) {
        if (auto value = get_credentials_value(files->credentials, profile, key)) shown = mask_token(*value);
    } else {
        shown = get_profile_value(files->config, profile, key);
    }
    if (!shown) return fail(CliError::other(fmt::format("{} is not set for profile '{}'", key, profile)));
    return message_outcome(*shown);
}

Result<CommandOutcome> run_configure_set(const CommandContext& context, const std::string& key,
                                         const std::string& value) {
    std::string profile = resolve_profile_name(context.globals, context.env);
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    std::string trimmed(unicode::trim(value));

    if (key == "url") {
        if (auto checked = check_api_url(trimmed); !checked) return fail(checked.error());
    } else if (key == "output") {
        if (auto format = parse_output_format(trimmed); !format) return fail(CliError::usage(format.error()));
    } else if (key == "timeout") {
        if (!parse_timeout_seconds(trimmed)) return fail(CliError::usage("timeout must be a number of seconds"));
    } else if (key == "session") {
        // The name becomes a file name in the sessions directory; an empty value
        // only takes the setting out of effect.
        if (!trimmed.empty()) {
            if (auto checked = check_session_name(trimmed); !checked) return fail(checked.error());
        }
    } else if (!is_profile_key(key) && !is_credentials_key(key)) {
        return fail(CliError::usage(fmt::format("unknown key '{}'; expected one of: {}, token, edge_key", key,
                                                profile_keys)));
    }

    if (is_credentials_key(key)) {
        set_credentials_value(files->credentials, profile, key, trimmed);
        if (auto written = write_ini_file(files->credentials, context.paths.credentials_file); !written)
            return fail(written.error());
    } else {
        set_profile_value(files->config, profile, key, trimmed);
        if (auto written = write_ini_file(files->config, context.paths.config_file); !written)
            return fail(written.error());
    }
    return message_outcome(fmt::format("Set {} for profile '{}'", key, profile));
}

Result<CommandOutcome> run_configure_list(const CommandContext& context) {
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    auto settings = resolve_settings(*files, context.globals, context.env, context.stdout_is_terminal);
    if (!settings) return fail(settings.error());
    const ResolvedSettings& s = *settings;

    auto name = [](SettingSource source) { return std::string(setting_source_name(source)); };
    auto optional_row = [&](const std::string& row, const std::optional<Sourced<std::string>>& setting) {
        if (!setting) return settings_row(row, "-", "unset");
        return settings_row(row, setting->value, name(setting->source));
    };

    std::string profile_source = "default";
    if (context.globals.profile && !unicode::trim(*context.globals.profile).empty()) {
        profile_source = "flag";
    } else if (first_env_value(context.env, {"KESTRUNE_PROFILE"})) {
        profile_source = "env";
    }

    Json rows = Json::array();
    rows.push_back(settings_row("profile", s.profile, profile_source));
    rows.push_back(settings_row("url", s.url.value, name(s.url.source)));
    rows.push_back(optional_row("team", s.team));
    rows.push_back(optional_row("environment", s.environment));
    rows.push_back(settings_row("output", std::string(output_format_name(s.output.value)), name(s.output.source)));
    rows.push_back(settings_row("timeout", std::to_string(s.timeout.value), name(s.timeout.source)));
    rows.push_back(s.session ? settings_row("session", *s.session, "profile") : settings_row("session", "-", "unset"));
    switch (s.token.kind) {
    case TokenSetting::Kind::Static:
        rows.push_back(settings_row("token", fmt::format("{} (static)", mask_token(s.token.token)),
                                    name(s.token.source)));
        break;
    case TokenSetting::Kind::Session:
        rows.push_back(settings_row("token", session_token_text(context.paths.sessions_dir, s.token.session),
                                    "session"));
        break;
    case TokenSetting::Kind::None: rows.push_back(settings_row("token", "-", "unset")); break;
    }
    return columns_outcome(std::move(rows), {{"NAME", "/name"}, {"VALUE", "/value"}, {"SOURCE", "/source"}});
}

void ConfigureArgs::grammar(argparse::Command& cmd) {
    using argparse::Command;
    using argparse::positional;
    cmd.subcommand(Command("set", "Set a profile value: session, url, team, environment, output, timeout or token")
                       .arg(positional("key", "KEY").require())
                       .arg(positional("value", "VALUE").require()));
    cmd.subcommand(Command("get", "Print a profile value from the files").arg(positional("key", "KEY").require()));
    cmd.subcommand(Command("list", "Show the resolved settings and where each comes from"));
    cmd.subcommand(Command("list-profiles", "List profiles"));
}

argparse::ParseResult<ConfigureArgs> ConfigureArgs::read(const argparse::Matches& m) {
    if (!m.subcommand_name()) return ConfigureArgs{};
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    const argparse::Matches& sub = *chosen->matches;
    if (chosen->word == "set") {
        auto key = argparse::required_text(sub, "key");
        if (!key) return std::unexpected(key.error());
        auto value = argparse::required_text(sub, "value");
        if (!value) return std::unexpected(value.error());
        return ConfigureArgs{ConfigureSet{*key, *value}};
    }
    if (chosen->word == "get") {
        auto key = argparse::required_text(sub, "key");
        if (!key) return std::unexpected(key.error());
        return ConfigureArgs{ConfigureGet{*key}};
    }
    if (chosen->word == "list") return ConfigureArgs{ConfigureList{}};
    if (chosen->word == "list-profiles") return ConfigureArgs{ConfigureListProfiles{}};
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

Result<CommandOutcome> run(CommandContext& context, ConfigureArgs args) {
    if (!args.command) return run_configure_wizard(context);
    const auto& command = *args.command;
    if (auto* set = std::get_if<ConfigureSet>(&command)) return run_configure_set(context, set->key, set->value);
    if (auto* get = std::get_if<ConfigureGet>(&command)) return run_configure_get(context, get->key);
    if (std::holds_alternative<ConfigureList>(command)) return run_configure_list(context);
    return run_configure_list_profiles(context);
}

}  // namespace kestrune
