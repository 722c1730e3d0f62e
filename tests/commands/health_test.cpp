/*
 * Checks the health command against the scripted backend. Its one GET answer is shown as key/value
 * in JSON, text and table output alike. The request carries no Authorization header, even with
 * --token and a profile whose session has no cache. Error replies, unknown profiles, invalid URLs
 * and unreachable hosts each map to a fixed exit code, and on failure nothing is printed to
 * stdout.
 */
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

class Health : public CommandTest {};

TEST_F(Health, ShowsTheAnswerAsKeyValueInEveryFormat) {
    backend.on("GET", "/api/v1/health", Reply::json(200, {{"status", "ok"}, {"db", "up"}}));
    auto json = run({"health", "--output", "json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    // JSON output lists the keys sorted, "db" before "status", even though the reply was built in
    // the other order.
    EXPECT_EQ(json.out, "{\n  \"db\": \"up\",\n  \"status\": \"ok\"\n}\n");
    EXPECT_EQ(json.err, "");

    auto text = run({"health", "--output", "text"});
    EXPECT_EQ(text.out, "db: up\nstatus: ok\n");

    auto table = run({"health", "--output", "table"});
    EXPECT_EQ(table.exit_code, 0);
    // The table has KEY and VALUE headers, with one row per field.
    for (const char* cell : {"KEY", "VALUE", "db", "up", "status", "ok"})
        EXPECT_NE(table.out.find(cell), std::string::npos) << cell << "\n" << table.out;
    // Rows follow key order, so "db" comes before "status".
    EXPECT_LT(table.out.find("db"), table.out.find("status"));
}

TEST_F(Health, SendsNoTokenAndRefreshesNoSession) {
    // The profile names a login session that has no cache at all: every
    // other command would fail, health must not even look.
    home.write_config("[default]\nsession = gone\n");
    backend.on("GET", "/api/v1/health", Reply::empty(200));
    // The token is given explicitly, yet it must not be sent.
    auto r = run({"health", "--token", "secret"}, {}, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // An empty 200 prints as an empty JSON object.
    EXPECT_EQ(r.out, "{}\n");
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v1/health");
    EXPECT_FALSE(requests[0].has_header("Authorization"));
}

TEST_F(Health, Failures) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        EnvMap env;
        int exit_code;
        std::string err_start;
    };
    // The 503 reply's "message" field becomes the error text.
    backend.on("GET", "/api/v1/health", Reply::json(503, {{"code", "down"}, {"message", "maintenance"}}));
    std::vector<Case> cases = {
        {"error answer", {"health"}, {}, 7, "error: maintenance"},
        {"unknown profile", {"health", "--profile", "nope"}, {}, 2,
         "error: profile 'nope' not found: run kestrune configure --profile nope"},
        {"invalid url", {"health", "--url", "not a url"}, {}, 2, "error: invalid url 'not a url': "},
        {"unreachable", {"health", "--url", "http://127.0.0.1:1/api/v1"}, {}, 7, "error: "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Each case is forced to text output before it runs.
        args.insert(args.end(), {"--output", "text"});
        auto r = run(args, c.env);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << ": " << r.err;
        // Every failure must leave stdout empty.
        EXPECT_EQ(r.out, "") << c.name;
    }
}

}  // namespace
}  // namespace kestrune::command_test
