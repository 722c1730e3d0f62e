/*
 * Defines the `activity` command: its grammar adds the shared query options and an --all-teams
 * flag, `read` turns the matches back into ActivityArgs, and `run` sends one GET to
 * activity/recent and returns the answer as the outcome.
 */
#include "commands/activity.hpp"

#include <algorithm>

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"

namespace kestrune {

void ActivityArgs::grammar(argparse::Command& cmd) {
    augment_query_args(cmd);
    cmd.arg(argparse::flag("all_teams", "all-teams",
                           "Read the feed of every team (system admins only). Without it the configured team is "
                           "sent as teamId"));
}

argparse::ParseResult<ActivityArgs> ActivityArgs::read(const argparse::Matches& matches) {
    return ActivityArgs{query_args_from_matches(matches), matches.get_flag("all_teams")};
}

Result<CommandOutcome> run(CommandContext& context, ActivityArgs args) {
    // User query pairs are parsed before connecting, so a malformed pair fails with no connection
    // made.
    auto pairs = parse_query_pairs(args.query.query);
    if (!pairs) return fail(pairs.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());

    // The user's own teamId (exact key) wins, and --all-teams asks for every
    // team: in both cases the configured team is neither looked up nor sent.
    bool user_team = std::any_of(pairs->begin(), pairs->end(), [](const QueryPair& p) { return p.first == "teamId"; });
    QueryPairs query;
    if (!args.all_teams && !user_team) {
        auto team = optional_team_id(*connection);
        if (!team) return fail(team.error());
        // With no team configured the inner optional is empty and no teamId is sent.
        if (*team) query.emplace_back("teamId", **team);
    }
    QueryPairs user = copy_query_pairs(*pairs);
    // The configured teamId, if any, comes first, then the user's pairs in their own order.
    query.insert(query.end(), user.begin(), user.end());
    return send_as_outcome(connection->client, HttpMethod::get(), {"activity", "recent"}, query, std::nullopt);
}

}  // namespace kestrune
