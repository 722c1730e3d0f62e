#include <string>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

class Teams : public CommandTest {
protected:
    void SetUp() override { backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams())); }

    // The `active` column of `teams list`, in listing order.
    std::vector<bool> active_marks(const std::vector<std::string>& extra_args, const EnvMap& env = {}) {
        std::vector<std::string> args{"teams", "list", "--output", "json"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        auto r = run(args, env);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::vector<bool> marks;
        Json out = Json::parse(r.out);
        for (const auto& item : out["items"]) marks.push_back(item["active"].get<bool>());
        return marks;
    }
};

TEST_F(Teams, ListMarksTheTeamInEffect) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        EnvMap env;
        std::vector<bool> marks;
    };
    std::vector<Case> cases = {
        {"no team", {}, {}, {false, false}},
        {"name from the environment", {}, {{"KESTRUNE_TEAM", "shop"}}, {true, false}},
        {"id in upper case", {"--team", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"}, {}, {false, true}},
        {"hidden alias", {"--team-id", "Ops"}, {}, {false, true}},
        {"unknown name", {"--team", "nope"}, {}, {false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(active_marks(c.args, c.env), c.marks) << c.name;
}

TEST_F(Teams, ListInEveryFormat) {
    auto json = run({"teams", "list", "--output", "json", "--team", "Shop"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(Json::parse(json.out),
              Json({{"items", {{{"active", true}, {"id", kShopId}, {"name", "Shop"}},
                               {{"active", false}, {"id", kOpsId}, {"name", "Ops"}}}}}));
    EXPECT_TRUE(json.out.starts_with("{\n  \"items\": [\n    {\n      \"active\": true,"));

    auto text = run({"teams", "list", "--output", "text", "--team", "Shop"});
    EXPECT_EQ(text.out, std::string("true\tShop\t") + kShopId + "\nfalse\tOps\t" + kOpsId + "\n");

    auto table = run({"teams", "list", "--output", "table"});
    EXPECT_EQ(table.exit_code, 0);
    std::size_t active = table.out.find("ACTIVE"), name = table.out.find("NAME"), id = table.out.find("ID");
    EXPECT_LT(active, name);
    EXPECT_LT(name, id);
    EXPECT_NE(table.out.find(kOpsId), std::string::npos);
    EXPECT_EQ(table.out.find("shown; use --all"), std::string::npos);
}

TEST_F(Teams, SystemClientWithoutTeamsGetsANotice) {
    std::string token = token_with_claims({{"sub", "c"}, {"token_type", "system_client"}, {"team_id", kShopId}});
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array()));
    auto empty = run({"teams", "list", "--output", "json"}, {}, token);
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(Json::parse(empty.out), Json({{"items", Json::array()}}));
    EXPECT_EQ(empty.err, std::string("system-client tokens see no teams; this token is bound to team ") + kShopId +
                             "\n");

    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    auto listed = run({"teams", "list", "--output", "json"}, {}, token);
    EXPECT_EQ(listed.err, "");
}

TEST_F(Teams, UseStoresTheTrimmedTextAsTyped) {
    home.write_config("[default]\nurl = http://ignored.invalid\n\n[profile other]\noutput = json\n");
    auto r = run({"teams", "use", "  Shop  ", "--output", "text"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("Profile 'default' now uses team Shop (") + kShopId + ")\n");
    EXPECT_NE(home.read(home.config_file()).find("[default]\nurl=http://ignored.invalid\nteam=Shop\n"),
              std::string::npos)
        << home.read(home.config_file());

    auto by_id = run({"teams", "use", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "--profile", "other", "--output", "json"});
    EXPECT_EQ(by_id.exit_code, 0) << by_id.err;
    EXPECT_EQ(Json::parse(by_id.out), Json({{"message", std::string("Profile 'other' now uses team Ops (") +
                                                            kOpsId + ")"}}));
    std::string config = home.read(home.config_file());
    EXPECT_NE(config.find("[profile other]\noutput=json\nteam=AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\n"),
              std::string::npos)
        << config;
    EXPECT_NE(config.find("team=Shop"), std::string::npos);
}

TEST_F(Teams, UseRefusesWhatTheListingDoesNotHold) {
    home.write_config("[default]\noutput = text\n");
    struct Case {
        std::string name;
        std::string team;
        std::string err;
    };
    std::vector<Case> cases = {
        {"unlisted uuid", "00000000-0000-0000-0000-000000000000",
         "error: team 00000000-0000-0000-0000-000000000000 not found; available: Shop, Ops\n"},
        {"unknown name", "nope", "error: team 'nope' not found; available: Shop, Ops\n"},
    };
    for (const auto& c : cases) {
        auto r = run({"teams", "use", c.team});
        EXPECT_EQ(r.exit_code, 2) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
    Json twins = Json::array({{{"id", kShopId}, {"name", "Shop"}}, {{"id", kOpsId}, {"name", "SHOP"}}});
    backend.on("GET", "/api/v1/teams", Reply::json(200, twins));
    auto ambiguous = run({"teams", "use", "shop"});
    EXPECT_EQ(ambiguous.exit_code, 2);
    EXPECT_EQ(ambiguous.err, std::string("error: team name 'shop' matches several teams (") + kShopId + ", " +
                                 kOpsId + "); use the team id\n");

    backend.on("GET", "/api/v1/teams", Reply::json(403, {{"code", "forbidden"}, {"message", "no"}}));
    auto refused = run({"teams", "use", "Shop"});
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_EQ(home.read(home.config_file()), "[default]\noutput = text\n");
}

}  // namespace
}  // namespace kestrune::command_test
