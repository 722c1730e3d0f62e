// `flags archive` and `flags bulk`: the team, then every flag in order, then
// one POST to the team's bulk-actions endpoint.
#include "commands/flags/fixture.hpp"

namespace kestrune::flags_test {
namespace {

// The team's bulk endpoint, /api/v1/teams/<kTeam>/features/bulk-actions.
const std::string kBulk = kFeatures + "/bulk-actions";

class FlagsBulk : public FlagsFixture {
protected:
    // A default answer for every test here; a test that needs another answer registers its own.
    FlagsBulk() { backend.on("POST", kBulk, Reply::json(200, Json{{"updated", 2}})); }
};

TEST_F(FlagsBulk, ArchiveLooksUpEachKeyThenPostsOnce) {
    key_is("pay", kFlag);
    key_is("ship", kOther);
    // Both arguments are keys, so each one is looked up in argument order before the single POST.
    RunResult r = run_json({"archive", "pay", "ship", "--yes"}, env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/pay",
                                                   "GET " + kFeatures + "/by-key/ship", "POST " + kBulk}));
    // The body is compared byte for byte: members in key order, and the ids in the order the keys
    // were given.
    EXPECT_EQ(last().body, std::string(R"({"action":"archive","archiveConfirmation":true,"featureIds":[")") + kFlag +
                               R"(",")" + kOther + R"("]})");
    EXPECT_EQ(last().header("Content-Type"), "application/json");
    EXPECT_EQ(Json::parse(r.out), (Json{{"updated", 2}}));
    EXPECT_EQ(r.err, "");
}

// Ids are used trimmed and without a lookup; repeats are kept.
TEST_F(FlagsBulk, ArchiveIdsNeedNoLookupAndKeepRepeats) {
    // The leading space is trimmed, and kFlag appears twice in the ids sent.
    RunResult r = run({"archive", std::string(" ") + kFlag, kOther, kFlag, "--yes"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST " + kBulk}));
    EXPECT_EQ(last().json()["featureIds"], (Json{kFlag, kOther, kFlag}));
}

TEST_F(FlagsBulk, ArchiveWithoutYesSendsNothing) {
    RunResult r = run({"archive", kFlag});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: archiving needs --yes\n");
    // Zero connections means the check ran before any socket was opened.
    EXPECT_EQ(backend.connection_count(), 0u);
}

// The endpoint belongs to a team, so ids alone are not enough.
TEST_F(FlagsBulk, ATeamIsRequiredEvenForIds) {
    for (std::vector<std::string> args : {std::vector<std::string>{"archive", kFlag, "--yes"},
                                          std::vector<std::string>{"bulk", "export", kFlag}}) {
        // env("") leaves KESTRUNE_TEAM unset, for both archive and bulk.
        RunResult r = run(args, env(""));
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(FlagsBulk, ATeamNameIsResolvedFirst) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", kTeam}, {"name", "Shop"}}})));
    key_is("pay", kFlag);
    // The team is given by name, and kOther is an id that needs no lookup.
    RunResult r = run({"archive", kOther, "pay", "--yes"}, env("shop"));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The key lookup resolves the team again.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/teams", "GET /api/v1/teams",
                                                   "GET " + kFeatures + "/by-key/pay", "POST " + kBulk}));
}

