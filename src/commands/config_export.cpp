#include "commands/config_export.hpp"

#include "context.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// The listing's record of the team when it has one; the bare id otherwise
// (a token may be allowed to read a team without being allowed to list teams).
Json team_object(const ApiClient& client, const std::string& team_id) {
    auto teams = list_teams(client);
    if (teams) {
        for (const Team& team : *teams) {
            if (team.id.size() != team_id.size() || !unicode::ascii_iequals(team.id, team_id)) continue;
            Json object = Json::object();
            object["description"] = team.description ? Json(*team.description) : Json(nullptr);
            object["id"] = team.id;
            object["name"] = team.name;
            return object;
        }
    }
    return Json{{"id", team_id}};
}

}  // namespace

Result<CommandOutcome> run_config_export(const CommandContext& context) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team_id = require_team_id(*connection);
    if (!team_id) return fail(team_id.error());

    Json team = team_object(connection->client, *team_id);
    auto environments = connection->client.get_all_pages({"teams", *team_id, "environments"}, {});
    if (!environments) return fail(environments.error());
    auto features = connection->client.get_all_pages({"teams", *team_id, "features"}, {});
    if (!features) return fail(features.error());

    Json document = Json::object();
    document["environments"] = std::move(*environments);
    document["features"] = std::move(*features);
    document["team"] = std::move(team);
    return CommandOutcome{RenderKind::json(), {}, std::move(document), 0};
}

}  // namespace kestrune
