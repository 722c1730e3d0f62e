/*
 * Tests the "config export" command against the fake backend scripted through CommandTest. The
 * cases check the printed JSON document (team, environments and features, keys sorted at every
 * level) and the exact request sequence, including paging. They also check exit codes, and that
 * nothing reaches stdout when any step fails. Each test scripts replies with backend.on, runs the
 * command line and inspects out, err, exit_code and the recorded requests.
 */
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// Base path for the Shop team id provided by the fixture; the list endpoints hang off it.
const std::string kTeamPath = std::string("/api/v1/teams/") + kShopId;

class ConfigExport : public CommandTest {
protected:
    // Scripts one reply for each of the two list endpoints, as bare arrays or paged objects.
    void script_lists(const Json& environments, const Json& features) {
        backend.on("GET", kTeamPath + "/environments", Reply::json(200, environments));
        backend.on("GET", kTeamPath + "/features", Reply::json(200, features));
    }
};

// The team is given by name, so /teams is fetched to resolve it and fetched again for the team
// record. Features report total 3: the first page brings 2 items, so a second request at offset=2
// brings "c". The "zeta" object comes out as "a" then "b", and the missing description prints as
// null.
TEST_F(ConfigExport, TeamByNameWithEveryPage) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", kTeamPath + "/environments",
               Reply::json(200, {{"items", {{{"name", "prod"}, {"id", "e1"}, {"zeta", {{"b", 1}, {"a", 2}}}}}},
                                 {"meta", {{"total", 1}}}}));
    backend.on("GET", kTeamPath + "/features",
               std::vector<Reply>{Reply::json(200, {{"items", {{{"key", "a"}}, {{"key", "b"}}}}, {"meta", {{"total", 3}}}}),
                                  Reply::json(200, {{"items", {{{"key", "c"}}}}, {"meta", {{"total", 3}}}})});
    auto r = run({"config", "export", "--team", "SHOP"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(R"({
  "environments": [
    {
      "id": "e1",
      "name": "prod",
      "zeta": {
        "a": 2,
        "b": 1
      }
    }
  ],
  "features": [
    {
      "key": "a"
    },
    {
      "key": "b"
    },
    {
      "key": "c"
    }
  ],
  "team": {
    "description": null,
    "id": ")") + kShopId + R"(",
    "name": "Shop"
  }
}
)");
    // The order matters: team lookups first, then environments, then both feature pages, each list
    // requested with limit=200.
    std::vector<std::string> want = {
        "GET /api/v1/teams",
        "GET /api/v1/teams",
        "GET " + kTeamPath + "/environments?limit=200&offset=0",
        "GET " + kTeamPath + "/features?limit=200&offset=0",
        "GET " + kTeamPath + "/features?limit=200&offset=2",
    };
    EXPECT_EQ(seen(), want);
}

// The listing is forbidden, yet export still succeeds, and the team object holds only the id. List
// endpoints may answer with bare arrays.
TEST_F(ConfigExport, TeamMissingFromTheListingKeepsOnlyItsId) {
    backend.on("GET", "/api/v1/teams", Reply::json(403, {{"code", "forbidden"}, {"message", "no"}}));
    script_lists(Json::array({{{"name", "prod"}}}), Json::array());
    auto r = run({"config", "export", "--team", kShopId});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["team"], Json({{"id", kShopId}}));
    EXPECT_EQ(doc["environments"], Json::array({{{"name", "prod"}}}));
    EXPECT_EQ(doc["features"], Json::array());

    // A listing that succeeds but lacks the id gives the same id-only team object.
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", kOpsId}, {"name", "Ops"}}})));
    r = run({"config", "export", "--team", kShopId});
    EXPECT_EQ(Json::parse(r.out)["team"], Json({{"id", kShopId}}));
}

// The upper-case id is used as typed in the list paths, but the team object takes the listing's
// lower-case id and its description. Export prints the same JSON for table and text output.
TEST_F(ConfigExport, UpperCaseUuidFindsTheListingsSpelling) {
    std::string upper = "11111111-2222-3333-4444-55555555555A";
    std::string lower = "11111111-2222-3333-4444-55555555555a";
    backend.on("GET", "/api/v1/teams",
               Reply::json(200, Json::array({{{"id", lower}, {"name", "Shop"}, {"description", "Web shop"}}})));
    backend.on("GET", "/api/v1/teams/" + upper + "/environments", Reply::json(200, Json::array()));
    backend.on("GET", "/api/v1/teams/" + upper + "/features", Reply::json(200, Json::array()));
    auto r = run({"config", "export", "--team", upper, "--output", "table"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"environments\": [],\n  \"features\": [],\n  \"team\": {\n    \"description\": \"Web shop\",\n"
                     "    \"id\": \"" + lower + "\",\n    \"name\": \"Shop\"\n  }\n}\n");
    auto text = run({"config", "export", "--team", upper, "--output", "text"});
    EXPECT_EQ(text.out, r.out);
}

// Features fail with 500 after environments succeed: exit 7 with no partial document on stdout.
TEST_F(ConfigExport, FailuresPrintNothing) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", kTeamPath + "/environments", Reply::json(200, {{"items", Json::array()}}));
    backend.on("GET", kTeamPath + "/features", Reply::json(500, {{"code", "boom"}, {"message", "down"}}));
    auto r = run({"config", "export", "--team", kShopId});
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "");

    // A list body without items is exit 1 with a message naming the problem, again with nothing
    // printed.
    backend.on("GET", kTeamPath + "/environments", Reply::json(200, {{"unexpected", true}}));
    r = run({"config", "export", "--team", kShopId, "--output", "text"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: unexpected list response: no items\n");
    EXPECT_EQ(r.out, "");
}

// Without a team the command stops with exit 2 before sending any request.
TEST_F(ConfigExport, NeedsATeam) {
    auto r = run({"config", "export", "--output", "text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(backend.request_count(), 0u);
}

// Bare "config" exits 2, and its help on stderr names both subcommands.
TEST_F(ConfigExport, BareConfigShowsHelpAsAUsageError) {
    auto r = run({"config"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("export"), std::string::npos);
    EXPECT_NE(r.err.find("import"), std::string::npos);
}

}  // namespace
}  // namespace kestrune::command_test
