// `ai`: `status` without a team, the team's requests, and the bodies read
// before connecting.
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// The tests below use CommandTest's backend, run and seen helpers; seen lists each request as
// "METHOD target".
class Ai : public CommandTest {};

// Text output makes failures print as plain "error: ..." lines, which the prefix and equality
// checks in FailuresInOrder compare against.
const EnvMap kText{{"KESTRUNE_OUTPUT", "text"}};

// The status endpoint takes no team, so a team name in KESTRUNE_TEAM is never resolved and the
// status GET is the only request.
TEST_F(Ai, StatusNeedsNoTeam) {
    backend.on("GET", "/api/v1/ai/status", Reply::json(200, {{"available", true}}));
    auto r = run({"ai", "status"}, {{"KESTRUNE_TEAM", "shop"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"available\": true\n}\n");
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/ai/status"});  // no teams listing
}

// Each case gets its own FakeBackend, so requests() holds only that case's traffic and exactly one
// request is expected.
TEST_F(Ai, TeamSubcommandsSendTheirRequests) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string path;  // after teams/{team}
        // Expected wire body: --data is re-serialised compactly, so {"enabled": false} is sent as
        // {"enabled":false}; an empty string means no body.
        std::string body;
    };
    // settings is a GET with no body, backfill-kinds without --data still sends {}, and suggest
    // passes a bare JSON string through as is.
    std::vector<Case> cases = {
        {{"settings"}, "GET", "/ai-settings", ""},
        {{"set-settings", "--data", "{\"enabled\": false}"}, "PUT", "/ai-settings", "{\"enabled\":false}"},
        {{"justify", "--data", "{\"text\": \"fix\"}"}, "POST", "/ai/justification-check", "{\"text\":\"fix\"}"},
        {{"suggest", "--data", "\"a checkout flag\""}, "POST", "/ai/feature-suggestions", "\"a checkout flag\""},
        {{"backfill-kinds"}, "POST", "/ai/flag-kind/backfill", "{}"},
        {{"backfill-kinds", "--data", "{\"limit\": 5}"}, "POST", "/ai/flag-kind/backfill", "{\"limit\":5}"},
    };
    // The team is given by id with --team, so no teams listing is needed and the single request
    // lands directly under team_path.
    const std::string team_path = std::string("/api/v1/teams/") + kShopId;
    for (const auto& c : cases) {
        FakeBackend fresh;
        fresh.on(c.method, team_path + c.path, Reply::json(200, {{"ok", 1}}));
        // Starts from home's environment and points KESTRUNE_URL and the token at this case's
        // server instead of the shared backend.
        EnvMap e = home.env();
        e["KESTRUNE_URL"] = fresh.url("/api/v1");
        e["KESTRUNE_TOKEN"] = "tok";
        std::vector<std::string> args{"ai"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--team", kShopId});
        auto r = testing::run_kestrune(args, e);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
        auto requests = fresh.requests();
        ASSERT_EQ(requests.size(), 1u) << c.args[0];
        EXPECT_EQ(requests[0].method + " " + requests[0].target, c.method + " " + team_path + c.path);
        EXPECT_EQ(requests[0].body, c.body) << c.args[0];
    }
}

// A team name is matched against GET /teams without regard to case: "OPS" matches the team Ops,
// and its id is used in the settings path.
TEST_F(Ai, TeamByNameIsResolvedFirst) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", std::string("/api/v1/teams/") + kOpsId + "/ai-settings", Reply::json(200, Json::object()));
    auto r = run({"ai", "settings"}, {{"KESTRUNE_TEAM", "OPS"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), (std::vector<std::string>{"GET /api/v1/teams",
                                                std::string("GET /api/v1/teams/") + kOpsId + "/ai-settings"}));

    auto unknown = run({"ai", "settings", "--team", "nope", "--output", "text"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "error: team 'nope' not found; available: Shop, Ops\n");
}

// A system_client token with a team_id claim supplies the team itself, so neither --team nor
// KESTRUNE_TEAM is set and no listing is made.
TEST_F(Ai, SystemClientTokenSuppliesItsTeam) {
    std::string token = token_with_claims({{"sub", "client-1"}, {"token_type", "system_client"}, {"team_id", kOpsId}});
    backend.on("GET", std::string("/api/v1/teams/") + kOpsId + "/ai-settings", Reply::json(200, Json::object()));
    auto r = run({"ai", "settings"}, {}, token);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{std::string("GET /api/v1/teams/") + kOpsId + "/ai-settings"});
}

TEST_F(Ai, FailuresInOrder) {
    // The body is read before anything else, even without credentials.
    auto missing = run({"ai", "justify", "--data", "@gone.json"}, kText, "");
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_TRUE(missing.err.starts_with("error: cannot read --data file gone.json: ")) << missing.err;
    auto bad = run({"ai", "backfill-kinds", "--data", "[1,"}, kText, "");
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(bad.err.starts_with("error: --data is not valid JSON: ")) << bad.err;

    // Then the credentials, then the team.
    auto no_credentials = run({"ai", "settings"}, {}, "");
    // Exit 3 with no token, even though settings also lacks a team, shows that credentials are
    // checked before the team.
    EXPECT_EQ(no_credentials.exit_code, 3) << no_credentials.err;
    auto no_team = run({"ai", "suggest", "--data", "{}"}, kText);
    EXPECT_EQ(no_team.exit_code, 2);
    EXPECT_EQ(no_team.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(backend.request_count(), 0u);

    // A bare family prints its usage to stderr with exit 2; set-settings without --data is a usage
    // error too.
    auto bare = run({"ai"});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_NE(bare.err.find("Usage: kestrune ai [OPTIONS] <COMMAND>"), std::string::npos) << bare.err;
    EXPECT_EQ(run({"ai", "set-settings"}).exit_code, 2);

    // A 503 error answer from the server ends the command with exit 7.
    backend.on("GET", "/api/v1/ai/status", Reply::json(503, {{"code", "unavailable"}, {"message", "later"}}));
    EXPECT_EQ(run({"ai", "status"}).exit_code, 7);
}

}  // namespace
}  // namespace kestrune::command_test
