/*
 * Runs the evaluate command against the fixture's recording backend and checks the request body,
 * the printed answer, the exit code and the error text. Each test registers replies with
 * backend.on, calls run with arguments, extra environment and a token, then reads
 * backend.requests, request_count or seen to see what was sent. Routes not registered are never
 * expected to be hit. Several tests loop over case tables, so each row is reported by its name or
 * input on failure.
 */
#include <string>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

class Evaluate : public CommandTest {
protected:
    // Team and environment given as ids, so the evaluation is the only request.
    RunResult evaluate(std::vector<std::string> extra, const std::string& output = "json") {
        // Passing ids avoids the team and environment lookups, so a test's backend sees only the
        // evaluate request.
        std::vector<std::string> args{"evaluate", "--flag", "new-checkout", "--targeting-key", "user-1",
                                      "--team",   kShopId,  "--env",        kProdId,         "--output", output};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

TEST_F(Evaluate, SendsTheBodyAndShowsTheAnswer) {
    backend.on("POST", "/api/v1/evaluate", Reply::json(200, {{"value", true}, {"reason", "TARGETING_MATCH"}}));
    auto r = evaluate({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"reason\": \"TARGETING_MATCH\",\n  \"value\": true\n}\n");
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v1/evaluate");
    // The request body has alphabetically ordered keys and an empty context object when --context
    // is not given.
    EXPECT_EQ(requests[0].body, std::string("{\"context\":{},\"environmentId\":\"") + kProdId +
                                    "\",\"featureKey\":\"new-checkout\",\"targetingKey\":\"user-1\",\"teamId\":\"" +
                                    kShopId + "\"}");

    auto text = evaluate({}, "text");
    // Text output prints one "key: value" line per field, ordered by key.
    EXPECT_EQ(text.out, "reason: TARGETING_MATCH\nvalue: true\n");
}

TEST_F(Evaluate, ContextAliasAndKeyAsTyped) {
    backend.on("POST", "/api/v1/evaluate", Reply::json(200, {{"value", "blue"}}));
    std::string uuid_like = "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
    // --feature-key stands in for --flag; the brace-wrapped key and the spaced targeting key must
    // be sent unchanged.
    auto r = run({"evaluate", "--feature-key", uuid_like, "--targeting-key", " u ", "--team", kShopId, "--env",
                  kProdId, "--context", "{\"plan\": \"pro\", \"seats\": [1, 2]}"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Json body = backend.requests().at(0).json();
    EXPECT_EQ(body["featureKey"], uuid_like);
    EXPECT_EQ(body["targetingKey"], " u ");
    EXPECT_EQ(body["context"], Json({{"plan", "pro"}, {"seats", {1, 2}}}));
    // One request means the key was not resolved through a flag lookup before evaluation.
    EXPECT_EQ(backend.request_count(), 1u);  // no flag lookup
}

TEST_F(Evaluate, ResolvesTeamThenEnvironmentByName) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", std::string("/api/v1/teams/") + kOpsId + "/environments",
               Reply::json(200, {{"items", {{{"id", kProdId}, {"name", "Production"}, {"active", true}}}},
                                 {"meta", {{"total", 1}}}}));
    backend.on("POST", "/api/v1/evaluate", Reply::json(200, {{"value", false}}));
    // Names come from the environment, and "production" matches "Production", so the environment
    // name is matched without regard to case.
    auto r = run({"evaluate", "--flag", "k", "--targeting-key", "u"},
                 {{"KESTRUNE_TEAM", "ops"}, {"KESTRUNE_ENVIRONMENT", "production"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto lines = seen();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET /api/v1/teams");
    // starts_with because the environments request may carry a query string.
    EXPECT_TRUE(lines[1].starts_with(std::string("GET /api/v1/teams/") + kOpsId + "/environments")) << lines[1];
    Json body = backend.requests()[2].json();
    EXPECT_EQ(body["teamId"], kOpsId);
    EXPECT_EQ(body["environmentId"], kProdId);
}

TEST_F(Evaluate, ExitCodeFollowsABooleanValue) {
    struct Case {
        std::string name;
        Json answer;
        bool exit_code_flag;
        int exit_code;
        std::string err;
    };
    // With --exit-code, true exits 0, false exits 10 and any non-boolean exits 2; the message
    // shows strings raw, arrays joined by ", ", and "-" when the value is missing, null or the
    // answer is not an object.
    std::vector<Case> cases = {
        {"true", {{"value", true}}, true, 0, ""},
        {"false", {{"value", false}}, true, 10, ""},
        {"false without the flag", {{"value", false}}, false, 0, ""},
        {"string", {{"value", "on"}}, true, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned on\n"},
        {"missing", {{"reason", "x"}}, true, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned -\n"},
        {"null", {{"value", nullptr}}, true, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned -\n"},
        {"number", {{"value", 1}}, true, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned 1\n"},
        {"array", {{"value", {"a", "b"}}}, true, 2,
         "error: --exit-code needs a boolean flag; 'new-checkout' returned a, b\n"},
        {"not an object", Json::array({true}), true, 2,
         "error: --exit-code needs a boolean flag; 'new-checkout' returned -\n"},
    };
    for (const auto& c : cases) {
        backend.on("POST", "/api/v1/evaluate", Reply::json(200, c.answer));
        std::vector<std::string> extra;
        if (c.exit_code_flag) extra.push_back("--exit-code");
        auto r = evaluate(extra, "text");
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // The answer is printed on success only.
        EXPECT_EQ(r.out.empty(), c.exit_code == 2) << c.name << ": " << r.out;
    }
}

TEST_F(Evaluate, BadContextFailsBeforeAnyConnection) {
    struct Case {
        std::string context;
        std::string err_start;
    };
    std::vector<Case> cases = {
        {"[1, 2]", "error: --context must be a JSON object\n"},
        {"\"text\"", "error: --context must be a JSON object\n"},
        {"null", "error: --context must be a JSON object\n"},
        {"{\"plan\": ", "error: --context must be JSON: "},
        {"plan=pro", "error: --context must be JSON: "},
        {"", "error: --context must be JSON: "},
    };
    for (const auto& c : cases) {
        // No credentials either: the context check comes first.
        auto r = run({"evaluate", "--flag", "k", "--targeting-key", "u", "--context", c.context, "--output", "text"},
                     {}, "");
        EXPECT_EQ(r.exit_code, 2) << c.context;
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.context << ": " << r.err;
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(Evaluate, SetUpAndAnswerErrors) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string token;
        int exit_code;
        std::string err;
    };
    backend.on("POST", "/api/v1/evaluate", Reply::json(404, {{"code", "not_found"}, {"message", "no such flag"}}));
    // Rows follow the order of checks: team, then environment, then credentials, then the request;
    // exit codes 2, 2, 3 and 5 tell these stages apart, and a server error shows its message, code
    // and HTTP status.
    std::vector<Case> cases = {
        {"team before environment", {}, "tok", 2,
         "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n"},
        {"no environment", {"--team", kShopId}, "tok", 2,
         "error: environment required: pass --env or set KESTRUNE_ENVIRONMENT\n"},
        {"no credentials", {"--team", kShopId, "--env", kProdId}, "", 3,
         "error: no credentials for profile default: run kestrune configure or kestrune login\n"},
        {"error answer", {"--team", kShopId, "--env", kProdId}, "tok", 5,
         "error: no such flag (code not_found, HTTP 404)\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"evaluate", "--flag", "k", "--targeting-key", "u", "--output", "text"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args, {}, c.token);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

}  // namespace
}  // namespace kestrune::command_test
