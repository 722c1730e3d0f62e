// `canary` and `criteria`, the two commands on a rollout stage, against the
// scripted backend: the one request of each subcommand and the checks made
// before connecting. They share every table here.
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// One expected request: the method, the exact target with its escaping, and the body as sent.
struct StageCase {
    std::vector<std::string> args;
    std::string method;
    std::string target;
    std::string body;  // "" for none
};

class StageCommands : public CommandTest {};

// Each case runs with only a URL and a token, so these commands need no team. Ids are
// percent-encoded as one path segment ("g 7", "a/b"). An analyze without --data sends "{}", and
// --data JSON is re-serialized compactly with sorted keys, so {"window","a"} goes out as
// {"a","window"}.
TEST_F(StageCommands, SendOneRequestWithoutAnyTeam) {
    std::vector<StageCase> cases = {
        {{"canary", "gates", "st-1"}, "GET", "/api/v1/stages/st-1/canary-gates", ""},
        {{"canary", "set", "st-1", "--data", "[{\"metric\":\"errors\"}]"},
         "PUT", "/api/v1/stages/st-1/canary-gates", "[{\"metric\":\"errors\"}]"},
        {{"canary", "analyze", "g 7"}, "POST", "/api/v1/canary-gates/g%207/analyze", "{}"},
        {{"canary", "analyze", "g-7", "--data", "{\"window\": \"1h\", \"a\": 1}"},
         "POST", "/api/v1/canary-gates/g-7/analyze", "{\"a\":1,\"window\":\"1h\"}"},
        {{"criteria", "get", "a/b"}, "GET", "/api/v1/stages/a%2Fb/criteria", ""},
        {{"criteria", "set", "st-2", "--data", "{}"}, "PUT", "/api/v1/stages/st-2/criteria", "{}"},
        {{"criteria", "variants", "cr-3", "--data", "null"},
         "PUT", "/api/v1/criteria/cr-3/variant-allocations", "null"},
    };
    for (const auto& c : cases) {
        // A fresh backend per case keeps the request list to the one case.
        FakeBackend fresh;
        // The route is registered by path alone, so the target is cut before any '?'.
        std::string path = c.target.substr(0, c.target.find('?'));
        fresh.on(c.method, path, Reply::json(200, {{"ok", true}}));
        EnvMap e = home.env();
        e["KESTRUNE_URL"] = fresh.url("/api/v1");
        e["KESTRUNE_TOKEN"] = "tok";
        auto r = testing::run_kestrune(c.args, e);
        EXPECT_EQ(r.exit_code, 0) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n") << c.args[1];
        auto requests = fresh.requests();
        ASSERT_EQ(requests.size(), 1u) << c.args[1];
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(requests[0].body, c.body) << c.args[1];
        // Content-Type is expected exactly when a body is sent.
        EXPECT_EQ(requests[0].has_header("Content-Type"), !c.body.empty()) << c.args[1];
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    }
}

