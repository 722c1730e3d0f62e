/*
 * Tests rollout promote, which posts a stage change in one of two ways: by stage id to a stages
 * path, or by flag key and environment to a team's feature path. stage_change_body builds the JSON
 * body with keys in byte order and the request value upper-cased. In the by-flag form the team is
 * resolved first. An environment given as an id is then found in the team's list and replaced by
 * its name, while a typed name is trimmed and sent. Values that cannot stay a single path segment,
 * typed or returned by the server, are refused before the post.
 */
#include <cctype>
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "commands/rollout.hpp"

namespace kestrune::command_test {
namespace {

// Both helpers build paths under team kShopId, and the by-flag one also uses flag key checkout.
class Rollout : public TextCommandTest {
protected:
    // env_segment is inserted unencoded, so callers pass the encoded form, such as "Pre%20Prod".
    std::string by_flag_path(const std::string& env_segment) const {
        return std::string("/api/v1/teams/") + kShopId + "/features/by-key/checkout/environments/" + env_segment +
               "/request-change";
    }
    std::string environments_path() const { return std::string("/api/v1/teams/") + kShopId + "/environments"; }
};

// Unset optional fields are left out, while an empty string is kept, as freezeOverrideReason
// shows. reason keeps its spaces, and "rollback_Requested" becomes "ROLLBACK_REQUESTED".
TEST(RolloutBody, KeysInByteOrderAndRequestInUpperCase) {
    Promote promote;
    promote.request = "rollback_Requested";
    EXPECT_EQ(stage_change_body(promote).dump(), "{\"request\":\"ROLLBACK_REQUESTED\"}");
    promote.reason = " why ";
    promote.external_ref = "JIRA-1";
    promote.freeze_override_reason = "";
    EXPECT_EQ(stage_change_body(promote).dump(),
              "{\"externalRef\":\"JIRA-1\",\"freezeOverrideReason\":\"\",\"reason\":\" why \","
              "\"request\":\"ROLLBACK_REQUESTED\"}");
}

// With no --request the body asks for DEPLOYMENT_REQUESTED. The id "st 1" is percent-encoded into
// one segment. The final count of one request per case shows that no team or environment lookup
// happens.
TEST_F(Rollout, ByStageNeedsNoTeamNorEnvironment) {
    backend.on("POST", "/api/v1/stages/st%201/request-change", Reply::json(200, {{"state", "DEPLOYED"}}));
    struct Case {
        std::vector<std::string> extra;
        std::string body;
    };
    std::vector<Case> cases = {
        {{}, "{\"request\":\"DEPLOYMENT_REQUESTED\"}"},
        {{"--request", "deployed"}, "{\"request\":\"DEPLOYED\"}"},
        {{"--request", "RollBacked", "--reason", "r", "--external-ref", "OPS-2", "--freeze-override-reason", "hotfix"},
         "{\"externalRef\":\"OPS-2\",\"freezeOverrideReason\":\"hotfix\",\"reason\":\"r\",\"request\":\"ROLLBACKED\"}"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"rollout", "promote", "st 1", "--output", "text"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "state: DEPLOYED\n");
        auto request = backend.requests().back();
        EXPECT_EQ(request.method + " " + request.target, "POST /api/v1/stages/st%201/request-change");
        EXPECT_EQ(request.body, c.body);
    }
    EXPECT_EQ(backend.request_count(), cases.size());
}

TEST_F(Rollout, ByFlagWithAnEnvironmentNameSendsTheNameAsIs) {
    backend.on("POST", by_flag_path("Pre%20Prod"), Reply::json(200, {{"ok", true}}));
    // " Pre Prod " is trimmed and encoded as one segment, and the single recorded request shows
    // that a name needs no lookup.
    auto r = run({"rollout", "promote", "--flag", "checkout", "--team", kShopId, "--env", " Pre Prod "});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{"POST " + by_flag_path("Pre%20Prod")});
}

TEST_F(Rollout, ByFlagWithAnEnvironmentIdSendsItsName) {
    backend.on("GET", environments_path(),
               Reply::json(200, {{"items", Json::array({{{"id", "e0"}, {"name", "Staging"}, {"active", true}},
                                                        {{"id", kProdId}, {"name", "Production"}, {"active", true}}})},
                                 {"meta", {{"total", 2}}}}));
    backend.on("POST", by_flag_path("Production"), Reply::json(200, {{"ok", true}}));
    std::string upper = "99999999-8888-7777-6666-555555555555";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& env_id : {std::string(kProdId), upper}) {
        auto r = run({"rollout", "promote", "--flag", "checkout", "--team", kShopId, "--env", env_id});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto lines = seen();
        ASSERT_GE(lines.size(), 2u);
        // The request before the post fetches the first page of up to 200 environments; both ids
        // in the loop must resolve to the Production entry.
        EXPECT_EQ(lines[lines.size() - 2], "GET " + environments_path() + "?limit=200&offset=0");
        EXPECT_EQ(lines.back(), "POST " + by_flag_path("Production"));
    }
}

