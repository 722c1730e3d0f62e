// `freeze active` against the scripted backend: its one request and the
// resolution of team and environment it needs.
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// The active-window endpoint sits under the team id. The environment goes only in the
// environmentId query parameter.
const std::string kFreeze = std::string("/api/v1/teams/") + kShopId + "/freeze-windows/active";

class Freeze : public CommandTest {};

// When both team and environment are given as ids, neither is looked up: exactly one GET is sent.
TEST_F(Freeze, SendsTheEnvironmentIdGivenAsUuid) {
    backend.on("GET", kFreeze, Reply::json(200, {{"id", "fw-1"}, {"reason", "release"}}));
    auto r = run({"freeze", "active", "--team", kShopId, "--env", kProdId});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With no --output, the reply prints as JSON indented by two spaces.
    EXPECT_EQ(r.out, "{\n  \"id\": \"fw-1\",\n  \"reason\": \"release\"\n}\n");
    EXPECT_EQ(seen(), std::vector<std::string>{"GET " + kFreeze + "?environmentId=" + kProdId});
}

TEST_F(Freeze, ResolvesTeamThenEnvironmentByName) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", std::string("/api/v1/teams/") + kShopId + "/environments",
               Reply::json(200, {{"items", {{{"id", "staging-id"}, {"name", "Staging"}, {"active", true}},
                                            {{"id", kProdId}, {"name", "Production"}, {"active", true}}}},
                                 {"meta", {{"total", 2}}}}));
    backend.on("GET", kFreeze, Reply::json(200, Json::object()));
    // Both team and environment come from the environment variables by name. "PRODUCTION" still
    // matches "Production", and it resolves to kProdId.
    auto r = run({"freeze", "active"}, {{"KESTRUNE_TEAM", "shop"}, {"KESTRUNE_ENVIRONMENT", "PRODUCTION"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto lines = seen();
    // Three requests are sent: the team list, that team's environments, and then the freeze query.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET /api/v1/teams");
    EXPECT_EQ(lines[2], "GET " + kFreeze + "?environmentId=" + kProdId);
}

TEST_F(Freeze, NeedsTeamFirstThenEnvironment) {
    // A valid --env is not enough. The team is checked first, and its absence ends the run without
    // any request.
    auto no_team = run({"freeze", "active", "--env", kProdId, "--output", "text"});
    EXPECT_EQ(no_team.exit_code, 2);
    EXPECT_EQ(no_team.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(backend.request_count(), 0u);

    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    // "Ops" is resolved through the team list before the missing environment is reported. Only
    // that one request is made.
    auto no_env = run({"freeze", "active", "--team", "Ops", "--output", "text"});
    EXPECT_EQ(no_env.exit_code, 2);
    EXPECT_EQ(no_env.err, "error: environment required: pass --env or set KESTRUNE_ENVIRONMENT\n");
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/teams"});  // the team came first

    backend.on("GET", std::string("/api/v1/teams/") + kOpsId + "/environments",
               Reply::json(200, {{"items", Json::array()}, {"meta", {{"total", 0}}}}));
    // An empty environment list still gives exit 2, with the "available:" suffix as the message
    // prefix.
    auto unknown = run({"freeze", "active", "--team", "Ops", "--env", "prod", "--output", "text"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_TRUE(unknown.err.starts_with("error: environment 'prod' not found; available: ")) << unknown.err;
}

}  // namespace
}  // namespace kestrune::command_test
