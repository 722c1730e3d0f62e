/*
 * Runs `audit`: one GET of teams/{team}/audit-analytics that passes the user's query pairs
 * through.
 */
#include "commands/audit.hpp"

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"

namespace kestrune {

Result<CommandOutcome> run(CommandContext& context, AuditArgs args) {
    // The pairs are parsed first, so a malformed KEY=VALUE fails before any connection.
    auto pairs = parse_query_pairs(args.query.query);
    if (!pairs) return fail(pairs.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    return send_as_outcome(connection->client, HttpMethod::get(), {"teams", *team, "audit-analytics"},
                           copy_query_pairs(*pairs), std::nullopt);
}

}  // namespace kestrune
