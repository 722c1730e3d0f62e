// `jira`: the one request of each subcommand, its body (none, {} or the
// user's DATA), and the checks made before connecting.
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// Adds nothing to CommandTest. The tests below use its home, backend, env, run and seen members.
class Jira : public CommandTest {};

TEST_F(Jira, EachSubcommandSendsItsRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string path;
        std::string body;  // "" for none
    };
    const std::string base = "/api/v1/jira-integrations/int-1";
    // Subcommands that post or put without --data send "{}". The GETs and the --delete form send
    // no body at all.
    std::vector<Case> cases = {
        {{"rules", "int-1"}, "GET", base + "/rules", ""},
        {{"set-rules", "int-1", "--data", "{\"todo\": \"OFF\", \"done\": \"ON\"}"},
         "PUT", base + "/rules", "{\"done\":\"ON\",\"todo\":\"OFF\"}"},
        {{"rotate-secret", "int-1"}, "POST", base + "/rotate-secret", "{}"},
        {{"webhook-secret", "int-1"}, "POST", base + "/native-webhook-secret", "{}"},
        {{"webhook-secret", "int-1", "--delete"}, "DELETE", base + "/native-webhook-secret", ""},
        {{"writeback", "int-1", "--data", "[true]"}, "PUT", base + "/writeback", "[true]"},
        {{"writeback-test", "int-1"}, "POST", base + "/writeback/test", "{}"},
        {{"writeback-resume", "int-1"}, "POST", base + "/writeback/resume", "{}"},
        {{"events", "int-1"}, "GET", base + "/events", ""},
        {{"jobs", "int-1"}, "GET", base + "/outbound-jobs", ""},
        {{"retry", "int-1", "job-9"}, "POST", base + "/outbound-jobs/job-9/retry", "{}"},
    };
    for (const auto& c : cases) {
        // Each case gets its own backend, so requests() holds only this case's traffic and the
        // size check of 1 stays meaningful.
        FakeBackend fresh;
        // Every route gives the same answer, so one output check fits all cases. The default
        // output pretty-prints it with two-space indentation.
        fresh.on(c.method, c.path, Reply::json(200, {{"secret", "s3"}}));
        EnvMap e = home.env();
        // Points the run at this case's backend rather than the fixture's.
        e["KESTRUNE_URL"] = fresh.url("/api/v1");
        e["KESTRUNE_TOKEN"] = "tok";
        std::vector<std::string> args{"jira"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = testing::run_kestrune(args, e);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "{\n  \"secret\": \"s3\"\n}\n") << c.args[0];
        auto requests = fresh.requests();
        ASSERT_EQ(requests.size(), 1u) << c.args[0];
        EXPECT_EQ(requests[0].method + " " + requests[0].target, c.method + " " + c.path);
        EXPECT_EQ(requests[0].body, c.body) << c.args[0];
        // Content-Type goes with a body and only with a body. "{}" counts as a body, so the POSTs
        // carry the header while the GETs and the DELETE do not.
        EXPECT_EQ(requests[0].has_header("Content-Type"), !c.body.empty()) << c.args[0];
    }
}

TEST_F(Jira, IdsStayOneSegmentEach) {
    // Ids are percent-encoded into the path: "a/b" becomes a%2Fb and "j?1" becomes j%3F1. Neither
    // id can add a segment or start a query string.
    backend.on("POST", "/api/v1/jira-integrations/a%2Fb/outbound-jobs/j%3F1/retry", Reply::json(200, Json::object()));
    auto r = run({"jira", "retry", "a/b", "j?1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{"POST /api/v1/jira-integrations/a%2Fb/outbound-jobs/j%3F1/retry"});
}

TEST_F(Jira, RulesFromStandardInput) {
    backend.on("PUT", "/api/v1/jira-integrations/i/rules", Reply::json(200, Json::object()));
    // "-" makes --data read standard input, given here as the third argument. The body arrives
    // compacted.
    auto r = testing::run_kestrune({"jira", "set-rules", "i", "--data", "-"}, env(), "[{\"status\": \"Done\"}]");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(backend.request_count(), 1u);
    EXPECT_EQ(backend.requests()[0].body, "[{\"status\":\"Done\"}]");
}

TEST_F(Jira, LocalChecksComeBeforeTheConnection) {
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        std::string err_start;
    };
    // Each case must fail with exit 2 and a message that starts with err_start. A missing file,
    // bad JSON, ".." and an empty id are all refused locally.
    std::vector<Case> cases = {
        {{"set-rules", "i", "--data", "-"}, "{not json", "error: --data is not valid JSON: "},
        {{"writeback", "i", "--data", "@nowhere/w.json"}, "", "error: cannot read --data file nowhere/w.json: "},
        {{"rules", ".."}, "", "error: invalid integration id '..'"},
        {{"retry", "i", ".."}, "", "error: invalid job id '..'"},
        {{"retry", "", "j"}, "", "error: invalid integration id ''"},
    };
    // There is no KESTRUNE_TOKEN, and text output keeps errors as plain "error: ..." lines. The
    // zero request count at the end shows that none of these cases reached the backend.
    EnvMap no_token = home.env();
    no_token["KESTRUNE_URL"] = backend.url("/api/v1");
    no_token["KESTRUNE_OUTPUT"] = "text";
    for (const auto& c : cases) {
        std::vector<std::string> args{"jira"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = testing::run_kestrune(args, no_token, c.stdin_text);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.args[0] << ": " << r.err;
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(Jira, GrammarAndErrors) {
    // A bare `jira` prints its description and usage to standard error and exits 2.
    auto bare = run({"jira"});
    EXPECT_EQ(bare.exit_code, 2);
    EXPECT_NE(bare.err.find("Jira integrations"), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("Usage: kestrune jira [OPTIONS] <COMMAND>"), std::string::npos) << bare.err;
    // A missing positional id, and writeback without --data, are refused by the parser with exit 2
    // before any request.
    EXPECT_EQ(run({"jira", "rules"}).exit_code, 2);
    EXPECT_EQ(run({"jira", "retry", "i"}).exit_code, 2);
    EXPECT_EQ(run({"jira", "writeback", "i"}).exit_code, 2);
    EXPECT_EQ(backend.request_count(), 0u);

    backend.on("POST", "/api/v1/jira-integrations/i/writeback/test",
               Reply::json(409, {{"code", "paused"}, {"message", "write-back is paused"}}));
    auto conflict = run({"jira", "writeback-test", "i", "--output", "text"});
    // HTTP 409 maps to exit 6. The message combines the server's message, its code and the status.
    EXPECT_EQ(conflict.exit_code, 6);
    EXPECT_EQ(conflict.err, "error: write-back is paused (code paused, HTTP 409)\n");
}

}  // namespace
}  // namespace kestrune::command_test
