// `flags kill`, `unkill` and `kill-switches`: emergency disables.
#include "commands/flags/bodies.hpp"
#include "commands/requests.hpp"

namespace kestrune {

// The two optional settings are independent and sent as given: zero and
// negative minutes, and any text for the expiry, are the backend's to judge.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Kill& kill) {
    Json body{{"reason", kill.reason}};
    if (kill.rollback_in) body["rollbackInMinutes"] = *kill.rollback_in;
    if (kill.expires_at) body["expiresAt"] = *kill.expires_at;
    return send_for_flag(connection, kill.id_or_key, HttpMethod::post(), {"emergency-disable"}, body);
}

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Unkill& unkill) {
    return send_for_flag(connection, unkill.id_or_key, HttpMethod::post(), {"emergency-enable"},
                         Json{{"reason", unkill.reason}});
}

// Narrowed to the team only when one is configured; a team that is named but
// cannot be found fails rather than widening the list.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::KillSwitches&) {
    auto team = optional_team_id(connection);
    if (!team) return fail(team.error());
    QueryPairs query;
    if (*team) query.emplace_back("teamId", **team);
    return send_as_outcome(connection.client, HttpMethod::get(), {"features", "active-kill-switches"}, query,
                           std::nullopt);
}

}  // namespace kestrune
