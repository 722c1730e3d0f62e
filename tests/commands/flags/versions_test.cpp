// `flags versions`, `diff`, `rollback` and `impact`: the flag, then one request.
#include "commands/flags/fixture.hpp"

namespace kestrune::flags_test {
namespace {

using FlagsVersions = FlagsFixture;

// Each subcommand, given the id kFlag, sends exactly one request. Only rollback has a body.
TEST_F(FlagsVersions, EachSubcommandSendsOneRequestForAnId) {
    struct Case {
        std::vector<std::string> args;
        std::string request;
        std::string body;
    } cases[] = {
        {{"versions", kFlag}, "GET " + kFlagPath + "/versions", ""},
        {{"diff", kFlag, "v7"}, "GET " + kFlagPath + "/versions/v7/diff", ""},
        {{"impact", kFlag}, "GET " + kFlagPath + "/dependency-impact", ""},
        {{"rollback", kFlag, "v7"}, "POST " + kFlagPath + "/versions/v7/rollback", "{}"},
        {{"rollback", kFlag, "v7", "--yes"}, "POST " + kFlagPath + "/versions/v7/rollback",
         R"({"archiveConfirmation":true})"},
        // One segment, as typed: a "/" is encoded, spaces are kept.
        {{"diff", kFlag, "a/b c"}, "GET " + kFlagPath + "/versions/a%2Fb%20c/diff", ""},
    };
    // Every case gets the same answer, which run_json must print back unchanged.
    Json answer{{"ok", true}};
    for (const Case& c : cases) {
        // A fresh backend per case means requests() holds only that case's traffic.
        FakeBackend local;
        // Splits "METHOD target" at the first space. The target's leading "/api/v1" is dropped by
        // length and then put back on, so the route matches the request line exactly.
        auto space = c.request.find(' ');
        std::string target = c.request.substr(space + 1 + std::string("/api/v1").size());
        local.on(c.request.substr(0, space), "/api/v1" + target, Reply::json(200, answer));
        EnvMap e = env("");  // an id needs no team
        // Points the CLI at this case's own backend instead of the fixture's shared one.
        e["KESTRUNE_URL"] = local.url("/api/v1");
        RunResult r = run_json(c.args, e);
        ASSERT_EQ(r.exit_code, 0) << c.request << r.err;
        auto requests = local.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method + " " + requests[0].target, c.request);
        EXPECT_EQ(requests[0].body, c.body) << c.request;
        // Content-Type is present exactly when a body is sent: rollback has it, the GETs do not.
        EXPECT_EQ(requests[0].has_header("Content-Type"), !c.body.empty()) << c.request;
        EXPECT_EQ(Json::parse(r.out), answer);
    }
}

// Each key-based run adds its own by-key GET before the real request, which is why four targets
// appear.
TEST_F(FlagsVersions, AKeyIsLookedUpFirst) {
    key_is("pay", kFlag);
    backend.on("GET", kFlagPath + "/versions", Reply::json(200, Json::array()));
    backend.on("POST", kFlagPath + "/versions/3/rollback", Reply::json(200, Json{{"version", 4}}));
    ASSERT_EQ(run({"versions", "pay"}).exit_code, 0);
    ASSERT_EQ(run({"rollback", "pay", "3"}).exit_code, 0);
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/pay", "GET " + kFlagPath + "/versions",
                                                   "GET " + kFeatures + "/by-key/pay",
                                                   "POST " + kFlagPath + "/versions/3/rollback"}));
}

TEST_F(FlagsVersions, AKeyWithoutATeamSendsNothing) {
    // With env(""), a key cannot be resolved, so all four subcommands fail with exit 2 and send
    // nothing.
    for (std::vector<std::string> args : {std::vector<std::string>{"versions", "pay"},
                                          std::vector<std::string>{"diff", "pay", "1"},
                                          std::vector<std::string>{"rollback", "pay", "1", "--yes"},
                                          std::vector<std::string>{"impact", "pay"}}) {
        RunResult r = run(args, env(""));
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(FlagsVersions, ErrorsPassThroughAndStopTheRequest) {
    backend.on("GET", kFeatures + "/by-key/gone", Reply::json(404, api_error("not_found", "no such flag")));
    // The failed lookup ends the command. The backend's message, code and HTTP status are shown,
    // the exit code is 5, and the rollback POST is never sent.
    RunResult unknown = run({"rollback", "gone", "1", "--yes"});
    EXPECT_EQ(unknown.exit_code, 5);
    EXPECT_EQ(unknown.err, "error: no such flag (code not_found, HTTP 404)\n");
    EXPECT_EQ(backend.request_count(), 1u);

    // Without --yes the backend decides; its refusal keeps its status.
    backend.on("POST", kFlagPath + "/versions/2/rollback",
               Reply::json(422, api_error("confirmation_required", "rollback archives the flag")));
    RunResult refused = run({"rollback", kFlag, "2"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "error: rollback archives the flag (code confirmation_required, HTTP 422)\n");
    EXPECT_EQ(last().body, "{}");

    // No diff route is scripted for version 99, so the backend's not_found gives exit 5.
    RunResult no_version = run({"diff", kFlag, "99"});
    EXPECT_EQ(no_version.exit_code, 5);
}

TEST_F(FlagsVersions, AnswersPrintAsRows) {
    // In text mode an array reply prints as rows containing each element's fields.
    backend.on("GET", kFlagPath + "/versions",
               Reply::json(200, Json::array({{{"version", 2}, {"author", "ann"}}, {{"version", 1}, {"author", "bo"}}})));
    backend.on("GET", kFlagPath + "/dependency-impact", Reply::json(200, Json{{"dependents", 0}, {"flag", "pay"}}));
    RunResult list = run({"versions", kFlag});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find("ann"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("bo"), std::string::npos) << list.out;
    // An object reply prints as sorted "key: value" lines.
    EXPECT_EQ(run({"impact", kFlag}).out, "dependents: 0\nflag: pay\n");
}

}  // namespace
}  // namespace kestrune::flags_test
