// `edge evaluate` and `edge evaluate-all` against a real evaluator: the
// values kestrune reports come from flagd's targeting rules and fractional
// splits (tests/node/README.md describes the fixture flags).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "support/node_ofrep.hpp"
#include "support/run_driver.hpp"

namespace kestrune {
namespace {

using test::NodeOfrepOptions;
using test::NodeOfrepServer;
using testing::RunResult;
using testing::TempHome;
using testing::run_kestrune;

Json parsed(const std::string& text) { return Json::parse(text, nullptr, false); }

class EdgeOnRealEvaluator : public ::testing::Test {
protected:
    void start(NodeOfrepOptions options = {}) {
        server_.emplace(std::move(options));
        ASSERT_TRUE(server_->started()) << server_->error();
    }
    void SetUp() override {
        KESTRUNE_REQUIRE_NODE_OFREP();
        start();
    }

    // The address comes from the environment, as a CI job would give it.
    EnvMap env(EnvMap extra = {}) const {
        EnvMap e = home.env();
        e["KESTRUNE_EDGE_URL"] = server_->url();
        e.insert(extra.begin(), extra.end());
        return e;
    }
    RunResult evaluate(const std::string& flag, const std::string& targeting_key, const std::string& context,
                       std::vector<std::string> more = {}, EnvMap extra = {}) const {
        std::vector<std::string> words{"edge", "evaluate", flag, "--targeting-key", targeting_key, "--context", context};
        words.insert(words.end(), more.begin(), more.end());
        return run_kestrune(words, env(std::move(extra)));
    }

