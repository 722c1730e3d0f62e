// The real OFREP evaluator that the edge tests run kestrune against: these
// tests pin its answers with plain HTTP, so a later failure of an edge test
// points at kestrune rather than at the server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/node_ofrep.hpp"

using kestrune::test::NodeOfrepOptions;
using kestrune::test::NodeOfrepServer;
using nlohmann::json;

namespace {

struct Answer {
    int status = 0;
    json body;
    std::string etag;
};

Answer post(const NodeOfrepServer& server, const std::string& path, const std::string& body,
            const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", server.port());
    client.set_url_encode(false);  // paths here are already encoded, exactly as sent
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    auto result = client.Post(path, headers, body, "application/json");
    if (!result) {
        ADD_FAILURE() << "no answer for " << path << ": " << httplib::to_string(result.error());
        return {};
    }
    Answer answer;
    answer.status = result->status;
    answer.body = json::parse(result->body, nullptr, false);
    answer.etag = result->get_header_value("ETag");
    return answer;
}

std::string context_body(const json& context) { return json{{"context", context}}.dump(); }

Answer evaluate(const NodeOfrepServer& server, const std::string& encoded_key, const json& context) {
    return post(server, "/ofrep/v1/evaluate/flags/" + encoded_key, context_body(context));
}

class NodeOfrep : public ::testing::Test {
protected:
    void SetUp() override {
        KESTRUNE_REQUIRE_NODE_OFREP();
        server_.emplace();
        ASSERT_TRUE(server_->started()) << server_->error();
    }
    const NodeOfrepServer& server() const { return *server_; }

private:
    std::optional<NodeOfrepServer> server_;
};

TEST_F(NodeOfrep, EvaluatesTargetingRulesOfEveryType) {
    struct Case {
        const char* key;
        json context;
        json value;
        const char* reason;
        const char* variant;
    };
    const Case cases[] = {
        {"new-checkout", {{"targetingKey", "u1"}, {"email", "ann@example.com"}}, true, "TARGETING_MATCH", "on"},
        {"new-checkout", {{"targetingKey", "u1"}, {"email", "ann@example.org"}}, false, "DEFAULT", "off"},
        {"new-checkout", {{"targetingKey", "u1"}}, false, "DEFAULT", "off"},
        {"welcome-banner", {{"targetingKey", "u1"}}, "Welcome", "STATIC", "plain"},
        {"max-cart-items", {{"targetingKey", "u1"}, {"plan", "pro"}}, 50, "TARGETING_MATCH", "large"},
        {"max-cart-items", {{"targetingKey", "u1"}, {"plan", "free"}}, 10, "DEFAULT", "small"},
        {"theme", {{"targetingKey", "u1"}, {"prefers", "dark"}}, {{"background", "#101010"}, {"dense", true}},
         "TARGETING_MATCH", "dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " " << c.context.dump());
        Answer answer = evaluate(server(), c.key, c.context);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.body["key"], c.key);
        EXPECT_EQ(answer.body["value"], c.value);
        EXPECT_EQ(answer.body["reason"], c.reason);
        EXPECT_EQ(answer.body["variant"], c.variant);
        EXPECT_EQ(answer.body["metadata"]["flagSetId"], "kestrune-tests");
    }
    EXPECT_EQ(evaluate(server(), "new-checkout", {{"targetingKey", "u1"}}).body["metadata"]["owner"], "checkout-team");
}

TEST_F(NodeOfrep, FractionalSplitIsDeterministicPerTargetingKey) {
    std::set<std::string> seen;
    for (int i = 0; i < 40; ++i) {
        json context{{"targetingKey", "user-" + std::to_string(i)}};
        Answer first = evaluate(server(), "checkout-experiment", context);
        Answer again = evaluate(server(), "checkout-experiment", context);
        ASSERT_EQ(first.status, 200) << first.body;
        EXPECT_EQ(first.body["reason"], "TARGETING_MATCH");
        EXPECT_EQ(first.body["variant"], again.body["variant"]) << context;
        EXPECT_EQ(first.body["value"], first.body["variant"]);
        seen.insert(first.body["variant"].get<std::string>());
    }
    EXPECT_EQ(seen, (std::set<std::string>{"control", "treatment"}));
    // The bucket follows the targeting key alone, and the engine's hash is
    // stable: these pairs hold on every machine.
    EXPECT_EQ(evaluate(server(), "checkout-experiment", {{"targetingKey", "user-1"}}).body["value"], "treatment");
    EXPECT_EQ(evaluate(server(), "checkout-experiment", {{"targetingKey", "user-2"}}).body["value"], "control");
    EXPECT_EQ(evaluate(server(), "checkout-experiment", {{"targetingKey", "user-1"}, {"email", "x@example.com"}})
                  .body["value"],
              "treatment");
}

TEST_F(NodeOfrep, ErrorAnswers) {
    struct Case {
        const char* encoded_key;
        json context;
        int status;
        const char* key;
        const char* error_code;
    };
    const Case cases[] = {
        {"no-such-flag", {{"targetingKey", "u1"}}, 404, "no-such-flag", "FLAG_NOT_FOUND"},
        {"legacy-search", {{"targetingKey", "u1"}}, 404, "legacy-search", "FLAG_NOT_FOUND"},
        {"checkout-experiment", {{"email", "a@example.com"}}, 400, "checkout-experiment", "TARGETING_KEY_MISSING"},
        {"checkout-experiment", {{"targetingKey", ""}}, 400, "checkout-experiment", "TARGETING_KEY_MISSING"},
        {"broken-rule", {{"targetingKey", "u1"}}, 400, "broken-rule", "PARSE_ERROR"},
        {"new-checkout", json::array(), 400, "new-checkout", "INVALID_CONTEXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoded_key);
        Answer answer = evaluate(server(), c.encoded_key, c.context);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.body["key"], c.key);
        EXPECT_EQ(answer.body["errorCode"], c.error_code);
        EXPECT_TRUE(answer.body["errorDetails"].is_string());
        EXPECT_FALSE(answer.body.contains("value"));
    }
    Answer not_json = post(server(), "/ofrep/v1/evaluate/flags/new-checkout", "{");
    EXPECT_EQ(not_json.status, 400);
    EXPECT_EQ(not_json.body["errorCode"], "INVALID_CONTEXT");
}

TEST_F(NodeOfrep, FlagKeyIsOnePercentEncodedSegment) {
    Answer encoded = evaluate(server(), "ops%2Fkill%20switch", {{"targetingKey", "u1"}});
    EXPECT_EQ(encoded.status, 200) << encoded.body;
    EXPECT_EQ(encoded.body["key"], "ops/kill switch");
    EXPECT_EQ(encoded.body["value"], true);
    // A key split into two segments names no flag.
    EXPECT_EQ(evaluate(server(), "ops/kill%20switch", {{"targetingKey", "u1"}}).status, 404);
}

TEST_F(NodeOfrep, FlagWithoutDefaultVariantAnswersWithoutValue) {
    Answer unmatched = evaluate(server(), "code-default", {{"targetingKey", "u1"}});
    EXPECT_EQ(unmatched.status, 200);
    EXPECT_EQ(unmatched.body["reason"], "DEFAULT");
    EXPECT_FALSE(unmatched.body.contains("value"));
    EXPECT_FALSE(unmatched.body.contains("variant"));
    Answer matched = evaluate(server(), "code-default", {{"targetingKey", "u1"}, {"plan", "beta"}});
    EXPECT_EQ(matched.body["value"], true);
    EXPECT_EQ(matched.body["reason"], "TARGETING_MATCH");
}

TEST_F(NodeOfrep, BulkEvaluatesEveryEnabledFlag) {
    json context{{"targetingKey", "user-1"}, {"email", "ann@example.com"}, {"plan", "pro"}};
    Answer bulk = post(server(), "/ofrep/v1/evaluate/flags", context_body(context));
    ASSERT_EQ(bulk.status, 200) << bulk.body;
    ASSERT_TRUE(bulk.body["flags"].is_array()) << bulk.body;
    EXPECT_EQ(bulk.body["metadata"]["flagSetId"], "kestrune-tests");
    EXPECT_FALSE(bulk.etag.empty());

    std::vector<std::string> keys;
    for (const auto& flag : bulk.body["flags"]) {
        const std::string key = flag["key"];
        keys.push_back(key);
        // Each entry is the single-flag answer for the same context.
        const std::string encoded = key == "ops/kill switch" ? "ops%2Fkill%20switch" : key;
        EXPECT_EQ(flag, evaluate(server(), encoded, context).body) << key;
    }
    // In file order, the disabled flag left out, the broken one as an error entry.
    EXPECT_EQ(keys, (std::vector<std::string>{"new-checkout", "welcome-banner", "max-cart-items", "theme",
                                              "checkout-experiment", "ops/kill switch", "code-default",
                                              "broken-rule"}));
    EXPECT_EQ(bulk.body["flags"][0]["value"], true);
    EXPECT_EQ(bulk.body["flags"][2]["value"], 50);
    EXPECT_EQ(bulk.body["flags"][4]["value"], "treatment");
    EXPECT_EQ(bulk.body["flags"][7]["errorCode"], "PARSE_ERROR");

    // Without a targeting key the split cannot bucket, the rest still evaluates.
    Answer anonymous = post(server(), "/ofrep/v1/evaluate/flags", context_body({{"email", "ann@example.com"}}));
    ASSERT_EQ(anonymous.status, 200);
    EXPECT_EQ(anonymous.body["flags"][0]["value"], true);
    EXPECT_EQ(anonymous.body["flags"][4]["errorCode"], "TARGETING_KEY_MISSING");

    Answer bad = post(server(), "/ofrep/v1/evaluate/flags", R"({"context":"me"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body["errorCode"], "INVALID_CONTEXT");
}

TEST_F(NodeOfrep, BlankBodyIsAnEmptyContext) {
    Answer answer = post(server(), "/ofrep/v1/evaluate/flags/welcome-banner", "");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["value"], "Welcome");
}

TEST(NodeOfrepAuth, RequiresTheBearerKeyWhenGiven) {
    KESTRUNE_REQUIRE_NODE_OFREP();
    NodeOfrepServer server(NodeOfrepOptions{.flags_file = {}, .auth_token = "sdk-key-1"});
    ASSERT_TRUE(server.started()) << server.error();
    const std::string path = "/ofrep/v1/evaluate/flags/welcome-banner";
    const std::string body = context_body({{"targetingKey", "u1"}});
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {{}, 401},
        {{{"Authorization", "sdk-key-1"}}, 401},
        {{{"Authorization", "Bearer other"}}, 403},
        {{{"Authorization", "Bearer sdk-key-1"}}, 200},
    };
    for (const auto& c : cases) {
        Answer answer = post(server, path, body, c.headers);
        EXPECT_EQ(answer.status, c.status) << answer.body;
    }
    EXPECT_EQ(post(server, "/ofrep/v1/evaluate/flags", body, {{"Authorization", "Bearer sdk-key-1"}}).status, 200);
    EXPECT_EQ(post(server, "/ofrep/v1/evaluate/flags", body).status, 401);
}

TEST(NodeOfrepLifecycle, StopsAndReportsBadFlagFiles) {
    KESTRUNE_REQUIRE_NODE_OFREP();
    NodeOfrepServer server;
    ASSERT_TRUE(server.started()) << server.error();
    const int port = server.port();
    server.stop();
    EXPECT_FALSE(server.started());
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(1);
    EXPECT_FALSE(client.Post("/ofrep/v1/evaluate/flags", "{}", "application/json"));

    NodeOfrepServer missing(NodeOfrepOptions{.flags_file = "/nonexistent/flags.json", .auth_token = {}});
    EXPECT_FALSE(missing.started());
    EXPECT_NE(missing.error().find("gave no port"), std::string::npos) << missing.error();
}

}  // namespace