// "--data -" reads the body from standard input. The spacing and trailing newline disappear
// because the JSON is re-serialized.
TEST_F(StageCommands, DataComesFromStandardInput) {
    backend.on("PUT", "/api/v1/stages/st-1/criteria", Reply::json(200, Json::object()));
    auto r = testing::run_kestrune({"criteria", "set", "st-1", "--data", "-"}, env(), "{\"rules\": [1]}\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(backend.request_count(), 1u);
    EXPECT_EQ(backend.requests()[0].body, "{\"rules\":[1]}");
}

// Bad input is found before the connection: no credentials are needed to see
// these errors, and no request is sent.
TEST_F(StageCommands, LocalChecksComeBeforeTheConnection) {
    struct Case {
        std::vector<std::string> args;
        std::string err_start;
    };
    // --data problems fail first: a missing @ file and invalid JSON. Then ids that are empty, "."
    // or "..", or that contain a newline are refused.
    std::vector<Case> cases = {
        {{"canary", "set", "st", "--data", "@missing.json"}, "error: cannot read --data file missing.json: "},
        {{"canary", "analyze", "g", "--data", "@missing.json"}, "error: cannot read --data file missing.json: "},
        {{"criteria", "set", "st", "--data", "@missing.json"}, "error: cannot read --data file missing.json: "},
        {{"criteria", "variants", "cr", "--data", "@missing.json"}, "error: cannot read --data file missing.json: "},
        {{"criteria", "variants", "cr", "--data", "{\"a\":"}, "error: --data is not valid JSON: "},
        {{"canary", "gates", ".."}, "error: invalid stage id '..'"},
        {{"canary", "analyze", "."}, "error: invalid gate id '.'"},
        {{"criteria", "get", ""}, "error: invalid stage id ''"},
        {{"criteria", "variants", "a\nb", "--data", "{}"}, "error: invalid criterion id "},
    };
    for (const auto& c : cases) {
        // An empty standard input is passed so no case can wait on input.
        auto r = run(c.args, {{"KESTRUNE_OUTPUT", "text"}}, "");
        EXPECT_EQ(r.exit_code, 2) << c.args[1];
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.args[1] << ": " << r.err;
    }
    EXPECT_EQ(backend.request_count(), 0u);

    // With valid input the missing credentials are what stops it.
    auto no_credentials = run({"canary", "gates", "st"}, {}, "");
    // Missing credentials exit 3, apart from the usage errors' exit 2.
    EXPECT_EQ(no_credentials.exit_code, 3) << no_credentials.err;
}

// The server's message, its code and the HTTP status are joined in one line, and a 404 maps to
// exit 5.
TEST_F(StageCommands, BackendErrorsPassThrough) {
    backend.on("GET", "/api/v1/stages/st-9/canary-gates",
               Reply::json(404, {{"code", "not_found"}, {"message", "stage not found"}}));
    auto r = run({"canary", "gates", "st-9", "--output", "text"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, "error: stage not found (code not_found, HTTP 404)\n");
}

// A replacement is a write: a redirect must not turn it into a read, nor
// carry the body or the token to another origin.
TEST_F(StageCommands, WritesAreNotRedirectedAway) {
    // A second backend stands in for another origin and must receive nothing.
    FakeBackend other;
    other.on("PUT", "/elsewhere", Reply::json(200, Json::object()));
    other.on("GET", "/elsewhere", Reply::json(200, Json::object()));
    // A 307 would keep the method and body, so following it would send the body and token to the
    // other origin.
    backend.on("PUT", "/api/v1/stages/st/criteria",
               Reply::empty(307).with_header("Location", other.url("/elsewhere")));
    auto cross = run({"criteria", "set", "st", "--data", "{}"});
    EXPECT_NE(cross.exit_code, 0);
    EXPECT_EQ(other.request_count(), 0u);

    // A 301 within the same origin is not followed either: the PUT fails with exit 1. The count of
    // two covers the two PUTs themselves.
    backend.on("PUT", "/api/v1/stages/st/canary-gates", Reply::empty(301).with_header("Location", "/api/v1/moved"));
    auto moved = run({"canary", "set", "st", "--data", "{}"});
    EXPECT_EQ(moved.exit_code, 1);
    EXPECT_EQ(backend.request_count(), 2u);  // neither redirect was followed
}

// A family with no subcommand prints its usage to standard error and exits 2, as does a set
// without its required --data.
TEST_F(StageCommands, BareFamilyShowsHelpAsUsageError) {
    for (std::string family : {"canary", "criteria", "freeze"}) {
        auto r = run({family});
        EXPECT_EQ(r.exit_code, 2) << family;
        EXPECT_NE(r.err.find("Usage: kestrune " + family + " [OPTIONS] <COMMAND>"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    auto missing = run({"canary", "set", "st"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_NE(missing.err.find("--data <DATA>"), std::string::npos) << missing.err;
    EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::command_test
