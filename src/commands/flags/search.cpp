// `flags search`: the backend's natural-language search over the team's flags.
#include "commands/flags/bodies.hpp"
#include "commands/requests.hpp"

namespace kestrune {

// Unlike kill-switches, the search always belongs to one team.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Search& search) {
    auto team = require_team_id(connection);
    if (!team) return fail(team.error());
    Json body{{"query", search.query}};
    if (search.limit) body["limit"] = *search.limit;
    return send_as_outcome(connection.client, HttpMethod::post(), {"teams", *team, "features", "nl-search"}, {}, body);
}

}  // namespace kestrune
