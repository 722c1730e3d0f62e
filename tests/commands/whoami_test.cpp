#include <string>

#include "auth/session.hpp"
#include "commands/fixture.hpp"
#include "platform/time.hpp"

namespace kestrune::command_test {
namespace {

class Whoami : public CommandTest {
protected:
    Json whoami_json(const std::vector<std::string>& extra_args = {}, const EnvMap& env = {},
                     const std::string& token = "tok") {
        std::vector<std::string> args{"whoami", "--output", "json"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        auto r = run(args, env, token);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return Json::parse(r.out);
    }
};

TEST_F(Whoami, TokenWithoutClaims) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    Json out = whoami_json({"--token", "plain-token"}, {}, "");
    Json expected = {
        {"credential", "static token (flag)"},
        {"id", nullptr},
        {"isAdmin", nullptr},
        {"kind", "unknown"},
        {"profile", "default"},
        {"session", nullptr},
        {"team", "unresolved: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>"},
        {"teams", {"Shop", "Ops"}},
        {"tokenExpiresAt", nullptr},
        {"username", nullptr},
    };
    EXPECT_EQ(out, expected);
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/teams"});
    EXPECT_EQ(backend.requests()[0].header("Authorization"), "Bearer plain-token");
}

TEST_F(Whoami, UserTokenAndTheTeamInEffect) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    std::string token = token_with_claims(
        {{"sub", "u-1"}, {"username", "ada"}, {"is_admin", true}, {"exp", 1801396800}, {"token_type", "user"}});
    struct Case {
        std::string name;
        std::vector<std::string> args;
        EnvMap env;
        std::string team;
    };
    std::vector<Case> cases = {
        {"listed uuid", {"--team", kShopId}, {}, std::string("Shop (") + kShopId + ")"},
        {"upper-case uuid", {"--team", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"}, {}, std::string("Ops (") + kOpsId + ")"},
        {"unlisted uuid", {"--team", "00000000-0000-0000-0000-000000000000"}, {},
         "00000000-0000-0000-0000-000000000000"},
        {"name from the environment", {}, {{"KESTRUNE_TEAM", "ops"}}, std::string("Ops (") + kOpsId + ")"},
        {"unknown name", {"--team", "nope"}, {}, "unresolved: team 'nope' not found; available: Shop, Ops"},
    };
    for (const auto& c : cases) {
        Json out = whoami_json(c.args, c.env, token);
        EXPECT_EQ(out["team"], c.team) << c.name;
        EXPECT_EQ(out["kind"], "user");
        EXPECT_EQ(out["username"], "ada");
        EXPECT_EQ(out["id"], "u-1");
        EXPECT_EQ(out["isAdmin"], true);
        EXPECT_EQ(out["tokenExpiresAt"], "2027-01-31T12:00:00+00:00");
        EXPECT_EQ(out["credential"], "static token (env)");
    }
}

TEST_F(Whoami, SessionCredential) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    home.write_config("[default]\nsession = work\n\n[session work]\nurl = " + backend.url("/api/v1") + "\n");
    SessionCache cache{"session-token", "refresh", datetime::from_unix_seconds(datetime::now().seconds + 3600),
                       {"u-1", "ada"}};
    ASSERT_TRUE(SessionCache::save(home.sessions_dir(), "work", cache).has_value());
    Json out = whoami_json({}, {}, "");
    EXPECT_EQ(out["credential"], "session 'work'");
    EXPECT_EQ(out["session"], "work");
    EXPECT_EQ(out["kind"], "unknown");
    EXPECT_EQ(backend.requests().at(0).header("Authorization"), "Bearer session-token");
}

TEST_F(Whoami, MissingExpiryShowsTheEpoch) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array()));
    Json out = whoami_json({}, {}, token_with_claims({{"sub", "u-2"}}));
    EXPECT_EQ(out["tokenExpiresAt"], "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(out["username"], "");
    EXPECT_EQ(out["isAdmin"], false);
    EXPECT_EQ(out["teams"], Json::array());
}

TEST_F(Whoami, SystemClientTokenSendsNoRequest) {
    for (bool with_team : {true, false}) {
        Json claims = {{"sub", "c-1"}, {"token_type", "system_client"}, {"exp", 0}};
        if (with_team) claims["team_id"] = kShopId;
        Json out = whoami_json({}, {}, token_with_claims(claims));
        EXPECT_EQ(out["kind"], "system_client");
        EXPECT_FALSE(out.contains("teams"));
        EXPECT_EQ(out["team"], with_team ? Json(kShopId) : Json(nullptr));
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(Whoami, TextFormatListsEveryKeyInByteOrder) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    auto r = run({"whoami", "--output", "text", "--team", "shop"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "credential: static token (env)\nid: -\nisAdmin: -\nkind: unknown\nprofile: default\nsession: -\n"
              "team: Shop (" + std::string(kShopId) + ")\nteams: Shop, Ops\ntokenExpiresAt: -\nusername: -\n");
}

TEST_F(Whoami, Failures) {
    // No credential at all: the set-up fails and nothing is printed.
    auto none = run({"whoami", "--output", "text"}, {}, "");
    EXPECT_EQ(none.exit_code, 3);
    EXPECT_EQ(none.err, "error: no credentials for profile default: run kestrune configure or kestrune login\n");
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(backend.request_count(), 0u);

    struct Case {
        std::string name;
        Reply reply;
        int exit_code;
        std::string err_start;
    };
    std::vector<Case> cases = {
        {"401 listing", Reply::json(401, {{"code", "unauthorized"}, {"message", "bad token"}}), 3,
         "error: bad token"},
        {"object where a list is expected", Reply::json(200, {{"items", two_teams()}}), 1,
         "error: unexpected teams response: "},
        {"team without id", Reply::json(200, Json::array({{{"name", "Shop"}}})), 1,
         "error: unexpected teams response: "},
        {"id as a number", Reply::json(200, Json::array({{{"id", 5}, {"name", "Shop"}}})), 1,
         "error: unexpected teams response: "},
    };
    for (const auto& c : cases) {
        backend.on("GET", "/api/v1/teams", c.reply);
        auto r = run({"whoami", "--output", "text"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

}  // namespace
}  // namespace kestrune::command_test
