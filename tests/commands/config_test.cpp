/*
 * Tests config export and config import against the scripted backend of the CommandTest fixture.
 * Export tests script the team, environment and feature listings. They check the sorted JSON
 * document on stdout, the exact request sequence including paging, and the exit codes on failure.
 * Import tests write an export document into the temporary home and script the team's existing
 * environments and features along with the POST replies. They then check the JSON report, the exit
 * code, and the exact request bodies that were sent. The last test calls environment_create_body
 * and flag_create_body directly.
 */
#include <string>
#include <vector>

#include "commands/config.hpp"
#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// Base path of every team-scoped route scripted in these tests.
const std::string kTeamPath = std::string("/api/v1/teams/") + kShopId;

// --- export ---

class ConfigExport : public CommandTest {
protected:
    // Replies with bare arrays rather than items/meta pages; the export accepts this shape too.
    void script_lists(const Json& environments, const Json& features) {
        backend.on("GET", kTeamPath + "/environments", Reply::json(200, environments));
        backend.on("GET", kTeamPath + "/features", Reply::json(200, features));
    }
};

// "SHOP" is resolved to the team named "Shop", so the name match ignores case. Features come in
// two pages: meta total 3 with 2 items on the first page triggers a second request at offset 2.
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
    // Keys are sorted at every depth, as the zeta object shows: a comes before b.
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
    // The teams listing is requested twice. Pages ask for 200 items, and the offset advances by
    // the number of items received (2), not by the limit.
    std::vector<std::string> want = {
        "GET /api/v1/teams",
        "GET /api/v1/teams",
        "GET " + kTeamPath + "/environments?limit=200&offset=0",
        "GET " + kTeamPath + "/features?limit=200&offset=0",
        "GET " + kTeamPath + "/features?limit=200&offset=2",
    };
    EXPECT_EQ(seen(), want);
}

// A forbidden teams listing does not fail the export; the team entry is reduced to its id.
TEST_F(ConfigExport, TeamMissingFromTheListingKeepsOnlyItsId) {
    backend.on("GET", "/api/v1/teams", Reply::json(403, {{"code", "forbidden"}, {"message", "no"}}));
    script_lists(Json::array({{{"name", "prod"}}}), Json::array());
    auto r = run({"config", "export", "--team", kShopId});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json doc = Json::parse(r.out);
    EXPECT_EQ(doc["team"], Json({{"id", kShopId}}));
    EXPECT_EQ(doc["environments"], Json::array({{{"name", "prod"}}}));
    EXPECT_EQ(doc["features"], Json::array());

    // A listing that succeeds but lacks the id gives the same id-only team entry.
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", kOpsId}, {"name", "Ops"}}})));
    r = run({"config", "export", "--team", kShopId});
    EXPECT_EQ(Json::parse(r.out)["team"], Json({{"id", kShopId}}));
}

// Environment and feature URLs keep the upper-case spelling that was passed, while the team entry
// takes the id as the listing spells it. Table and text output are the same indented JSON.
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

