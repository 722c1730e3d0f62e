// `edge evaluate` and `edge evaluate-all` against the scripted fake server:
// the exact requests, where the edge address and key come from, and what
// each kind of answer or failure turns into.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune {
namespace {

using testing::FakeBackend;
using testing::RecordedRequest;
using testing::Reply;
using testing::RunResult;
using testing::TempHome;
using testing::run_kestrune;

const std::string kFlagPath = "/ofrep/v1/evaluate/flags/new-checkout";
const std::string kAllPath = "/ofrep/v1/evaluate/flags";
const std::string kNoAddress =
    "error: edge address required: pass --edge-url, set KESTRUNE_EDGE_URL, or configure set edge_url\n";

class EdgeEvaluate : public ::testing::Test {
protected:
    TempHome home;
    FakeBackend edge;

    EnvMap env(std::initializer_list<std::pair<const std::string, std::string>> extra = {}) const {
        EnvMap e = home.env();
        for (const auto& [k, v] : extra) e[k] = v;
        return e;
    }
    // `edge --edge-url EDGE evaluate ...` with the fake server's address.
    std::vector<std::string> evaluate(std::vector<std::string> rest) const {
        std::vector<std::string> words{"edge", "--edge-url", edge.url(), "evaluate"};
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    }
    std::vector<std::string> evaluate_all(std::vector<std::string> rest) const {
        std::vector<std::string> words{"edge", "--edge-url", edge.url(), "evaluate-all"};
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    }
    // Written private, as the program writes it, so no warning is printed.
    void write_credentials(const std::string& text) const {
        home.write_credentials(text);
        std::filesystem::permissions(home.credentials_file(), std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_write);
    }
    RecordedRequest only_request() const {
        auto seen = edge.requests();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? RecordedRequest{} : seen.front();
    }
};

TEST_F(EdgeEvaluate, SendsOneOfrepPostWithTheContext) {
    edge.on("POST", kFlagPath, Reply::json(200, {{"key", "new-checkout"}, {"value", true}, {"reason", "STATIC"}}));
    write_credentials("[default]\ntoken = backend-secret\nedge_key = sdk-key-1\n");
    RunResult r = run_kestrune(evaluate({"new-checkout", "--targeting-key", "user-1", "--context",
                                         R"({"z": 1, "targetingKey": "old", "a": {"y": [1], "b": null}})"}),
                               env({{"KESTRUNE_TOKEN", "backend-token"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "{\n  \"key\": \"new-checkout\",\n  \"reason\": \"STATIC\",\n  \"value\": true\n}\n");

    RecordedRequest req = only_request();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, kFlagPath);
    // Keys in byte order at every level; the given targetingKey is replaced.
    EXPECT_EQ(req.body, R"({"context":{"a":{"b":null,"y":[1]},"targetingKey":"user-1","z":1}})");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.header("Accept"), "*/*");
    // The edge key, never the backend token.
    EXPECT_EQ(req.header("Authorization"), "Bearer sdk-key-1");
}

TEST_F(EdgeEvaluate, PathsUnderTheEdgeBase) {
    struct Case {
        std::string base_path;  // appended to the server's address
        std::string flag;
        std::string target;
    } cases[] = {
        {"", "new-checkout", kFlagPath},
        {"/", "new-checkout", kFlagPath},
        {"/edge/", "new-checkout", "/edge/ofrep/v1/evaluate/flags/new-checkout"},
        {"/edge///", "ops/kill switch", "/edge/ofrep/v1/evaluate/flags/ops%2Fkill%20switch"},
        {"", "a?b#c%d", "/ofrep/v1/evaluate/flags/a%3Fb%23c%25d"},
        {"", "caf\xc3\xa9", "/ofrep/v1/evaluate/flags/caf%C3%A9"},
    };
    for (const Case& c : cases) {
        FakeBackend server;
        server.on("POST", c.target.substr(0, c.target.find('?')), Reply::json(200, {{"value", 1}}));
        RunResult r = run_kestrune({"edge", "--edge-url", server.url(c.base_path), "evaluate", c.flag,
                                    "--targeting-key", "u"},
                                   env());
        EXPECT_EQ(r.exit_code, 0) << c.flag << ": " << r.err;
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u) << c.flag;
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].query, "");
    }
}

