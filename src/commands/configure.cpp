/*
 * Implements the `configure` command. `set`, `get`, `list` and `list-profiles` read or change the
 * profile files: the config file, the credentials file and the session cache directory, all
 * located through `context.paths`. A bare `configure` runs an interactive wizard. The wizard asks
 * for the API URL and a sign-in method, then either stores a static token or logs in and records a
 * named session with its cache. After that it reloads the files and connects as the profile now
 * stands. Finally it asks for the default team, environment and output and writes those answers in
 * a single update.
 */
#include "commands/configure.hpp"

#include <chrono>

#include <fmt/format.h>

#include "api.hpp"
#include "auth/device.hpp"
#include "auth/password.hpp"
#include "auth/session.hpp"
#include "auth/sso_loopback.hpp"
#include "config/files.hpp"
#include "config/settings.hpp"
#include "context.hpp"
#include "platform/time.hpp"
#include "platform/unicode.hpp"
#include "platform/url.hpp"

namespace kestrune {

// --- list-profiles, get, set and list ---

namespace {

// This list appears only in the unknown-key message and has to be kept in step with
// `is_profile_key`.
constexpr std::string_view profile_keys = "session, url, team, environment, output, timeout, edge_url";

// These keys live in the credentials file, not the config file, and `get` shows them masked.
bool is_credentials_key(std::string_view key) { return key == "token" || key == "edge_key"; }

bool is_profile_key(std::string_view key) {
    return key == "session" || key == "url" || key == "team" || key == "environment" || key == "output" ||
           key == "timeout" || key == "edge_url";
}

// The value is checked the way every command will use it: the API client
// must accept it as its base URL.
Status check_api_url(const std::string& url) {
    // Only whether the client accepts the URL is checked; the 30-second timeout and the absent
    // token do not affect that check.
    auto client = ApiClient::create(url, std::nullopt, std::chrono::seconds(30));
    if (!client) return fail(client.error());
    return {};
}

// The token row of a login session. The cache is only read: nothing is
// refreshed, and an expired session still shows its past expiry.
std::string session_token_text(const std::filesystem::path& sessions_dir, const std::string& session) {
    // A load error and an expiry that cannot be formatted both read "cache damaged". A successful
    // load with no cache reads "not logged in".
    auto cache = SessionCache::load(sessions_dir, session);
    if (!cache) return fmt::format("session '{}', cache damaged", session);
    if (!*cache) return fmt::format("session '{}', not logged in", session);
    auto expires = datetime::format_rfc3339((*cache)->expires_at, datetime::UtcSuffix::Offset);
    if (!expires) return fmt::format("session '{}', cache damaged", session);
    return fmt::format("session '{}', expires {}", session, *expires);
}

// The rows go under "items", and each column picks its cell by a path such as "/name".
CommandOutcome columns_outcome(Json items, std::vector<Column> columns) {
    return CommandOutcome{RenderKind::columns_of(std::move(columns)), {}, Json{{"items", std::move(items)}}, 0};
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

// Every value is a string, so `list` renders unset settings as "-" with the source "unset".
Json settings_row(const std::string& name, const std::string& value, const std::string& source) {
    return Json{{"name", name}, {"value", value}, {"source", source}};
}

// A profile is marked active when its name equals the one this run resolves from options and
// environment.
Result<CommandOutcome> run_configure_list_profiles(const CommandContext& context) {
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    std::string active = resolve_profile_name(context.globals, context.env);

    Json rows = Json::array();
    for (const std::string& name : list_profiles(*files)) {
        auto session = get_profile_value(files->config, name, "session");
        auto url = get_profile_value(files->config, name, "url");
        // A profile's own URL takes precedence; the session's URL is used only when the profile
        // has none.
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

// The key is not checked against the known keys: any key that is not a credentials key is looked
// up in the config file, and a missing one yields "is not set".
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

// The value is trimmed before it is checked and stored, so " json " is saved as "json".
Result<CommandOutcome> run_configure_set(const CommandContext& context, const std::string& key,
                                         const std::string& value) {
    std::string profile = resolve_profile_name(context.globals, context.env);
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    std::string trimmed(unicode::trim(value));

    if (key == "url") {
        if (auto checked = check_api_url(trimmed); !checked) return fail(checked.error());
    } else if (key == "output") {
        // Output and timeout are parsed the same way they are parsed at use, so a value that is
        // stored here will later parse.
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

    // Credentials keys go to the credentials file and every other key to the config file, each
    // inside its own `update_ini_file` change.
    if (is_credentials_key(key)) {
        auto written = update_ini_file(context.paths.credentials_file, [&](IniDocument& credentials) {
            set_credentials_value(credentials, profile, key, trimmed);
        });
        if (!written) return fail(written.error());
    } else {
        auto written = update_ini_file(context.paths.config_file, [&](IniDocument& config) {
            set_profile_value(config, profile, key, trimmed);
        });
        if (!written) return fail(written.error());
    }
    return message_outcome(fmt::format("Set {} for profile '{}'", key, profile));
}

Result<CommandOutcome> run_configure_list(const CommandContext& context) {
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    // `resolve_settings` combines the files, the global options and the environment, and each
    // setting comes back with its source.
    auto settings = resolve_settings(*files, context.globals, context.env, context.stdout_is_terminal);
    if (!settings) return fail(settings.error());
    const ResolvedSettings& s = *settings;

    auto name = [](SettingSource source) { return std::string(setting_source_name(source)); };
    auto optional_row = [&](const std::string& row, const std::optional<Sourced<std::string>>& setting) {
        if (!setting) return settings_row(row, "-", "unset");
        return settings_row(row, setting->value, name(setting->source));
    };

    // The profile's source is worked out here. A non-blank `--profile` means "flag". Failing that,
    // a set KESTRUNE_PROFILE means "env". Otherwise it is "default". A blank `--profile` therefore
    // falls through to the environment check.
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
    // A session has no other source here and is always reported as coming from the profile.
    rows.push_back(s.session ? settings_row("session", *s.session, "profile") : settings_row("session", "-", "unset"));
    switch (s.token.kind) {
    case TokenSetting::Kind::Static:
        rows.push_back(settings_row("token", fmt::format("{} (static)", mask_token(s.token.token)),
                                    name(s.token.source)));
        break;
    // For a session token the row shows the cached expiry rather than the token itself.
    case TokenSetting::Kind::Session:
        rows.push_back(settings_row("token", session_token_text(context.paths.sessions_dir, s.token.session),
                                    "session"));
        break;
    case TokenSetting::Kind::None: rows.push_back(settings_row("token", "-", "unset")); break;
    }
    return columns_outcome(std::move(rows), {{"NAME", "/name"}, {"VALUE", "/value"}, {"SOURCE", "/source"}});
}

// --- the wizard: the bare `configure` ---
//
// Sets up one profile in a single interactive pass: the backend URL, a
// sign-in (password, SSO, device code or a static token), then the default
// team, environment and output format.

std::vector<std::pair<std::string, std::string>> sso_provider_choices(const Json& providers) {
    std::vector<std::pair<std::string, std::string>> choices;
    if (!providers.is_array()) return choices;
    for (const Json& provider : providers) {
        if (!provider.is_object()) continue;
        auto slug = provider.find("slug");
        if (slug == provider.end() || !slug->is_string()) continue;
        auto label = provider.find("displayName");
        std::string text = label != provider.end() && label->is_string() ? label->get<std::string>()
                                                                         : slug->get<std::string>();
        choices.emplace_back(slug->get<std::string>(), std::move(text));
    }
    return choices;
}

// The order of `teams` is kept, so an index picked from these names indexes `teams` directly.
std::vector<std::string> team_names(const std::vector<Team>& teams) {
    std::vector<std::string> names;
    for (const Team& team : teams) names.push_back(team.name);
    return names;
}

// The order is kept so that the picked index maps back into `environments`.
std::vector<std::string> environment_names(const std::vector<Environment>& environments) {
    std::vector<std::string> names;
    for (const Environment& environment : environments) names.push_back(environment.name);
    return names;
}

// Counts names that match ignoring ASCII case. A count of 2 or more makes the wizard store the
// team id instead of the name.
std::size_t count_teams_named(const std::vector<Team>& teams, std::string_view name) {
    std::size_t count = 0;
    for (const Team& team : teams) count += unicode::ascii_iequals(team.name, name) ? 1 : 0;
    return count;
}

namespace {

// The wizard's own requests and the flows it starts ignore --timeout and the
// profile's timeout.
constexpr std::uint64_t kWizardTimeoutSeconds = 30;
// The browser flows get 300 seconds for the user to finish in the browser, separate from the
// per-request timeout.
constexpr std::chrono::seconds kWizardBrowserWait{300};

// These values are indexes into `sign_in_choices`, so the two must keep the same order.
enum SignIn : std::size_t { kPassword = 0, kSingleSignOn = 1, kDeviceCode = 2, kStaticToken = 3 };

std::vector<std::string> sign_in_choices() {
    return {"Log in with username and password", "Single sign-on (SSO)", "Approve in a browser (device code)",
            "Static token (system client)"};
}
// The chosen index picks the stored value directly, so each entry must be a valid output format
// name.
std::vector<std::string> output_choices() { return {"table", "json", "text"}; }

// Removes every trailing slash, so a value ending in "api//" becomes "api" followed by nothing
// more, and an input made only of slashes becomes empty.
std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Uses the same precedence as elsewhere: the profile's URL, then its session's URL, then the
// built-in default.
std::string current_url(const IniDocument& config, std::string_view profile) {
    if (auto url = get_profile_value(config, profile, "url")) return *url;
    if (auto session = get_profile_value(config, profile, "session"))
        if (auto url = get_session_url(config, *session)) return *url;
    return std::string(default_api_url);
}

// "warning: session '{}' now points at {}; it is also used by profile {}",
// when other profiles share the session and its URL changes.
std::optional<std::string> shared_session_warning(const ProfileFiles& files, std::string_view profile,
                                                  std::string_view session, std::string_view url) {
    auto stored = get_session_url(files.config, session);
    if (!stored || without_trailing_slashes(*stored) == url) return std::nullopt;
    std::string others;
    for (const std::string& other : list_profiles(files)) {
        if (other == profile || get_profile_value(files.config, other, "session") != session) continue;
        if (!others.empty()) others += ", ";
        others += fmt::format("'{}'", other);
    }
    if (others.empty()) return std::nullopt;
    return fmt::format("warning: session '{}' now points at {}; it is also used by profile {}", session,
                       redact_url_credentials(url), others);
}

// The provider is chosen from the backend's list; `slug` keeps it for the session section.
Result<LoginResponse> single_sign_on(const std::string& url, Terminal& terminal, std::optional<std::string>& slug) {
    // Uses a separate client with no token just to fetch the provider list, with the wizard's
    // fixed timeout.
    auto client = ApiClient::create(url, std::nullopt, timeout_from_seconds(kWizardTimeoutSeconds));
    if (!client) return fail(client.error());
    auto answer = client->get_json({"auth", "sso", "providers"}, {});
    if (!answer) return fail(answer.error());
    auto choices = sso_provider_choices(*answer);
    if (choices.empty())
        return fail(CliError::usage(fmt::format("{} has no SSO providers enabled", redact_url_credentials(url))));
    std::vector<std::string> labels;
    for (const auto& choice : choices) labels.push_back(choice.second);
    auto picked = terminal.choose("SSO provider", labels);
    if (!picked) return fail(picked.error());
    // `slug` is set before the browser login runs, so the caller can record the chosen provider
    // with the session.
    slug = choices[*picked].first;
    return sso_loopback_login(url, kWizardTimeoutSeconds, *slug, kWizardBrowserWait, terminal);
}

// Any index other than password or SSO takes the device-code flow; the wizard routes the
// static-token choice elsewhere before calling this.
Result<LoginResponse> sign_in(std::size_t method, const std::string& url, Terminal& terminal,
                              std::optional<std::string>& slug) {
    if (method == kPassword) {
        auto username = terminal.prompt("Username", std::nullopt);
        if (!username) return fail(username.error());
        return password_login(kWizardTimeoutSeconds, terminal, url, *username);
    }
    if (method == kSingleSignOn) return single_sign_on(url, terminal, slug);
    return device_code_login(url, kWizardTimeoutSeconds, true, terminal);
}

// Records the login: the profile names the session, the session holds the
// URL (and the SSO provider), then the cache is saved.
Status record_session(const CommandContext& context, const ProfileFiles& files, std::string_view profile,
                      const std::string& session, const std::string& url, const std::optional<std::string>& slug,
                      const LoginResponse& login, std::vector<std::string>& notices) {
    // The warning is computed before the write because, afterwards, the stored session URL would
    // already equal `url`.
    if (auto warning = shared_session_warning(files, profile, session, url)) notices.push_back(*warning);
    // The profile's own URL is removed so that the session's URL governs; otherwise it would take
    // precedence. An SSO provider left from an earlier login is removed when this login did not
    // use SSO.
    auto written = update_ini_file(context.paths.config_file, [&](IniDocument& config) {
        set_profile_value(config, profile, "session", session);
        set_session_value(config, session, "url", url);
        if (slug) set_session_value(config, session, "sso_provider", *slug);
        else remove_session_value(config, session, "sso_provider");
        remove_profile_url(config, profile);
    });
    if (!written) return fail(written.error());

    // Building the cache from the login can fail as well, and that failure takes the same cleanup
    // path as a failed save.
    auto cache = SessionCache::from_login(login, datetime::now());
    Status saved = cache ? SessionCache::save(context.paths.sessions_dir, session, *cache) : fail(cache.error());
    if (!saved) {
        // The profile now names this URL: an older cache of the session may
        // hold another server's tokens, which must not be sent here.
        (void)remove_session_cache(context.paths.sessions_dir, session);
        return saved;
    }
    return {};
}

Status store_static_token(const CommandContext& context, std::string_view profile, const std::string& url,
                          Terminal& terminal) {
    // Asks for the token hidden and stores it trimmed.
    auto token = terminal.prompt_secret("Token");
    if (!token) return fail(token.error());
    std::string trimmed(unicode::trim(*token));
    // An empty answer would replace a working token with nothing.
    if (trimmed.empty()) return fail(CliError::usage("the token is empty; nothing was saved"));
    // The token is written before the URL; if the config write fails, the new token is already in
    // the credentials file.
    auto credentials = update_ini_file(context.paths.credentials_file, [&](IniDocument& document) {
        set_credentials_token(document, profile, trimmed);
    });
    if (!credentials) return fail(credentials.error());
    auto config = update_ini_file(context.paths.config_file, [&](IniDocument& document) {
        // Only the profile's URL is written. A session named by the profile is left as it is.
        set_profile_value(document, profile, "url", url);
    });
    if (!config) return fail(config.error());
    return {};
}

// Team, environment and output defaults, asked over the new connection.
Status choose_defaults(const Connection& connection, IniDocument& config, std::string_view profile,
                       Terminal& terminal) {
    std::optional<std::string> team_id;
    // A connection bound to a system client team stores that team without asking. Otherwise the
    // user picks from the team listing, and an empty listing sets no team and asks for no
    // environment.
    if (auto bound = system_client_team_id(connection)) {
        team_id = std::string(*bound);
        set_profile_value(config, profile, "team", *team_id);
    } else {
        auto teams = list_teams(connection.client);
        if (!teams) return fail(teams.error());
        if (!teams->empty()) {
            auto picked = terminal.choose("Team", team_names(*teams));
            if (!picked) return fail(picked.error());
            const Team& team = (*teams)[*picked];
            bool unique = count_teams_named(*teams, team.name) < 2;
            // The name is stored when it is unique. For example, with two teams called "Ops", the
            // picked team's id is stored instead.
            set_profile_value(config, profile, "team", unique ? team.name : team.id);
            team_id = team.id;
        }
    }
    // Environments can only be listed within a team, so without a team no default environment is
    // asked for.
    if (team_id) {
        auto environments = list_environments(connection.client, *team_id);
        if (!environments) return fail(environments.error());
        if (!environments->empty()) {
            auto picked = terminal.choose("Default environment", environment_names(*environments));
            if (!picked) return fail(picked.error());
            set_profile_value(config, profile, "environment", (*environments)[*picked].name);
        }
    }
    const std::vector<std::string> outputs = output_choices();
    auto output = terminal.choose("Default output", outputs);
    if (!output) return fail(output.error());
    set_profile_value(config, profile, "output", outputs[*output]);
    return {};
}

// The profile is resolved once and every later step writes to that same profile.
Result<CommandOutcome> run_configure_wizard(CommandContext& context) {
    Terminal& terminal = context.terminal;
    std::string profile = resolve_profile_name(context.globals, context.env);
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());

    auto answer = terminal.prompt("Kestrune API URL", current_url(files->config, profile));
    if (!answer) return fail(answer.error());
    // The answer is trimmed and stripped of trailing slashes, then validated as a client base URL
    // before any sign-in starts.
    std::string url = without_trailing_slashes(std::string(unicode::trim(*answer)));
    if (auto checked = ApiClient::create(url, std::nullopt, timeout_from_seconds(kWizardTimeoutSeconds)); !checked)
        return fail(checked.error());

    auto method = terminal.choose("How do you sign in", sign_in_choices());
    if (!method) return fail(method.error());

    std::vector<std::string> notices;
    if (*method == kStaticToken) {
        if (auto stored = store_static_token(context, profile, url, terminal); !stored)
            return fail(stored.error());
    } else {
        // With no session named by the profile, the session takes the profile's name.
        std::string session = get_profile_value(files->config, profile, "session").value_or(profile);
        // The name becomes a file name: refuse it before anyone signs in.
        if (auto checked = check_session_name(session); !checked) return fail(checked.error());
        std::optional<std::string> slug;
        auto login = sign_in(*method, url, terminal, slug);
        if (!login) return fail(login.error());
        if (auto recorded = record_session(context, *files, profile, session, url, slug, *login, notices); !recorded)
            return fail(recorded.error());
    }

    // Connect as the profile now stands, untouched by the options and variables of this run.
    auto reloaded = load_profile_files(context.paths);
    if (!reloaded) return fail(reloaded.error());
    GlobalOptions only_profile;
    only_profile.profile = profile;
    auto settings = resolve_settings(*reloaded, only_profile, EnvMap{}, context.stdout_is_terminal);
    if (!settings) return fail(settings.error());
    settings->timeout = {kWizardTimeoutSeconds, SettingSource::Default};
    auto connection = connect(std::move(*settings), context.paths);
    if (!connection) return fail(connection.error());

    // The answers are gathered first and written in one change, so the lock
    // is never held while the user thinks.
    IniDocument chosen;
    // `chosen` is a scratch document that only collects answers; only team, environment and output
    // are copied from it into the real config file.
    if (auto answered = choose_defaults(*connection, chosen, profile, terminal); !answered)
        return fail(answered.error());
    auto written = update_ini_file(context.paths.config_file, [&](IniDocument& config) {
        for (const char* key : {"team", "environment", "output"})
            if (auto value = get_profile_value(chosen, profile, key)) set_profile_value(config, profile, key, *value);
    });
    if (!written) return fail(written.error());

    CommandOutcome outcome =
        message_outcome(fmt::format("Profile '{}' saved to {}", profile, context.paths.config_file.string()));
    // Notices such as the shared-session warning travel with the outcome instead of being printed
    // here.
    outcome.notices = std::move(notices);
    return outcome;
}

}  // namespace

// No subcommand is required, so a bare `configure` parses and runs the wizard.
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

// With no subcommand the result has no command set, which `run` treats as the wizard. `set` and
// `get` read their positionals through `RequiredValues`, whose `result` returns either the
// arguments or the error.
argparse::ParseResult<ConfigureArgs> ConfigureArgs::read(const argparse::Matches& m) {
    if (!m.subcommand_name()) return ConfigureArgs{};
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    const argparse::Matches& sub = *chosen->matches;
    argparse::RequiredValues r(sub);
    if (chosen->word == "set") return r.result(ConfigureArgs{ConfigureSet{r.text("key"), r.text("value")}});
    if (chosen->word == "get") return r.result(ConfigureArgs{ConfigureGet{r.text("key")}});
    if (chosen->word == "list") return ConfigureArgs{ConfigureList{}};
    if (chosen->word == "list-profiles") return ConfigureArgs{ConfigureListProfiles{}};
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

// Anything that is not set, get or list falls through to list-profiles.
Result<CommandOutcome> run(CommandContext& context, ConfigureArgs args) {
    if (!args.command) return run_configure_wizard(context);
    const auto& command = *args.command;
    if (auto* set = std::get_if<ConfigureSet>(&command)) return run_configure_set(context, set->key, set->value);
    if (auto* get = std::get_if<ConfigureGet>(&command)) return run_configure_get(context, get->key);
    if (std::holds_alternative<ConfigureList>(command)) return run_configure_list(context);
    return run_configure_list_profiles(context);
}

}  // namespace kestrune