// Even though environments were fetched, a server error on features prints nothing and exits 7.
TEST_F(ConfigExport, FailuresPrintNothing) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", kTeamPath + "/environments", Reply::json(200, {{"items", Json::array()}}));
    backend.on("GET", kTeamPath + "/features", Reply::json(500, {{"code", "boom"}, {"message", "down"}}));
    auto r = run({"config", "export", "--team", kShopId});
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "");

    // Environments are fetched before features, so this malformed page fails first with exit 1
    // even though features still answers 500.
    backend.on("GET", kTeamPath + "/environments", Reply::json(200, {{"unexpected", true}}));
    r = run({"config", "export", "--team", kShopId, "--output", "text"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: unexpected list response: no items\n");
    EXPECT_EQ(r.out, "");
}

// With no team given, the run exits 2 before any request is made.
TEST_F(ConfigExport, NeedsATeam) {
    auto r = run({"config", "export", "--output", "text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(backend.request_count(), 0u);
}

// Bare config is a usage error whose stderr lists both subcommands.
TEST_F(ConfigExport, BareConfigShowsHelpAsAUsageError) {
    auto r = run({"config"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("export"), std::string::npos);
    EXPECT_NE(r.err.find("import"), std::string::npos);
}

// --- import ---

const std::string kNote =
    "stages, variants, dependencies and targeting criteria are not imported: they refer to ids of the source team; "
    "set them up with flags update, criteria set and canary set";

// Writes export files into the fixture's home and runs import against the shop team.
class ConfigImport : public CommandTest {
protected:
    // The document is stored compact, and the absolute path is returned for --file.
    std::string write_export(const Json& document) {
        home.write("export.json", document.dump());
        return (home.dir() / "export.json").string();
    }

    // extra is appended after --team, so it can add --dry-run or an output flag.
    RunResult import(const std::string& file, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"config", "import", "--file", file, "--team", kShopId};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }

    // Wraps each list as a single page whose meta total equals its size, so one GET per list is
    // enough.
    void script_existing(const Json& environments, const Json& features) {
        backend.on("GET", kTeamPath + "/environments", Reply::json(200, {{"items", environments}, {"meta", {{"total", environments.size()}}}}));
        backend.on("GET", kTeamPath + "/features", Reply::json(200, {{"items", features}, {"meta", {{"total", features.size()}}}}));
    }

    // POSTs are kept in the order they were sent, across every run made in this fixture.
    std::vector<RecordedRequest> posts() const {
        std::vector<RecordedRequest> list;
        for (const auto& r : backend.requests())
            if (r.method == "POST") list.push_back(r);
        return list;
    }
};

// Each bad file exits 2 with empty stdout and sends no request. For non-JSON input only the prefix
// is checked, because the parser's message follows it.
TEST_F(ConfigImport, BadFilesFailBeforeAnyRequest) {
    home.write("array.json", "[1, 2]");
    home.write("envobject.json", R"({"environments": {}, "features": []})");
    home.write("nofeatures.json", R"({"environments": []})");
    home.write("notjson.json", "{oops");
    std::string dir = home.dir().string();
    struct Case {
        std::string file;
        std::string err;
    };
    std::vector<Case> cases = {
        {dir + "/missing.json", "error: cannot read " + dir + "/missing.json: No such file or directory (os error 2)\n"},
        {dir + "/array.json", "error: " + dir + "/array.json has no environments list; expected a config export\n"},
        {dir + "/envobject.json", "error: " + dir + "/envobject.json has no environments list; expected a config export\n"},
        {dir + "/nofeatures.json", "error: " + dir + "/nofeatures.json has no features list; expected a config export\n"},
        {dir + "/notjson.json", "error: " + dir + "/notjson.json is not a config export: "},
    };
    for (const Case& c : cases) {
        // No credentials: a connection attempt would fail differently.
        auto r = run({"config", "import", "--file", c.file, "--output", "text"}, {}, "");
        EXPECT_EQ(r.exit_code, 2) << c.file;
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(ConfigImport, CreatesWhatIsMissing) {
    // Existing "Production" blocks the import of "production", so name matching ignores case. The
    // nameless entry is ignored. The archived "old-archived" still blocks "OLD-ARCHIVED", since
    // archived features are listed.
    script_existing(Json::array({{{"name", "Production"}, {"id", "e1"}}, {{"id", "nameless"}}}),
                    Json::array({{{"key", "old-archived"}, {"archived", true}}}));
    backend.on("POST", kTeamPath + "/environments", Reply::json(201, {{"id", "new"}}));
    backend.on("POST", kTeamPath + "/features",
               std::vector<Reply>{Reply::json(201, {{"id", "f1"}}), Reply::json(201, {{"id", "f2"}}),
                                  Reply::json(409, {{"code", "conflict"}, {"message", "key exists"}})});
    // Of the six environments, entries with a non-string name or that are not objects are dropped.
    // Among features, the one without a key is dropped. The second "dup" gets the scripted 409
    // reply.
    Json document = {
        {"team", {{"id", "other"}}},
        {"environments",
         Json::array({{{"name", "production"}, {"active", false}},
                      {{"name", "staging"}, {"active", false}, {"environmentType", nullptr}, {"id", "x"}},
                      {{"name", "qa"}, {"active", "false"}, {"environmentType", "test"}},
                      {{"name", 5}},
                      "not an object",
                      {{"name", "dev"}, {"active", nullptr}}})},
        {"features",
         Json::array({{{"key", "OLD-ARCHIVED"}},
                      {{"key", "new-checkout"}, {"id", "src-id"}, {"version", 3}, {"description", nullptr},
                       {"enabled", false}, {"tags", Json::array()}, {"owner", ""}, {"flagKind", {{"a", 1}}},
                       {"stages", {1}}, {"dependencies", {"x"}}},
                      {{"name", "no key"}},
                      {{"key", "dup"}},
                      {{"key", "dup"}}})},
    };
    auto r = import(write_export(document));
    // A single recorded failure makes the exit code 1, yet the report is still printed.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    Json report = Json::parse(r.out);
    EXPECT_EQ(report["dryRun"], false);
    EXPECT_EQ(report["team"], kShopId);
    EXPECT_EQ(report["created"], Json({{"environments", {"staging", "qa", "dev"}}, {"features", {"new-checkout", "dup"}}}));
    EXPECT_EQ(report["skipped"], Json({{"environments", {"production"}}, {"features", {"OLD-ARCHIVED"}}}));
    EXPECT_EQ(report["failed"],
              Json({{"environments", Json::array()},
                    {"features", {{{"error", "key exists (code conflict, HTTP 409)"}, {"key", "dup"}}}}}));
    EXPECT_EQ(report["notes"], Json::array({kNote}));
    // The report's keys are sorted, so created comes first.
    EXPECT_TRUE(r.out.starts_with("{\n  \"created\": {\n"));

    auto lines = seen();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET " + kTeamPath + "/environments?limit=200&offset=0");
    EXPECT_EQ(lines[1], "GET " + kTeamPath + "/features?includeArchived=true&limit=200&offset=0");
    auto sent = posts();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0].path, kTeamPath + "/environments");
    // id and the null environmentType are dropped. Only a boolean false keeps active false: the
    // string "false" and a null both become true.
    EXPECT_EQ(sent[0].body, R"({"active":false,"name":"staging"})");
    EXPECT_EQ(sent[1].body, R"({"active":true,"environmentType":"test","name":"qa"})");
    EXPECT_EQ(sent[2].body, R"({"active":true,"name":"dev"})");
    EXPECT_EQ(sent[3].path, kTeamPath + "/features");
    // Source id, version and null description are dropped; enabled false, an empty owner, empty
    // tags and the flagKind object are copied. Stages and dependencies are always sent empty, and
    // relationships is added empty.
    EXPECT_EQ(sent[3].body, R"({"dependencies":[],"enabled":false,"flagKind":{"a":1},"key":"new-checkout","owner":"",)"
                            R"("relationships":[],"stages":[],"tags":[]})");
    EXPECT_EQ(sent[4].body, R"({"dependencies":[],"key":"dup","relationships":[],"stages":[]})");
    // Both "dup" bodies are identical; the duplicate is caught by the server's 409, not by the
    // import itself.
    EXPECT_EQ(sent[5].body, sent[4].body);
}

// With --dry-run, the report lists what would be created, and only the two GET listings are sent.
TEST_F(ConfigImport, DryRunSendsNoCreate) {
    script_existing(Json::array(), Json::array());
    Json document = {{"environments", Json::array({{{"name", "prod"}}})},
                     {"features", Json::array({{{"key", "a"}}, {{"key", "b"}}})}};
    auto r = import(write_export(document), {"--dry-run"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Json report = Json::parse(r.out);
    EXPECT_EQ(report["dryRun"], true);
    EXPECT_EQ(report["created"], Json({{"environments", {"prod"}}, {"features", {"a", "b"}}}));
    EXPECT_TRUE(posts().empty());
    EXPECT_EQ(backend.request_count(), 2u);
}

TEST_F(ConfigImport, EmptyExportGivesEmptyLists) {
    script_existing(Json::array(), Json::array());
    auto r = import(write_export({{"environments", Json::array()}, {"features", Json::array()}}), {"--output", "table"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Json empty = {{"environments", Json::array()}, {"features", Json::array()}};
    Json report = Json::parse(r.out);
    EXPECT_EQ(report["created"], empty);
    EXPECT_EQ(report["skipped"], empty);
    EXPECT_EQ(report["failed"], empty);
}

// 403, 500 and 429 on a create stop the import at its first POST, with exit codes 4, 7 and 1 and
// nothing on stdout.
TEST_F(ConfigImport, OtherCreateFailuresStopTheImport) {
    struct Case {
        Reply reply;
        int exit_code;
    };
    std::vector<Case> cases = {
        {Reply::json(403, {{"code", "forbidden"}, {"message", "no"}}), 4},
        {Reply::json(500, {{"code", "boom"}, {"message", "down"}}), 7},
        {Reply::json(429, {{"code", "slow"}, {"message", "down"}}), 1},
    };
    std::string file = write_export({{"environments", Json::array({{{"name", "a"}}, {{"name", "b"}}})},
                                     {"features", Json::array({{{"key", "k"}}})}});
    for (const Case& c : cases) {
        script_existing(Json::array(), Json::array());
        backend.on("POST", kTeamPath + "/environments", c.reply);
        // Requests accumulate across runs in one fixture, so the count is taken before each run.
        std::size_t before = posts().size();
        auto r = import(file);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(posts().size(), before + 1);
    }
}

// 400, 404 and 422 are recorded per item, and the import goes on to the next one. Each error reads
// "message (code c, HTTP n)".
TEST_F(ConfigImport, RecordedFailuresByStatus) {
    script_existing(Json::array(), Json::array());
    backend.on("POST", kTeamPath + "/environments",
               std::vector<Reply>{Reply::json(400, {{"code", "bad"}, {"message", "m400"}}),
                                  Reply::json(404, {{"code", "nf"}, {"message", "m404"}}),
                                  Reply::json(422, {{"code", "inv"}, {"message", "m422"}})});
    std::string file = write_export(
        {{"environments", Json::array({{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}})}, {"features", Json::array()}});
    auto r = import(file);
    EXPECT_EQ(r.exit_code, 1);
    Json failed = Json::parse(r.out)["failed"]["environments"];
    EXPECT_EQ(failed, Json::array({{{"error", "m400 (code bad, HTTP 400)"}, {"name", "a"}},
                                   {{"error", "m404 (code nf, HTTP 404)"}, {"name", "b"}},
                                   {{"error", "m422 (code inv, HTTP 422)"}, {"name", "c"}}}));
}

TEST(ConfigImportBodies, ActiveAndCopiedFields) {
    struct Case {
        Json active;
        bool want;
    };
    // Only a boolean false gives false; the string "false", 0 and null all give true, as does a
    // missing active field.
    for (const Case& c : std::vector<Case>{{false, false}, {true, true}, {"false", true}, {0, true}, {nullptr, true}})
        EXPECT_EQ(environment_create_body({{"name", "n"}, {"active", c.active}})["active"], c.want) << c.active.dump();
    EXPECT_EQ(environment_create_body({{"name", "n"}})["active"], true);

    Json full = {{"key", "k"}};
    // Each of these fields is copied as it is from the export.
    const char* fields[] = {"description", "featureType", "enabled", "lifecycleStage", "owner", "purpose",
                            "referenceUrl", "expiresAt", "cleanupReason", "tags", "flagKind"};
    for (const char* f : fields) full[f] = std::string("v-") + f;
    full["variants"] = Json::array({1});
    full["updatedAt"] = "t";
    Json body = flag_create_body(full);
    for (const char* f : fields) EXPECT_EQ(body[f], std::string("v-") + f);
    EXPECT_FALSE(body.contains("variants"));
    EXPECT_FALSE(body.contains("updatedAt"));
    // 15 = key + 11 copied fields + the empty dependencies, relationships and stages arrays.
    // variants and updatedAt are not sent.
    EXPECT_EQ(body.size(), 15u);
}

}  // namespace
}  // namespace kestrune::command_test
