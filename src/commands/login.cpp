#include "commands/login.hpp"

#include <fmt/format.h>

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

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = unicode::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The slug the login uses: none with --password, a given --sso SLUG, else
// the session's sso_provider (required by a bare --sso).
Result<std::optional<std::string>> choose_sso_slug(const LoginArgs& args, const ResolvedSettings& settings) {
    if (args.password) return std::optional<std::string>();
    std::optional<std::string> stored = trimmed_non_empty(settings.sso_provider);
    if (args.sso) {
        if (auto given = trimmed_non_empty(args.sso)) return given;
        auto slug = require_sso_slug(stored);
        if (!slug) return fail(slug.error());
        return std::optional<std::string>(std::move(*slug));
    }
    return stored;
}

Result<LoginResponse> run_flow(CommandContext& context, const LoginArgs& args, const std::optional<std::string>& slug,
                               const std::string& url, std::uint64_t timeout) {
    Terminal& terminal = context.terminal;
    if (args.use_device_code) return device_code_login(url, timeout, !args.no_browser, terminal);
    if (!slug) {
        std::string username;
        if (args.username) {
            username = *args.username;
        } else {
            auto answer = terminal.prompt("Username", std::nullopt);
            if (!answer) return fail(answer.error());
            username = std::move(*answer);
        }
        return password_login(timeout, terminal, url, username);
    }
    if (args.no_browser) return device_code_login(url, timeout, false, terminal);
    return sso_loopback_login(url, timeout, *slug, kBrowserWait, terminal);
}

}  // namespace

Result<std::string> require_sso_slug(const std::optional<std::string>& slug) {
    if (!slug) return fail(CliError::usage("pass --sso <slug>, or set sso_provider for the session"));
    return *slug;
}

Result<CommandOutcome> run(CommandContext& context, LoginArgs args) {
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    std::string profile = resolve_profile_name(context.globals, context.env);

    // A new named profile given a URL starts with a session of its own name.
    bool url_given = context.globals.url.has_value() || first_env_value(context.env, {"KESTRUNE_URL"}).has_value();
    if (profile != "default" && !profile_exists(*files, profile) && url_given)
        set_profile_value(files->config, profile, "session", profile);

    auto settings = resolve_settings(*files, context.globals, context.env, context.stdout_is_terminal);
    if (!settings) return fail(settings.error());
    auto slug = choose_sso_slug(args, *settings);
    if (!slug) return fail(slug.error());

    std::string session = settings->session.value_or(profile);
    // The name becomes a file name: refuse it before anyone types a password.
    if (auto checked = check_session_name(session); !checked) return fail(checked.error());

    // The session's own section holds its URL even when the profile does not
    // name the session yet (the session then takes the profile's name).
    std::optional<std::string> session_url;
    if (auto stored = get_session_url(files->config, session)) session_url = without_trailing_slashes(*stored);
    bool url_from_outside =
        settings->url.source == SettingSource::Flag || settings->url.source == SettingSource::Env;
    std::string login_url = session_url && !url_from_outside ? *session_url : settings->url.value;
    std::uint64_t timeout = settings->timeout.value;

    auto response = run_flow(context, args, *slug, login_url, timeout);
    if (!response) return fail(response.error());
    CommandOutcome outcome =
        message_outcome(fmt::format("Logged in as {} (session '{}')", response->user.username, session));

    // End the previous session of this name, quietly and at its own server.
    auto previous = SessionCache::load(context.paths.sessions_dir, session);
    if (previous && *previous) {
        SessionEndpoint endpoint{timeout, context.paths.sessions_dir, session, profile,
                                 session_url.value_or(login_url)};
        (void)logout_session(endpoint);
    }

    auto cache = SessionCache::from_login(*response, datetime::now());
    if (!cache) return fail(cache.error());
    if (auto saved = SessionCache::save(context.paths.sessions_dir, session, *cache); !saved) return fail(saved.error());

    if (settings->token.kind == TokenSetting::Kind::Static && settings->token.source == SettingSource::Profile)
        outcome.notices.push_back(fmt::format(
            "warning: profile '{}' has a static token in the credentials file, which commands use before this "
            "session; remove it to use the login",
            profile));

    bool drop_url = settings->url.source == SettingSource::Profile;
    std::optional<std::string> provider;
    if (auto given = trimmed_non_empty(args.sso); given && !args.password && settings->sso_provider != *given)
        provider = *given;
    std::optional<std::string> stored_url = get_session_url(files->config, session);
    bool names_session = get_profile_value(files->config, profile, "session") == session;
    if (drop_url || provider || !names_session || stored_url != login_url) {
        bool url_moves = stored_url && without_trailing_slashes(*stored_url) != login_url;
        if (url_moves)
            outcome.notices.push_back(
                fmt::format("warning: session '{}' now points at {} (was {}); profiles that use it follow", session,
                            redact_url_credentials(login_url), redact_url_credentials(*stored_url)));
        // Applied to the file as it stands under its lock, not to the copy
        // read at the start: another run may have changed it meanwhile.
        auto written = update_ini_file(context.paths.config_file, [&](IniDocument& config) {
            if (drop_url) remove_profile_url(config, profile);
            if (provider) set_session_value(config, session, "sso_provider", *provider);
            set_profile_value(config, profile, "session", session);
            set_session_value(config, session, "url", login_url);
        });
        if (!written) {
            // A login the profile file does not record is not done, so its
            // tokens go (they may belong to a server the file does not name
            // yet). The cache this one replaced is not brought back: its
            // session was ended at its server above.
            (void)withdraw_session_cache(context.paths.sessions_dir, session, *cache);
            return fail(written.error());
        }
    }
    return outcome;
}

void LoginArgs::grammar(argparse::Command& cmd) {
    using argparse::flag;
    using argparse::option;
    cmd.arg(flag("password", "password", "Log in with username and password, even when the session uses SSO")
                .conflicts("sso"));
    cmd.arg(option("sso", "sso", "SLUG",
                   "Log in through SSO provider SLUG in the browser; without SLUG, the session's sso_provider")
                .optional_value());
    cmd.arg(flag("use_device_code", "use-device-code",
                 "Approve the login in a browser on any machine with a short code (for SSH sessions and containers)")
                .conflicts("password")
                .conflicts("sso"));
    cmd.arg(flag("no_browser", "no-browser", "Do not open a browser; with SSO this switches to the device code"));
    cmd.arg(option("username", "username", "USERNAME", "Username; asked for when not given"));
}

argparse::ParseResult<LoginArgs> LoginArgs::read(const argparse::Matches& m) {
    return LoginArgs{m.get_flag("password"), m.get_one("sso"), m.get_flag("use_device_code"), m.get_flag("no_browser"),
                     m.get_one("username")};
}

}  // namespace kestrune