// Each expected body is compared with its dump(), so member order follows nlohmann's sorted
// objects. For example, update-tags without --tag sends no tags member.
TEST_F(FlagsBulk, BulkBodiesHoldOnlyWhatWasGiven) {
    struct Case {
        std::vector<std::string> args;
        Json body;
    } cases[] = {
        {{"bulk", "update-owner", kFlag, "--owner", "team-b"},
         {{"action", "update_owner"}, {"featureIds", {kFlag}}, {"owner", "team-b"}}},
        {{"bulk", "update-tags", kFlag}, {{"action", "update_tags"}, {"featureIds", {kFlag}}}},
        {{"bulk", "update-tags", kFlag, "--tag", "z", "--tag", "a"},
         {{"action", "update_tags"}, {"featureIds", {kFlag}}, {"tags", {"z", "a"}}}},
        {{"bulk", "update-lifecycle", kFlag, "--lifecycle-stage", "retired"},
         {{"action", "update_lifecycle"}, {"featureIds", {kFlag}}, {"lifecycleStage", "retired"}}},
        // No check of --yes: the backend decides.
        {{"bulk", "archive", kFlag}, {{"action", "archive"}, {"featureIds", {kFlag}}}},
        {{"bulk", "archive", kFlag, "--yes"},
         {{"action", "archive"}, {"archiveConfirmation", true}, {"featureIds", {kFlag}}}},
        {{"bulk", "export", kFlag, kOther}, {{"action", "export"}, {"featureIds", {kFlag, kOther}}}},
        // Options go out whatever the action.
        {{"bulk", "update-tags", kFlag, "--owner", "", "--tag", "t", "--lifecycle-stage", "live", "--yes"},
         {{"action", "update_tags"},
          {"archiveConfirmation", true},
          {"featureIds", {kFlag}},
          {"lifecycleStage", "live"},
          {"owner", ""},
          {"tags", {"t"}}}},
    };
    // The backend is shared across the cases, so last() is the request of the run just made.
    for (const Case& c : cases) {
        RunResult r = run(c.args);
        ASSERT_EQ(r.exit_code, 0) << c.args[1] << r.err;
        EXPECT_EQ(last().target, kBulk);
        EXPECT_EQ(last().body, c.body.dump()) << c.args[1];
    }
}

TEST_F(FlagsBulk, ExportAnswerPrintsLikeAnyOther) {
    Json exported{{"items", Json::array({{{"key", "pay"}, {"enabled", true}}})}};
    backend.on("POST", kBulk, Reply::json(200, exported));
    RunResult r = run({"bulk", "export", kFlag});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("pay"), std::string::npos) << r.out;
    // The JSON output equals the backend's answer unchanged.
    EXPECT_EQ(Json::parse(run_json({"bulk", "export", kFlag}).out), exported);
}

TEST_F(FlagsBulk, AFailedLookupSendsNoPost) {
    key_is("a", kFlag);
    backend.on("GET", kFeatures + "/by-key/b", Reply::json(404, api_error("not_found", "no flag b")));
    key_is("c", kOther);
    // Lookups stop at the first failure: b answers 404, so c is never looked up and no POST goes
    // out.
    RunResult r = run({"bulk", "export", "a", "b", "c"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, "error: no flag b (code not_found, HTTP 404)\n");
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/a", "GET " + kFeatures + "/by-key/b"}));

    // A numeric id is not accepted as an id, so this run fails with exit 1 and no POST.
    backend.on("GET", kFeatures + "/by-key/a", Reply::json(200, Json{{"id", 7}}));
    RunResult no_id = run({"archive", "a", "--yes"});
    EXPECT_EQ(no_id.exit_code, 1);
    EXPECT_EQ(no_id.err, "error: flag 'a' has no id in the response\n");
    for (const RecordedRequest& request : backend.requests()) EXPECT_EQ(request.method, "GET");
}

// The 409 maps to exit 6, and its code and message reach stderr.
TEST_F(FlagsBulk, TheBackendsRefusalKeepsItsStatus) {
    backend.on("POST", kBulk, Reply::json(409, api_error("conflict", "already archived")));
    RunResult r = run({"archive", kFlag, "--yes"});
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(r.err, "error: already archived (code conflict, HTTP 409)\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(FlagsBulk, ActionNamesAreMatchedWithCase) {
    // Wrong case, underscores and unknown names are all rejected with exit 2. The error lists the
    // accepted names, which include update-owner.
    for (const char* action : {"Update-owner", "update_owner", "delete"}) {
        RunResult r = run({"bulk", action, kFlag});
        EXPECT_EQ(r.exit_code, 2) << action;
        EXPECT_NE(r.err.find("update-owner"), std::string::npos) << r.err;
    }
    EXPECT_EQ(backend.connection_count(), 0u);
}

}  // namespace
}  // namespace kestrune::flags_test