// An empty list leaves the id unmatched: exit 2, and only the list request was sent.
TEST_F(Rollout, ByFlagWithAnUnknownEnvironmentId) {
    backend.on("GET", environments_path(), Reply::json(200, Json::array()));
    auto r = run({"rollout", "promote", "--flag", "checkout", "--team", kShopId, "--env", kProdId});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, std::string("error: environment ") + kProdId + " not found in team " + kShopId + "\n");
    EXPECT_EQ(backend.request_count(), 1u);
}

// With KESTRUNE_TEAM set but no environment, only the team list is fetched before the environment
// error, so the team is resolved first. With --env but no team, the team error is reported
// instead.
TEST_F(Rollout, ByFlagResolvesTheTeamBeforeAskingForAnEnvironment) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    auto r = run({"rollout", "promote", "--flag", "checkout"}, {{"KESTRUNE_TEAM", "shop"}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: environment required: pass --env or set KESTRUNE_ENVIRONMENT\n");
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/teams"});

    auto no_team = run({"rollout", "promote", "--flag", "checkout", "--env", "prod"});
    EXPECT_EQ(no_team.exit_code, 2);
    EXPECT_TRUE(no_team.err.starts_with("error: team required: pass --team")) << no_team.err;
}

TEST_F(Rollout, ValuesThatCannotBePathSegmentsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string err_prefix;
    };
    std::vector<Case> cases = {
        {{"promote"}, "error: pass a stage id, or --flag <key> with --env <name>\n"},
        {{"promote", ".."}, "error: invalid stage id '..'"},
        {{"promote", "--flag", ""}, "error: invalid flag key ''"},
        {{"promote", "--flag", "checkout", "--team", "shop", "--env", "."}, "error: invalid environment name '.'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"rollout"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The first two cases run with an empty token and still fail on the argument, so these
        // checks come before credentials are needed.
        auto r = run(args, {}, c.args.size() > 2 ? "tok" : "");
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
    }
    EXPECT_EQ(backend.request_count(), 0u);

    // A name from the server is checked as well.
    backend.on("GET", environments_path(), Reply::json(200, Json::array({{{"id", kProdId}, {"name", ".."}}})));
    auto r = run({"rollout", "promote", "--flag", "checkout", "--team", kShopId, "--env", kProdId});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("error: invalid environment name '..'")) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{"GET " + environments_path() + "?limit=200&offset=0"});
}

// The parser refuses a stage id together with --flag, an unknown --request value, and a missing
// subcommand. Each exits 2 with no request sent.
TEST_F(Rollout, ParserRejectsConflictsAndUnknownRequests) {
    for (std::vector<std::string> args : {std::vector<std::string>{"rollout", "promote", "st1", "--flag", "k"},
                                          std::vector<std::string>{"rollout", "promote", "st1", "--request", "ship"},
                                          std::vector<std::string>{"rollout"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 2) << args.back();
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

// A 409 from the stages endpoint maps to exit 6, and the server's message reaches stderr.
TEST_F(Rollout, RefusalsAreApiErrors) {
    backend.on("POST", "/api/v1/stages/st1/request-change",
               Reply::json(409, {{"code", "freeze_window"}, {"message", "frozen"}}));
    auto r = run({"rollout", "promote", "st1"});
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_NE(r.err.find("frozen"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrune::command_test
