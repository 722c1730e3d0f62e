// `flags archive` and `flags bulk`: one POST to the team's bulk-actions endpoint.
#include "commands/flags/bodies.hpp"
#include "commands/requests.hpp"

namespace kestrune {

namespace {

// The one sender of the bulk-actions request: resolves the team, then every
// flag argument in order, sets `featureIds` in `body` and posts it. A failed
// lookup sends nothing.
Result<CommandOutcome> run_bulk_action(Json body, const Connection& connection,
                                       const std::vector<std::string>& flags) {
    // The endpoint is the team's, so a team is needed even when every flag is an id.
    auto team = require_team_id(connection);
    if (!team) return fail(team.error());
    Json ids = Json::array();
    for (const std::string& flag : flags) {
        auto id = resolve_flag_id(connection, flag);
        if (!id) return fail(id.error());
        ids.push_back(std::move(*id));
    }
    body["featureIds"] = std::move(ids);
    return send_as_outcome(connection.client, HttpMethod::post(), {"teams", *team, "features", "bulk-actions"}, {},
                           body);
}

}  // namespace

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Archive& archive) {
    // `run` has refused to get here without --yes.
    Json body{{"action", bulk_action_wire_value(BulkAction::Archive)}, {"archiveConfirmation", true}};
    return run_bulk_action(std::move(body), connection, archive.flags);
}

// Every option given is sent whatever the action; the backend judges the mix.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Bulk& bulk) {
    Json body{{"action", bulk_action_wire_value(bulk.action)}};
    if (bulk.owner) body["owner"] = *bulk.owner;
    if (!bulk.tags.empty()) body["tags"] = bulk.tags;
    if (bulk.lifecycle_stage) body["lifecycleStage"] = *bulk.lifecycle_stage;
    if (bulk.yes) body["archiveConfirmation"] = true;
    return run_bulk_action(std::move(body), connection, bulk.flags);
}

}  // namespace kestrune
