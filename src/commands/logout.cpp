/*
 * Ends login sessions. It resolves the profile's settings, then picks either the profile's own
 * session or every cached session name. For each name it asks the server to log out and deletes
 * the local cache. A failed server logout only adds a warning notice, and the cache is still
 * removed. A cache that cannot be loaded is also removed, with a warning, rather than ending the
 * command. The result is one message naming the sessions ended, along with the notices.
 */
#include "commands/logout.hpp"

#include <fmt/format.h>

#include "auth/session.hpp"
#include "config/files.hpp"
#include "config/settings.hpp"

namespace kestrune {

Result<CommandOutcome> run(CommandContext& context, LogoutArgs args) {
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    auto settings = resolve_settings(*files, context.globals, context.env, context.stdout_is_terminal);
    if (!settings) return fail(settings.error());

    std::vector<std::string> names;
    if (args.all) {
        auto listed = list_session_names(context.paths.sessions_dir);
        if (!listed) return fail(listed.error());
        names = std::move(*listed);
    } else {
        if (!settings->session)
            return fail(CliError::usage(fmt::format("profile '{}' has no login session", settings->profile)));
        names.push_back(*settings->session);
    }

    std::vector<std::string> notices;
    std::vector<std::string> ended;
    for (const std::string& name : names) {
        auto cache = SessionCache::load(context.paths.sessions_dir, name);
        // A load that succeeds but finds no cache means nothing is stored under that name, so the
        // name is skipped without contacting the server or touching the file system.
        if (cache && !*cache) continue;
        if (cache) {
            // The URL stored for the session wins over the profile's URL, so each session under
            // --all logs out at the server it was opened on.
            std::string url = get_session_url(files->config, name).value_or(settings->url.value);
            SessionEndpoint endpoint{settings->timeout.value, context.paths.sessions_dir, name, settings->profile, url};
            if (auto ended_at_server = logout_session(endpoint); !ended_at_server)
                notices.push_back(fmt::format("warning: server logout failed for session '{}': {}", name,
                                              error_to_string(ended_at_server.error())));
        }
        // Removal runs both for a loaded cache and for one that failed to load. A removal failure
        // stops the whole command, and later names are left untouched.
        auto removed = remove_session_cache(context.paths.sessions_dir, name);
        if (!removed) return fail(removed.error());
        if (!cache) {
            notices.push_back(fmt::format("warning: removed damaged session cache '{}'", name));
            continue;
        }
        ended.push_back(fmt::format("'{}'", name));
    }

    // Example: ending sessions a and b gives "Logged out of 'a', 'b'". When none are ended,
    // because all were skipped or damaged, the message stays "No active sessions".
    std::string message = "No active sessions";
    if (!ended.empty()) {
        message = "Logged out of ";
        for (std::size_t i = 0; i < ended.size(); ++i) message += (i ? ", " : "") + ended[i];
    }
    CommandOutcome outcome = message_outcome(message);
    outcome.notices = std::move(notices);
    return outcome;
}



}  // namespace kestrune