    TempHome home;
    std::optional<NodeOfrepServer> server_;
};

TEST_F(EdgeOnRealEvaluator, TargetingRulesDecideTheValue) {
    struct Case {
        std::string flag;
        std::string context;
        Json value;
        std::string reason;
    } cases[] = {
        {"new-checkout", R"({"email": "ann@example.com"})", true, "TARGETING_MATCH"},
        {"new-checkout", R"({"email": "ann@example.org"})", false, "DEFAULT"},
        {"max-cart-items", R"({"plan": "pro"})", 50, "TARGETING_MATCH"},
        {"max-cart-items", R"({"plan": "free"})", 10, "DEFAULT"},
        {"theme", R"({"prefers": "dark"})", {{"background", "#101010"}, {"dense", true}}, "TARGETING_MATCH"},
        {"welcome-banner", "{}", "Welcome", "STATIC"},
        // The key needs percent-encoding to stay one segment.
        {"ops/kill switch", "{}", true, "STATIC"},
    };
    for (const Case& c : cases) {
        RunResult r = evaluate(c.flag, "user-1", c.context);
        ASSERT_EQ(r.exit_code, 0) << c.flag << ": " << r.err;
        Json answer = parsed(r.out);
        EXPECT_EQ(answer["key"], c.flag);
        EXPECT_EQ(answer["value"], c.value) << c.flag << " " << c.context;
        EXPECT_EQ(answer["reason"], c.reason) << c.flag << " " << c.context;
        EXPECT_EQ(answer["metadata"]["flagSetId"], "kestrune-tests");
    }
}

TEST_F(EdgeOnRealEvaluator, ExitCodeFollowsTheEvaluatedBoolean) {
    struct Case {
        std::string flag;
        std::string context;
        int exit_code;
        std::string err;
    } cases[] = {
        {"new-checkout", R"({"email": "ann@example.com"})", 0, ""},
        {"new-checkout", R"({"email": "bob@elsewhere.net"})", 10, ""},
        {"ops/kill switch", "{}", 0, ""},
        {"code-default", R"({"plan": "beta"})", 0, ""},
        // No rule matched and no default variant: the answer has no value.
        {"code-default", "{}", 2, "error: --exit-code needs a boolean flag; 'code-default' returned -\n"},
        {"welcome-banner", "{}", 2, "error: --exit-code needs a boolean flag; 'welcome-banner' returned Welcome\n"},
        {"max-cart-items", "{}", 2, "error: --exit-code needs a boolean flag; 'max-cart-items' returned 10\n"},
    };
    for (const Case& c : cases) {
        RunResult r = evaluate(c.flag, "user-1", c.context, {"--exit-code", "--output", "text"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.flag << " " << c.context << ": " << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.err.empty()) EXPECT_NE(r.out.find(c.flag), std::string::npos) << r.out;
        else EXPECT_EQ(r.out, "");
    }
}

TEST_F(EdgeOnRealEvaluator, FractionalSplitIsStablePerTargetingKey) {
    for (int round = 0; round < 2; ++round) {
        for (const auto& [key, variant] : {std::pair{"user-1", "treatment"}, std::pair{"user-2", "control"}}) {
            RunResult r = evaluate("checkout-experiment", key, "{}");
            ASSERT_EQ(r.exit_code, 0) << r.err;
            Json answer = parsed(r.out);
            EXPECT_EQ(answer["value"], variant) << key;
            EXPECT_EQ(answer["reason"], "TARGETING_MATCH") << key;
        }
    }
    // The split hashes the key kestrune sends, not one left in --context.
    RunResult r = evaluate("checkout-experiment", "user-2", R"({"targetingKey": "user-1"})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parsed(r.out)["value"], "control");
}

TEST_F(EdgeOnRealEvaluator, UnknownAndDisabledFlagsAreNotFound) {
    for (const char* flag : {"no-such-flag", "legacy-search"}) {
        RunResult r = evaluate(flag, "user-1", "{}", {"--json"});
        EXPECT_EQ(r.exit_code, 5) << flag;
        EXPECT_EQ(r.out, "");
        Json body = parsed(r.err);
        EXPECT_EQ(body["errorCode"], "FLAG_NOT_FOUND") << r.err;
        EXPECT_EQ(body["key"], flag);

        r = evaluate(flag, "user-1", "{}", {"--output", "text", "--exit-code"});
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_EQ(r.err, "error: Not Found (code unknown, HTTP 404)\n");
    }
    // A rule the evaluator cannot compile is the server's 400.
    RunResult r = evaluate("broken-rule", "user-1", "{}", {"--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(parsed(r.err)["errorCode"], "PARSE_ERROR") << r.err;
}

TEST_F(EdgeOnRealEvaluator, EvaluateAllListsEveryEnabledFlag) {
    RunResult r = run_kestrune({"edge", "evaluate-all", "--targeting-key", "user-1", "--context",
                                R"({"email": "ann@example.com", "plan": "enterprise"})"},
                               env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json flags = parsed(r.out);
    ASSERT_TRUE(flags.is_array()) << r.out;
    std::vector<std::string> keys;
    for (const Json& f : flags) keys.push_back(f["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"new-checkout", "welcome-banner", "max-cart-items", "theme",
                                              "checkout-experiment", "ops/kill switch", "code-default",
                                              "broken-rule"}));
    EXPECT_EQ(flags[0]["value"], true);
    EXPECT_EQ(flags[2]["value"], 50);
    EXPECT_EQ(flags[4]["value"], "treatment");
    EXPECT_FALSE(flags[6].contains("value"));
    EXPECT_EQ(flags[7]["errorCode"], "PARSE_ERROR");

    // The same evaluation one flag at a time agrees with the bulk answer.
    RunResult one = evaluate("checkout-experiment", "user-1", R"({"email": "ann@example.com", "plan": "enterprise"})");
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_EQ(parsed(one.out), flags[4]);

    RunResult table = run_kestrune({"edge", "evaluate-all", "--targeting-key", "user-2", "--output", "table"}, env());
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_NE(table.out.find("KEY"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("checkout-experiment"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("control"), std::string::npos) << table.out;
}

TEST_F(EdgeOnRealEvaluator, ContextReachesNestedRules) {
    // A flag set of the test's own: a rule on the targeting key and one on a
    // nested attribute.
    home.write("flags.json", R"({
      "flags": {
        "vip-only": {
          "state": "ENABLED",
          "variants": {"on": true, "off": false},
          "defaultVariant": "off",
          "targeting": {"if": [{"==": [{"var": "targetingKey"}, "vip-7"]}, "on", null]}
        },
        "tiered": {
          "state": "ENABLED",
          "variants": {"gold": "gold", "basic": "basic"},
          "defaultVariant": "basic",
          "targeting": {"if": [{"==": [{"var": "customer.tier"}, "gold"]}, "gold", null]}
        }
      }
    })");
    start(NodeOfrepOptions{(home.dir() / "flags.json").string(), ""});

    RunResult r = evaluate("vip-only", "vip-7", R"({"targetingKey": "someone-else"})", {"--exit-code"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = evaluate("vip-only", "vip-8", "{}", {"--exit-code"});
    EXPECT_EQ(r.exit_code, 10) << r.err;
    r = evaluate("tiered", "u", R"({"customer": {"tier": "gold", "since": 2020}})");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(parsed(r.out)["value"], "gold");
}

TEST_F(EdgeOnRealEvaluator, SdkKeyAuthentication) {
    start(NodeOfrepOptions{"", "sdk-secret"});
    home.write_credentials("[default]\nedge_key = sdk-secret\n[ci]\nedge_key = stale\n");
    std::filesystem::permissions(home.credentials_file(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    home.write_config("[profile ci]\ntimeout = 5\n[profile bare]\ntimeout = 5\n");
    struct Case {
        const char* name;
        EnvMap extra;
        int exit_code;
    } cases[] = {
        {"key from the credentials file", {}, 0},
        {"key from the environment", {{"KESTRUNE_PROFILE", "ci"}, {"KESTRUNE_EDGE_KEY", "sdk-secret"}}, 0},
        {"wrong key", {{"KESTRUNE_PROFILE", "ci"}}, 4},
        {"no key at all", {{"KESTRUNE_PROFILE", "bare"}}, 3},
        {"backend token is not an edge key", {{"KESTRUNE_PROFILE", "bare"}, {"KESTRUNE_TOKEN", "sdk-secret"}}, 3},
    };
    for (const Case& c : cases) {
        RunResult r = evaluate("welcome-banner", "u", "{}", {"--output", "text"}, c.extra);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        RunResult all = run_kestrune({"edge", "evaluate-all", "--targeting-key", "u"}, env(c.extra));
        EXPECT_EQ(all.exit_code, c.exit_code) << c.name << ": " << all.err;
    }
}

}  // namespace
}  // namespace kestrune
