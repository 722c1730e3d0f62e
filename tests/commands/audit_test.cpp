// `audit`: the user's --query pairs passed on in order to the team's audit
// analytics. The --query check is shared with `activity` and tested for both.
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// The analytics path is per team, so every run needs a resolved team id.
const std::string kAnalytics = std::string("/api/v1/teams/") + kShopId + "/audit-analytics";

class Audit : public CommandTest {};

// Pairs go out in the order given, and repeated keys are kept. Each text splits at its first '=',
// the key is trimmed of spaces, and the '=' left in a value is escaped as %3D.
TEST_F(Audit, SendsTheUsersPairsInOrder) {
    backend.on("GET", kAnalytics, Reply::json(200, {{"items", {{{"type", "flag.updated"}, {"count", 3}}}}}));
    auto r = run({"audit", "--team", kShopId, "--query", "from=2024-01-01", "--query", " from =2024-02-01",
                  "--query", "q=a=b"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{"GET " + kAnalytics + "?from=2024-01-01&from=2024-02-01&q=a%3Db"});
    EXPECT_EQ(r.out, "{\n  \"items\": [\n    {\n      \"count\": 3,\n      \"type\": \"flag.updated\"\n    }\n  ]\n}\n");
}

// With no team, the command fails with the usage hint before any request. A name in KESTRUNE_TEAM
// is resolved through the team list and used in the analytics path.
TEST_F(Audit, NeedsATeam) {
    auto r = run({"audit", "--output", "text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(backend.request_count(), 0u);

    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", std::string("/api/v1/teams/") + kOpsId + "/audit-analytics", Reply::json(200, Json::object()));
    auto named = run({"audit"}, {{"KESTRUNE_TEAM", "ops"}});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(seen().back(), std::string("GET /api/v1/teams/") + kOpsId + "/audit-analytics");
}

// Text without '=', and empty or blank keys, are rejected by both commands with exit 2.
TEST(AuditActivity, BadQueryFailsBeforeTheConnection) {
    TempHome home;
    for (std::string command : {"audit", "activity"}) {
        for (std::string text : {"no-equals", "=v", "  =v"}) {
            // No URL and no credentials: only the local check can answer.
            EnvMap env = home.env();
            env["KESTRUNE_OUTPUT"] = "text";
            // The valid first pair shows that every pair is checked, not just the first.
            auto r = testing::run_kestrune({command, "--query", "ok=1", "--query", text}, env);
            EXPECT_EQ(r.exit_code, 2) << command << " " << text;
            EXPECT_EQ(r.err, "error: --query " + text + ": expected KEY=VALUE\n") << command;
        }
    }
}

}  // namespace
}  // namespace kestrune::command_test
