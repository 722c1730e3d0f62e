/*
 * Runs the bare `configure` as one interactive pass. It asks for the backend URL and checks it by
 * building a client, then either stores a static token or signs in by password, SSO or device code
 * and records the session in the config file and session cache. It then reloads the files,
 * resolves settings from the profile alone, connects, asks for the default team, environment and
 * output, and writes the config file again. Each step writes its own changes before the next
 * reload, so a later step reads what earlier steps saved. Notices such as the shared-session
 * warning are collected and returned with the final message.
 */
#include "commands/configure_wizard.hpp"

#include <fmt/format.h>

#include "api.hpp"
#include "auth/device.hpp"
#include "auth/password.hpp"
#include "auth/session.hpp"
#include "auth/sso_loopback.hpp"
#include "config/files.hpp"
#include "config/settings.hpp"
#include "platform/time.hpp"
#include "platform/unicode.hpp"
#include "platform/url.hpp"

namespace kestrune {
namespace {

// The wizard's own requests and the flows it starts ignore --timeout and the
// profile's timeout.
constexpr std::uint64_t kWizardTimeoutSeconds = 30;
// How long the SSO loopback login waits for the browser. This is separate from the 30-second
// request timeout.
constexpr std::chrono::seconds kWizardBrowserWait{300};

// Each value is the index of its label in kSignInChoices, because terminal.choose answers with the
// picked index. Reordering one list without the other would start the wrong flow.
enum SignIn : std::size_t { kPassword = 0, kSingleSignOn = 1, kDeviceCode = 2, kStaticToken = 3 };

const std::vector<std::string> kSignInChoices = {"Log in with username and password", "Single sign-on (SSO)",
                                                 "Approve in a browser (device code)", "Static token (system client)"};
// The picked text itself is stored, so these strings are the values the profile's output key
// takes.
const std::vector<std::string> kOutputChoices = {"table", "json", "text"};

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The default offered at the URL prompt. It takes the profile's own url key first, then the URL of
// the session the profile names, then default_api_url.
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
    // Nothing to warn about when the session has no stored URL yet, or when its stored URL, minus
    // trailing slashes, already equals the new one.
    if (!stored || without_trailing_slashes(*stored) == url) return std::nullopt;
    std::string others;
    for (const std::string& other : list_profiles(files)) {
        // Keeps only other profiles whose session key names this same session. A profile with no
        // session key compares unequal and is skipped.
        if (other == profile || get_profile_value(files.config, other, "session") != session) continue;
        if (!others.empty()) others += ", ";
        others += fmt::format("'{}'", other);
    }
    // A session that only this profile uses changes without a warning.
    if (others.empty()) return std::nullopt;
    // Any credentials in the URL are redacted before the URL goes into the notice.
    return fmt::format("warning: session '{}' now points at {}; it is also used by profile {}", session,
                       redact_url_credentials(url), others);
}

// The provider is chosen from the backend's list; `slug` keeps it for the session section.
Result<LoginResponse> single_sign_on(const std::string& url, Terminal& terminal, std::optional<std::string>& slug) {
    // A client with no token, used only to ask which providers the backend offers.
    auto client = ApiClient::create(url, std::nullopt, timeout_from_seconds(kWizardTimeoutSeconds));
    if (!client) return fail(client.error());
    auto answer = client->get_json({"auth", "sso", "providers"}, {});
    if (!answer) return fail(answer.error());
    auto choices = sso_provider_choices(*answer);
    // An answer that is not an array, or holds no provider with a string slug, stops here with a
    // usage error before any browser is opened.
    if (choices.empty())
        return fail(CliError::usage(fmt::format("{} has no SSO providers enabled", redact_url_credentials(url))));
    std::vector<std::string> labels;
    // Labels keep the order of choices, so the picked index maps straight back to its slug.
    for (const auto& choice : choices) labels.push_back(choice.second);
    auto picked = terminal.choose("SSO provider", labels);
    if (!picked) return fail(picked.error());
    // The caller's slug is set before the login runs, so it holds the provider even if the login
    // then fails.
    slug = choices[*picked].first;
    return sso_loopback_login(url, kWizardTimeoutSeconds, *slug, kWizardBrowserWait, terminal);
}

// Password and SSO are matched explicitly; any other method falls through to the device-code
// login. The caller sends kStaticToken elsewhere, so in practice that means device code.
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
Status record_session(const CommandContext& context, ProfileFiles& files, std::string_view profile,
                      const std::string& session, const std::string& url, const std::optional<std::string>& slug,
                      const LoginResponse& login, std::vector<std::string>& notices) {
    // The warning must be built before the session's url is overwritten, because it compares the
    // stored URL with the new one.
    if (auto warning = shared_session_warning(files, profile, session, url)) notices.push_back(*warning);
    set_profile_value(files.config, profile, "session", session);
    set_session_value(files.config, session, "url", url);
    if (slug) set_session_value(files.config, session, "sso_provider", *slug);
    else remove_session_value(files.config, session, "sso_provider");
    // The profile's own url key is removed, so the URL now lives only in the session section.
    // current_url would otherwise still prefer the profile key.
    remove_profile_url(files.config, profile);
    // The config is written before the cache. If this write fails, no cache is touched.
    if (auto written = write_ini_file(files.config, context.paths.config_file); !written) return written;

    auto cache = SessionCache::from_login(login, datetime::now());
    // A cache that cannot be built from the login is treated like a failed save.
    Status saved = cache ? SessionCache::save(context.paths.sessions_dir, session, *cache) : fail(cache.error());
    if (!saved) {
        // The profile now names this URL: an older cache of the session may
        // hold another server's tokens, which must not be sent here.
        (void)remove_session_cache(context.paths.sessions_dir, session);
        return saved;
    }
    return {};
}

Status store_static_token(const CommandContext& context, ProfileFiles& files, std::string_view profile,
                          const std::string& url, Terminal& terminal) {
    auto token = terminal.prompt_secret("Token");
    if (!token) return fail(token.error());
    // Surrounding whitespace is trimmed; a token made only of whitespace counts as empty.
    std::string trimmed(unicode::trim(*token));
    // An empty answer would replace a working token with nothing.
    if (trimmed.empty()) return fail(CliError::usage("the token is empty; nothing was saved"));
    // The token goes to the credentials file. The URL goes straight onto the profile rather than
    // into a session.
    set_credentials_token(files.credentials, profile, trimmed);
    set_profile_value(files.config, profile, "url", url);
    // Credentials are written first; if that write fails, the config file is left unwritten.
    if (auto written = write_ini_file(files.credentials, context.paths.credentials_file); !written) return written;
    return write_ini_file(files.config, context.paths.config_file);
}

// Team, environment and output defaults, asked over the new connection.
Status choose_defaults(const Connection& connection, IniDocument& config, std::string_view profile,
                       Terminal& terminal) {
    std::optional<std::string> team_id;
    // A system client bound to a team gets that team stored without a prompt.
    if (auto bound = system_client_team_id(connection)) {
        team_id = std::string(*bound);
        set_profile_value(config, profile, "team", *team_id);
    } else {
        auto teams = list_teams(connection.client);
        if (!teams) return fail(teams.error());
        // With no teams, no team key is set and the environment prompt is skipped.
        if (!teams->empty()) {
            auto picked = terminal.choose("Team", team_names(*teams));
            if (!picked) return fail(picked.error());
            const Team& team = (*teams)[*picked];
            // A team is stored by name unless another team shares that name under ASCII case
            // folding, in which case its id is stored. For example, with teams "Core" and "core",
            // picking either stores its id, since the name alone would be ambiguous.
            bool unique = count_teams_named(*teams, team.name) < 2;
            set_profile_value(config, profile, "team", unique ? team.name : team.id);
            team_id = team.id;
        }
    }
    // Environments are listed only when a team id is known, whether bound or picked.
    if (team_id) {
        auto environments = list_environments(connection.client, *team_id);
        if (!environments) return fail(environments.error());
        if (!environments->empty()) {
            auto picked = terminal.choose("Default environment", environment_names(*environments));
            if (!picked) return fail(picked.error());
            set_profile_value(config, profile, "environment", (*environments)[*picked].name);
        }
    }
    // The output format is asked even when no team or environment was set.
    auto output = terminal.choose("Default output", kOutputChoices);
    if (!output) return fail(output.error());
    set_profile_value(config, profile, "output", kOutputChoices[*output]);
    return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> sso_provider_choices(const Json& providers) {
    std::vector<std::pair<std::string, std::string>> choices;
    // Anything other than an array gives no choices.
    if (!providers.is_array()) return choices;
    for (const Json& provider : providers) {
        if (!provider.is_object()) continue;
        auto slug = provider.find("slug");
        if (slug == provider.end() || !slug->is_string()) continue;
        auto label = provider.find("displayName");
        // A displayName that is missing or not a string falls back to the slug. For example,
        // {"slug":"corp"} gives ("corp","corp") and {"slug":"ad","displayName":"Staff login"}
        // gives ("ad","Staff login").
        std::string text = label != provider.end() && label->is_string() ? label->get<std::string>()
                                                                         : slug->get<std::string>();
        choices.emplace_back(slug->get<std::string>(), std::move(text));
    }
    return choices;
}

std::vector<std::string> team_names(const std::vector<Team>& teams) {
    std::vector<std::string> names;
    for (const Team& team : teams) names.push_back(team.name);
    return names;
}

std::vector<std::string> environment_names(const std::vector<Environment>& environments) {
    std::vector<std::string> names;
    for (const Environment& environment : environments) names.push_back(environment.name);
    return names;
}

std::size_t count_teams_named(const std::vector<Team>& teams, std::string_view name) {
    std::size_t count = 0;
    // The count includes the team itself, so choose_defaults treats a count below 2 as unique. For
    // example, teams "Core", "core" and "Ops" give 2 for "CORE".
    for (const Team& team : teams) count += unicode::ascii_iequals(team.name, name) ? 1 : 0;
    return count;
}

Result<CommandOutcome> run_configure_wizard(CommandContext& context) {
    Terminal& terminal = context.terminal;
    // The profile name depends on this run's options and environment; every later step uses the
    // same name.
    std::string profile = resolve_profile_name(context.globals, context.env);
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());

    auto answer = terminal.prompt("Kestrune API URL", current_url(files->config, profile));
    if (!answer) return fail(answer.error());
    // The URL is trimmed and stripped of trailing slashes before it is checked or stored.
    std::string url = without_trailing_slashes(std::string(unicode::trim(*answer)));
    // The client is built only to reject a bad URL before any sign-in, then discarded.
    if (auto checked = ApiClient::create(url, std::nullopt, timeout_from_seconds(kWizardTimeoutSeconds)); !checked)
        return fail(checked.error());

    auto method = terminal.choose("How do you sign in", kSignInChoices);
    if (!method) return fail(method.error());

    std::vector<std::string> notices;
    if (*method == kStaticToken) {
        if (auto stored = store_static_token(context, *files, profile, url, terminal); !stored)
            return fail(stored.error());
    } else {
        // A profile that names no session gets a session named after the profile.
        std::string session = get_profile_value(files->config, profile, "session").value_or(profile);
        // The name becomes a file name: refuse it before anyone signs in.
        if (auto checked = check_session_name(session); !checked) return fail(checked.error());
        std::optional<std::string> slug;
        // Only the SSO flow fills slug; for password and device code it stays empty, so
        // record_session removes any stale sso_provider.
        auto login = sign_in(*method, url, terminal, slug);
        if (!login) return fail(login.error());
        if (auto recorded = record_session(context, *files, profile, session, url, slug, *login, notices); !recorded)
            return fail(recorded.error());
    }

    // Connect as the profile now stands, untouched by the options and variables of this run.
    auto reloaded = load_profile_files(context.paths);
    if (!reloaded) return fail(reloaded.error());
    // Only the profile is set, and the environment map is empty, so flags and variables of this
    // run cannot override the stored settings.
    GlobalOptions only_profile;
    only_profile.profile = profile;
    auto settings = resolve_settings(*reloaded, only_profile, EnvMap{}, context.stdout_is_terminal);
    if (!settings) return fail(settings.error());
    // The connection uses the wizard's 30 seconds whatever the profile's timeout says.
    settings->timeout = {kWizardTimeoutSeconds, SettingSource::Default};
    auto connection = connect(std::move(*settings), context.paths);
    if (!connection) return fail(connection.error());

    // The defaults are applied to a freshly loaded config, so the written file holds what is on
    // disk now plus the chosen keys.
    auto latest = load_profile_files(context.paths);
    if (!latest) return fail(latest.error());
    if (auto chosen = choose_defaults(*connection, latest->config, profile, terminal); !chosen)
        return fail(chosen.error());
    // If a defaults prompt fails, nothing is written here, but the sign-in saved earlier stays in
    // place.
    if (auto written = write_ini_file(latest->config, context.paths.config_file); !written)
        return fail(written.error());

    CommandOutcome outcome =
        message_outcome(fmt::format("Profile '{}' saved to {}", profile, context.paths.config_file.string()));
    // Warnings gathered during sign-in are returned alongside the success message.
    outcome.notices = std::move(notices);
    return outcome;
}

}  // namespace kestrune
