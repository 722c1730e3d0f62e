#include "commands/audit.hpp"

#include <algorithm>

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/runner.hpp"
#include "context.hpp"

namespace kestrune {

Result<CommandOutcome> run_audit(const CommandContext& context, const QueryArgs& args) {
    auto pairs = parse_query_pairs(args.query);
    if (!pairs) return fail(pairs.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    return send_as_outcome(connection->client, HttpMethod::get(), {"teams", *team, "audit-analytics"},
                           copy_query_pairs(*pairs), std::nullopt);
}

Result<CommandOutcome> run_activity(const CommandContext& context, const ActivityArgs& args) {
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
        if (*team) query.emplace_back("teamId", **team);
    }
    QueryPairs user = copy_query_pairs(*pairs);
    query.insert(query.end(), user.begin(), user.end());
    return send_as_outcome(connection->client, HttpMethod::get(), {"activity", "recent"}, query, std::nullopt);
}

}  // namespace kestrune