TEST_F(EdgeEvaluate, EvaluateAllPrintsTheFlagsOfTheAnswer) {
    struct Case {
        Json answer;
        std::string out;
    } cases[] = {
        {{{"flags", {{{"key", "a"}, {"value", true}}}}, {"metadata", {{"x", 1}}}},
         "[\n  {\n    \"key\": \"a\",\n    \"value\": true\n  }\n]\n"},
        {{{"flags", Json::array()}}, "[]\n"},
        // "flags" of any type is taken as it is; without it the whole answer.
        {{{"flags", {{"k", 1}}}}, "{\n  \"k\": 1\n}\n"},
        {{{"items", Json::array()}}, "{\n  \"items\": []\n}\n"},
        {Json::array({1, 2}), "[\n  1,\n  2\n]\n"},
    };
    for (const Case& c : cases) {
        FakeBackend server;
        server.on("POST", kAllPath, Reply::json(200, c.answer));
        RunResult r = run_kestrune({"edge", "--edge-url", server.url(), "evaluate-all", "--targeting-key", "user-7"},
                                   env({{"KESTRUNE_EDGE_KEY", "  k2  "}}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.answer.dump();
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, kAllPath);
        EXPECT_EQ(seen[0].body, R"({"context":{"targetingKey":"user-7"}})");
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer k2");
    }
}

TEST_F(EdgeEvaluate, TableAndTextFormats) {
    edge.on("POST", kFlagPath, Reply::json(200, {{"key", "new-checkout"}, {"value", false}}));
    edge.on("POST", kAllPath,
            Reply::json(200, {{"flags", {{{"key", "a"}, {"value", true}}, {{"key", "b"}, {"value", "x"}}}}}));
    RunResult one = run_kestrune(evaluate({"new-checkout", "--targeting-key", "u", "--output", "text"}), env());
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_NE(one.out.find("key"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("new-checkout"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find('{'), std::string::npos) << one.out;

    RunResult all = run_kestrune(evaluate_all({"--targeting-key", "u", "--output", "table"}), env());
    ASSERT_EQ(all.exit_code, 0) << all.err;
    EXPECT_NE(all.out.find("KEY"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("VALUE"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find('['), std::string::npos) << all.out;
}

TEST_F(EdgeEvaluate, ExitCodeForCi) {
    struct Case {
        Json answer;
        int exit_code;
        std::string err;  // empty: the answer is printed
    } cases[] = {
        {{{"key", "new-checkout"}, {"value", true}}, 0, ""},
        {{{"key", "new-checkout"}, {"value", false}}, 10, ""},
        {{{"value", "on"}}, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned on\n"},
        {{{"reason", "DEFAULT"}}, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned -\n"},
        {{{"value", nullptr}}, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned -\n"},
        {{{"value", 1}}, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned 1\n"},
        {{{"value", {"a", true}}}, 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned a, true\n"},
        {{{"value", {{"on", true}}}}, 2,
         "error: --exit-code needs a boolean flag; 'new-checkout' returned {\"on\":true}\n"},
        // Only an object answer has keys.
        {Json::array({{{"value", true}}}), 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned -\n"},
        {Json(true), 2, "error: --exit-code needs a boolean flag; 'new-checkout' returned -\n"},
    };
    for (const Case& c : cases) {
        FakeBackend server;
        server.on("POST", kFlagPath, Reply::json(200, c.answer));
        RunResult r = run_kestrune({"edge", "--edge-url", server.url(), "evaluate", "new-checkout", "--targeting-key",
                                    "u", "--exit-code", "--output", "text"},
                                   env());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.answer.dump() << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("new-checkout"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(EdgeEvaluate, WithoutExitCodeAnyValueIsPrinted) {
    edge.on("POST", kFlagPath, Reply::json(200, {{"value", false}}));
    RunResult r = run_kestrune(evaluate({"new-checkout", "--targeting-key", "u"}), env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"value\": false\n}\n");
}

// --- Where the address and key come from -----------------------------------

TEST_F(EdgeEvaluate, AddressAndKeySources) {
    FakeBackend other;  // a server that must never be asked
    edge.on("POST", kFlagPath, Reply::json(200, {{"value", true}}));
    struct Case {
        const char* name;
        std::string config;
        std::string credentials;
        EnvMap extra;
        bool pass_edge_url;
        std::optional<std::string> authorization;
    } cases[] = {
        {"option wins", "[default]\nedge_url = " + other.url() + "\n", "",
         {{"KESTRUNE_EDGE_URL", other.url()}}, true, std::nullopt},
        {"environment before profile", "[default]\nedge_url = " + other.url() + "\n", "[default]\nedge_key = from-file\n",
         {{"KESTRUNE_EDGE_URL", " " + edge.url() + " "}}, false, "Bearer from-file"},
        {"blank environment falls through", "[default]\nedge_url = " + edge.url() + "\n", "",
         {{"KESTRUNE_EDGE_URL", "   "}, {"KESTRUNE_EDGE_KEY", " \t"}}, false, std::nullopt},
        {"named profile", "[default]\nedge_url = " + other.url() + "\n[profile ci]\nedge_url = " + edge.url() + "\n",
         "[default]\nedge_key = wrong\n[ci]\nedge_key = ci-key\n", {{"KESTRUNE_PROFILE", "ci"}}, false, "Bearer ci-key"},
        {"environment key before file", "", "[default]\nedge_key = from-file\n", {{"KESTRUNE_EDGE_KEY", " env-key "}},
         true, "Bearer env-key"},
        {"blank file key is none", "", "[default]\nedge_key =\ntoken = backend\n", {}, true, std::nullopt},
        {"backend settings play no part", "[default]\nurl = " + other.url() + "\ntoken = t\n", "[default]\ntoken = t2\n",
         {{"KESTRUNE_URL", other.url()}, {"KESTRUNE_TOKEN", "t3"}}, true, std::nullopt},
    };
    std::size_t expected_requests = 0;
    for (const Case& c : cases) {
        home.write_config(c.config);
        write_credentials(c.credentials);
        EnvMap e = env();
        e.insert(c.extra.begin(), c.extra.end());
        std::vector<std::string> words{"edge"};
        if (c.pass_edge_url) words.insert(words.end(), {"--edge-url", edge.url()});
        words.insert(words.end(), {"evaluate", "new-checkout", "--targeting-key", "u", "--token", "flag-token"});
        RunResult r = run_kestrune(words, e);
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        auto seen = edge.requests();
        ASSERT_EQ(seen.size(), ++expected_requests) << c.name;
        EXPECT_EQ(seen.back().header("Authorization"), c.authorization) << c.name;
    }
    EXPECT_EQ(other.request_count(), 0u);
}

TEST_F(EdgeEvaluate, GlobalProfileOptionAfterTheSubcommand) {
    edge.on("POST", kFlagPath, Reply::json(200, {{"value", true}}));
    home.write_config("[profile stage]\nedge_url = " + edge.url() + "\n");
    write_credentials("[stage]\nedge_key = stage-key\n");
    RunResult r = run_kestrune({"edge", "evaluate", "new-checkout", "--targeting-key", "u", "--profile", "stage"}, env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(only_request().header("Authorization"), "Bearer stage-key");
}

// --- Failures before any request -------------------------------------------

TEST_F(EdgeEvaluate, LocalFailuresSendNothing) {
    struct Case {
        const char* name;
        std::string config;
        EnvMap extra;
        std::vector<std::string> words;
        int exit_code;
        std::string err;
    } cases[] = {
        {"no address", "", {}, {"edge", "evaluate", "f", "--targeting-key", "u"}, 2, kNoAddress},
        {"no address before a bad context", "", {},
         {"edge", "evaluate", "f", "--targeting-key", "u", "--context", "{"}, 2, kNoAddress},
        {"no address for evaluate-all", "[profile other]\nedge_url = " + edge.url() + "\n", {},
         {"edge", "evaluate-all", "--targeting-key", "u", "--context", "[]"}, 2, kNoAddress},
        {"empty profile address is an invalid url", "[default]\nedge_url =\n", {},
         {"edge", "evaluate", "f", "--targeting-key", "u"}, 2, "error: invalid url '': "},
        {"blank profile address too", "[default]\nedge_url = \"  \"\n", {{"KESTRUNE_EDGE_URL", " "}},
         {"edge", "evaluate-all", "--targeting-key", "u"}, 2, "error: invalid url '  ': "},
        {"option address not a url", "", {},
         {"edge", "--edge-url", "not a url", "evaluate", "f", "--targeting-key", "u"}, 2, "error: invalid url 'not a url': "},
        {"credentials hidden in the message", "", {},
         {"edge", "--edge-url", "http://user:pw@[::1", "evaluate", "f", "--targeting-key", "u"}, 2,
         "error: invalid url 'http://[::1': "},
        {"address without path segments", "", {},
         {"edge", "--edge-url", "mailto:edge@example.com", "evaluate", "f", "--targeting-key", "u"}, 2,
         "error: invalid url 'mailto:edge@example.com'\n"},
        {"missing profile", "", {{"KESTRUNE_EDGE_URL", edge.url()}},
         {"edge", "--profile", "ghost", "evaluate", "f", "--targeting-key", "u"}, 2,
         "error: profile 'ghost' not found: run kestrune configure --profile ghost\n"},
        {"invalid timeout", "", {{"KESTRUNE_TIMEOUT", "soon"}},
         {"edge", "--edge-url", edge.url(), "evaluate", "f", "--targeting-key", "u"}, 2,
         "error: invalid timeout 'soon': expected seconds\n"},
        {"context not JSON", "", {},
         {"edge", "--edge-url", edge.url(), "evaluate", "f", "--targeting-key", "u", "--context", "{"}, 2,
         "error: --context must be JSON: "},
        {"context with trailing text", "", {},
         {"edge", "--edge-url", edge.url(), "evaluate-all", "--targeting-key", "u", "--context", "{} x"}, 2,
         "error: --context must be JSON: "},
        {"empty context", "", {},
         {"edge", "--edge-url", edge.url(), "evaluate", "f", "--targeting-key", "u", "--context", ""}, 2,
         "error: --context must be JSON: "},
        {"flag key that is no path segment", "", {},
         {"edge", "--edge-url", edge.url(), "evaluate", "..", "--targeting-key", "u"}, 2, "error: invalid flag key '..'"},
        {"empty flag key", "", {},
         {"edge", "--edge-url", edge.url(), "evaluate", "", "--targeting-key", "u"}, 2, "error: invalid flag key ''"},
    };
    for (const Case& c : cases) {
        home.write_config(c.config);
        EnvMap e = env({{"KESTRUNE_OUTPUT", "text"}});
        e.insert(c.extra.begin(), c.extra.end());
        RunResult r = run_kestrune(c.words, e);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
    for (const char* context : {"[]", "\"text\"", "12", "true", "false", "null", " [ {} ] "}) {
        RunResult r = run_kestrune(evaluate({"f", "--targeting-key", "u", "--context", context, "--output", "text"}), env());
        EXPECT_EQ(r.exit_code, 2) << context;
        EXPECT_EQ(r.err, "error: --context must be a JSON object\n") << context;
        r = run_kestrune(evaluate_all({"--targeting-key", "u", "--context", context, "--output", "text"}), env());
        EXPECT_EQ(r.err, "error: --context must be a JSON object\n") << context;
    }
    EXPECT_EQ(edge.request_count(), 0u);
}

TEST_F(EdgeEvaluate, ContextErrorCarriesTheParserText) {
    RunResult r = run_kestrune(evaluate({"f", "--targeting-key", "u", "--context", "{\"a\": }"}), env());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("at line 1 column"), std::string::npos) << r.err;
    EXPECT_EQ(edge.request_count(), 0u);
}

// --- Answers that are failures ---------------------------------------------

TEST_F(EdgeEvaluate, ErrorAnswersExitByStatus) {
    struct Case {
        Reply reply;
        int exit_code;
        std::string err;
    } cases[] = {
        {Reply::json(401, {{"errorDetails", "missing key"}}), 3, "error: Unauthorized (code unknown, HTTP 401)\n"},
        {Reply::json(403, {{"code", "forbidden"}, {"message", "wrong key"}}), 4,
         "error: wrong key (code forbidden, HTTP 403)\n"},
        {Reply::json(404, {{"key", "new-checkout"}, {"errorCode", "FLAG_NOT_FOUND"}}), 5,
         "error: Not Found (code unknown, HTTP 404)\n"},
        {Reply::json(409, {{"error", "conflict"}}), 6, "error: Conflict (code conflict, HTTP 409)\n"},
        {Reply::json(400, {{"errorCode", "INVALID_CONTEXT"}}), 1, "error: Bad Request (code unknown, HTTP 400)\n"},
        {Reply::text(502, "<html><body>Bad gateway</body></html>", "text/html"), 7,
         "error: <html><body>Bad gateway</body></html> (code unknown, HTTP 502)\n"},
        {Reply::empty(503), 7, "error: Service Unavailable (code unknown, HTTP 503)\n"},
        {Reply::json(418, Json::array()), 1, "error: I'm a teapot (code unknown, HTTP 418)\n"},
    };
    for (const Case& c : cases) {
        FakeBackend server;
        server.on("POST", kFlagPath, c.reply);
        server.on("POST", kAllPath, c.reply);
        for (bool all : {false, true}) {
            std::vector<std::string> words{"edge", "--edge-url", server.url()};
            if (all) words.insert(words.end(), {"evaluate-all", "--targeting-key", "u", "--output", "text"});
            else words.insert(words.end(), {"evaluate", "new-checkout", "--targeting-key", "u", "--exit-code", "--output", "text"});
            RunResult r = run_kestrune(words, env());
            EXPECT_EQ(r.exit_code, c.exit_code) << c.reply.status;
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(EdgeEvaluate, JsonErrorDocumentIsTheAnswerBody) {
    edge.on("POST", kFlagPath,
            Reply::json(404, {{"key", "nope"}, {"errorCode", "FLAG_NOT_FOUND"}, {"errorDetails", "flag not found"}}));
    RunResult r = run_kestrune(evaluate({"new-checkout", "--targeting-key", "u", "--json"}), env());
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, "{\n  \"errorCode\": \"FLAG_NOT_FOUND\",\n  \"errorDetails\": \"flag not found\",\n  \"key\": \"nope\"\n}\n");
}

TEST_F(EdgeEvaluate, OddSuccessAnswers) {
    struct Case {
        Reply reply;
        std::string out;
    } cases[] = {
        // A page of HTML where JSON was expected is shown, cut to 200 characters.
        {Reply::text(200, "<html>" + std::string(300, 'x') + "</html>", "text/html"),
         "{\n  \"message\": \"<html>" + std::string(194, 'x') + "\"\n}\n"},
        {Reply::empty(200), "{}\n"},
        {Reply::text(200, "  \n", "application/json"), "{}\n"},
        {Reply::json(200, "just a string"), "\"just a string\"\n"},
    };
    for (const Case& c : cases) {
        FakeBackend server;
        server.on("POST", kFlagPath, c.reply);
        RunResult r = run_kestrune({"edge", "--edge-url", server.url(), "evaluate", "new-checkout", "--targeting-key", "u"},
                                   env());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    // The same HTML under --exit-code has no boolean value.
    edge.on("POST", kFlagPath, Reply::text(200, "<html>ok</html>", "text/html"));
    RunResult r = run_kestrune(evaluate({"new-checkout", "--targeting-key", "u", "--exit-code", "--output", "text"}), env());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: --exit-code needs a boolean flag; 'new-checkout' returned -\n");
}

TEST_F(EdgeEvaluate, TransportFailuresAreNetworkErrors) {
    int closed_port = 0;
    {
        FakeBackend gone;
        closed_port = gone.port();
    }
    RunResult r = run_kestrune({"edge", "--edge-url", "http://127.0.0.1:" + std::to_string(closed_port), "evaluate",
                                "f", "--targeting-key", "u"},
                               env());
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_NE(r.err.find("\"message\": \"cannot connect: "), std::string::npos) << r.err;

    // Neither the address's user-info nor a key a header cannot carry is shown.
    const std::string closed_url = "http://edge-user:edge-pw@127.0.0.1:" + std::to_string(closed_port);
    r = run_kestrune({"edge", "--edge-url", closed_url, "evaluate", "f", "--targeting-key", "u"}, env());
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.err.find("edge-pw"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("edge-user"), std::string::npos) << r.err;
    r = run_kestrune(evaluate({"f", "--targeting-key", "u"}), env({{"KESTRUNE_EDGE_KEY", "secret-1\nInjected: x"}}));
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.err.find("secret-1"), std::string::npos) << r.err;
    EXPECT_EQ(edge.request_count(), 0u);

    Reply closed = Reply::empty(200);
    closed.close_without_answer = true;
    edge.on("POST", kAllPath, closed);
    r = run_kestrune(evaluate_all({"--targeting-key", "u"}), env());
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(EdgeEvaluate, UsesTheProfileTimeout) {
    Reply slow = Reply::json(200, {{"value", true}});
    slow.delay = std::chrono::milliseconds(3000);
    edge.on("POST", kFlagPath, slow);
    home.write_config("[default]\ntimeout = 1\n");
    auto started = std::chrono::steady_clock::now();
    RunResult r = run_kestrune(evaluate({"new-checkout", "--targeting-key", "u"}), env());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_NE(r.err.find("\"message\": \"request timed out: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrune
