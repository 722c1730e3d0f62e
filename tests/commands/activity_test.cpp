// `activity`: when the configured team is added as teamId to the user's
// --query pairs.
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// Uses the base fixture unchanged; WhenTheTeamIsSent builds its own backend and environment for
// each case.
class Activity : public CommandTest {};

TEST_F(Activity, WhenTheTeamIsSent) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        EnvMap env;
        std::vector<std::string> requests;
    };
    const std::string recent = "GET /api/v1/activity/recent";
    // A team by id is sent without a teams lookup. A team by name is resolved first and goes
    // before the user's pairs. --all-teams or the user's own teamId suppresses it, and "teamid" in
    // another case is a separate key.
    std::vector<Case> cases = {
        {"no team configured", {}, {}, {recent}},
        {"team by id", {"--team", kShopId}, {}, {recent + "?teamId=" + kShopId}},
        {"team by name", {"--query", "limit=5"}, {{"KESTRUNE_TEAM", "Ops"}},
         {"GET /api/v1/teams", recent + "?teamId=" + kOpsId + "&limit=5"}},
        {"all teams", {"--all-teams"}, {{"KESTRUNE_TEAM", "Ops"}}, {recent}},
        {"user's teamId", {"--query", "teamId=abc"}, {{"KESTRUNE_TEAM", "Ops"}}, {recent + "?teamId=abc"}},
        {"other case is not the team key", {"--team", kShopId, "--query", "teamid=abc"}, {},
         {recent + "?teamId=" + kShopId + "&teamid=abc"}},
        {"all teams with the user's teamId", {"--all-teams", "--query", "teamId=abc"}, {{"KESTRUNE_TEAM", "Ops"}},
         {recent + "?teamId=abc"}},
    };
    for (const auto& c : cases) {
        // A fresh backend per case, so its request list holds exactly that case's requests.
        FakeBackend fresh;
        fresh.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
        fresh.on("GET", "/api/v1/activity/recent", Reply::json(200, {{"items", Json::array()}}));
        EnvMap e = home.env();
        e["KESTRUNE_URL"] = fresh.url("/api/v1");
        e["KESTRUNE_TOKEN"] = "tok";
        // Case variables go in last, so they override the base environment.
        for (const auto& [name, value] : c.env) e[name] = value;
        std::vector<std::string> args{"activity"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = testing::run_kestrune(args, e);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        std::vector<std::string> lines;
        for (const auto& q : fresh.requests()) lines.push_back(q.method + " " + q.target);
        EXPECT_EQ(lines, c.requests) << c.name;
    }
}

TEST_F(Activity, TeamFailuresOtherThanNoneEndTheCommand) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    // The teams list is fetched and has no "nope". The command exits 2, names the available teams,
    // and never asks for activity.
    auto r = run({"activity", "--team", "nope", "--output", "text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: team 'nope' not found; available: Shop, Ops\n");
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/teams"});

    backend.on("GET", "/api/v1/activity/recent",
               Reply::json(403, {{"code", "forbidden"}, {"message", "system admins only"}}));
    // Without a team no lookup is needed; the 403 reply exits 4 and its body is printed on
    // standard error.
    auto refused = run({"activity", "--all-teams"});
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_EQ(refused.err, "{\n  \"code\": \"forbidden\",\n  \"message\": \"system admins only\"\n}\n");
}

}  // namespace
}  // namespace kestrune::command_test
