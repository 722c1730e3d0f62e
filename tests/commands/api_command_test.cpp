/*
 * Runs the `api` passthrough command against the fixture's fake backend and checks the request it
 * builds: method normalisation, default bodies and Content-Type, compact JSON bodies with sorted
 * keys, {team} and {env} placeholder expansion, query joining and percent-encoding, and exit
 * codes. Local checks are shown to fail before any connection by running without a token, since a
 * connection attempt would report missing credentials instead. Cases that need their own server
 * build a FakeBackend and environment by hand and call testing::run_kestrune directly.
 */
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

class Api : public CommandTest {
protected:
    // Errors in the text format ("error: ..."), as a terminal user sees them.
    RunResult run_text(const std::vector<std::string>& args, EnvMap extra = {}, const std::string& token = "tok") {
        // extra is taken by value, so forcing text output here leaves the caller's map alone;
        // passing token "" runs with no credentials.
        extra["KESTRUNE_OUTPUT"] = "text";
        return run(args, extra, token);
    }
};

// The method word is trimmed and upper-cased, so " post " becomes POST and an unknown word like
// purge goes out as PURGE. POST, PUT and PATCH send {} with a Content-Type when --data is absent;
// GET, DELETE and PURGE send nothing unless given --data. That data is re-serialised with sorted
// keys, so {"b":1,"a":2} goes out as {"a":2,"b":1}.
TEST_F(Api, MethodAndDefaultBody) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        std::string body;  // "" for none
        bool has_content_type;
    };
    std::vector<Case> cases = {
        {{"api", "get", "/health"}, "GET", "", false},
        {{"api", " post ", "/x"}, "POST", "{}", true},
        {{"api", "PUT", "/x"}, "PUT", "{}", true},
        {{"api", "patch", "/x"}, "PATCH", "{}", true},
        {{"api", "DELETE", "/x"}, "DELETE", "", false},
        {{"api", "purge", "/x"}, "PURGE", "", false},
        {{"api", "purge", "/x", "--data", "[1]"}, "PURGE", "[1]", true},
        {{"api", "get", "/x", "--data", "{\"b\":1,\"a\":2}"}, "GET", "{\"a\":2,\"b\":1}", true},
    };
    // Every method is scripted on both paths so each case gets a 200 whatever method it sends.
    for (const std::string path : {"/api/v1/health", "/api/v1/x"})
        for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE", "PURGE"})
            backend.on(method, path, Reply::json(200, {{"ok", true}}));
    for (const Case& c : cases) {
        // The shared backend keeps earlier cases' requests, so the count before the run is
        // compared and back() is this case's request.
        std::size_t before = backend.request_count();
        auto r = run(c.args);
        ASSERT_EQ(r.exit_code, 0) << c.args[1] << " " << r.err;
        auto requests = backend.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const RecordedRequest& req = requests.back();
        EXPECT_EQ(req.method, c.method);
        EXPECT_EQ(req.body, c.body) << c.method;
        EXPECT_EQ(req.has_header("Content-Type"), c.has_content_type) << c.method;
        EXPECT_EQ(req.header("Authorization"), "Bearer tok");
    }
}

// With --data - the body comes from standard input, here the string given after env(); even a
// DELETE carries it, compacted.
TEST_F(Api, DataFromStandardInputWithDelete) {
    backend.on("DELETE", "/api/v1/x", Reply::json(200, {{"deleted", 1}}));
    auto r = testing::run_kestrune({"api", "DELETE", "/x", "--data", "-", "--output", "json"}, env(),
                                   "{\"ids\": [\"a\"]}");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"deleted\": 1\n}\n");
    EXPECT_EQ(backend.requests().at(0).body, "{\"ids\":[\"a\"]}");
}

TEST_F(Api, LocalErrorsComeBeforeAnyConnection) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Refused methods have an inner space, a parenthesis, nothing, only blanks, or a non-ASCII
    // letter. A --query needs KEY=VALUE with a non-blank key, so " =v" fails like "novalue". An
    // empty err stands for the JSON error, whose tail varies, so only its prefix is compared.
    std::vector<Case> cases = {
        {{"api", "GE T", "/x"}, "error: invalid HTTP method 'GE T'\n"},
        {{"api", "GET(", "/x"}, "error: invalid HTTP method 'GET('\n"},
        {{"api", "", "/x"}, "error: invalid HTTP method ''\n"},
        {{"api", "  ", "/x"}, "error: invalid HTTP method '  '\n"},
        {{"api", "GÉT", "/x"}, "error: invalid HTTP method 'GÉT'\n"},
        {{"api", "post", "/x", "--data", "{nope"}, ""},
        {{"api", "post", "/x", "--data", "@/nonexistent/body.json"}, "error: cannot read --data file /nonexistent/body.json"},
        {{"api", "get", "/x", "--query", "novalue"}, "error: --query novalue: expected KEY=VALUE\n"},
        {{"api", "get", "/x", "--query", " =v"}, "error: --query  =v: expected KEY=VALUE\n"},
    };
    for (const Case& c : cases) {
        // No token at all: a connection attempt would fail with the credentials error instead.
        auto r = run_text(c.args, {}, "");
        EXPECT_EQ(r.exit_code, 2) << c.args[1] << ": " << r.err;
        if (c.err.empty())
            EXPECT_TRUE(r.err.starts_with("error: --data is not valid JSON: ")) << r.err;
        else
            EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

// The path check comes after connecting: with no token the credentials error wins, and only with a
// token do "teams" and "" fail with exit 2, still before any request.
TEST_F(Api, PathMustStartWithSlashAfterConnecting) {
    auto r = run_text({"api", "GET", "teams"}, {}, "");
    EXPECT_TRUE(r.err.starts_with("error: no credentials")) << r.err;  // the connection comes first

    r = run_text({"api", "GET", "teams"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: path 'teams' must start with /\n");
    r = run_text({"api", "GET", ""});
    EXPECT_EQ(r.err, "error: path '' must start with /\n");
    EXPECT_EQ(backend.request_count(), 0u);
}

// KESTRUNE_TEAM "ops" is resolved through GET /teams and KESTRUNE_ENVIRONMENT "production" through
// that team's environments listing, whose target may carry a query, hence starts_with. Every
// {team} occurrence in the path is replaced.
TEST_F(Api, TeamAndEnvironmentPlaceholders) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", std::string("/api/v1/teams/") + kOpsId + "/environments",
               Reply::json(200, {{"items", {{{"id", kProdId}, {"name", "Production"}, {"active", true}}}},
                                 {"meta", {{"total", 1}}}}));
    auto r = run({"api", "GET", "/teams/{team}/envs/{env}/x/{team}"},
                 {{"KESTRUNE_TEAM", "ops"}, {"KESTRUNE_ENVIRONMENT", "production"}});
    EXPECT_EQ(r.exit_code, 5) << r.err;  // the final path is not scripted
    auto lines = seen();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET /api/v1/teams");
    EXPECT_TRUE(lines[1].starts_with(std::string("GET /api/v1/teams/") + kOpsId + "/environments")) << lines[1];
    EXPECT_EQ(lines[2], std::string("GET /api/v1/teams/") + kOpsId + "/envs/" + kProdId + "/x/" + kOpsId);
}

// A path without placeholders never looks up the team or environment, so unknown names in both
// variables do no harm.
TEST_F(Api, NoPlaceholderResolvesNothing) {
    backend.on("GET", "/api/v1/x", Reply::json(200, Json::array()));
    auto r = run({"api", "GET", "/x"}, {{"KESTRUNE_TEAM", "nosuchteam"}, {"KESTRUNE_ENVIRONMENT", "nope"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/x"});
}

// {env} is looked up within a team, so with only KESTRUNE_ENVIRONMENT set the command stops at the
// team-required error.
TEST_F(Api, EnvPlaceholderNeedsATeam) {
    auto r = run_text({"api", "GET", "/environments/{env}"}, {{"KESTRUNE_ENVIRONMENT", "prod"}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("error: team required: pass --team")) << r.err;
    EXPECT_EQ(backend.request_count(), 0u);
}

// A server id of ".." cannot stand as a path segment: the listing is fetched, then the command
// exits 2 without a second request.
TEST_F(Api, ServerTeamIdThatIsNoSegmentIsRefused) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", ".."}, {"name", "Shop"}}})));
    auto r = run({"api", "GET", "/teams/{team}/features"}, {{"KESTRUNE_TEAM", "shop"}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(backend.request_count(), 1u);
}

// A server's team id goes in as one percent-encoded segment: it cannot add
// segments, a query or a fragment.
TEST_F(Api, ServerTeamIdStaysOneSegment) {
    struct Case {
        std::string id;
        std::string target;  // "" when refused before the request
    };
    // Encoding covers the delimiters and % itself, so "%2e%2e" becomes %252e%252e and cannot
    // decode to ".."; ".", "..", empty and an id with a control character are refused after the
    // listing.
    const Case cases[] = {
        {"a/b", "/api/v1/teams/a%2Fb/features"},
        {"x?admin=1", "/api/v1/teams/x%3Fadmin=1/features"},
        {"x#frag", "/api/v1/teams/x%23frag/features"},
        {"%2e%2e", "/api/v1/teams/%252e%252e/features"},
        {"a b\\c", "/api/v1/teams/a%20b%5Cc/features"},
        {".", ""},
        {"..", ""},
        {"", ""},
        {"a\x1b", ""},
    };
    for (const Case& c : cases) {
        // A server per case keeps its request list to this run: the listing, then the features
        // request when the id is accepted.
        FakeBackend server;
        server.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", c.id}, {"name", "Shop"}}})));
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = server.url("/api/v1");
        env["KESTRUNE_TOKEN"] = "tok";
        env["KESTRUNE_TEAM"] = "shop";
        auto r = testing::run_kestrune({"api", "GET", "/teams/{team}/features", "--output", "json"}, env);
        auto requests = server.requests();
        if (c.target.empty()) {
            EXPECT_EQ(r.exit_code, 2) << c.id << ": " << r.err;
            EXPECT_EQ(requests.size(), 1u) << c.id;
        } else {
            ASSERT_EQ(requests.size(), 2u) << c.id << ": " << r.err;
            EXPECT_EQ(requests[1].target, c.target) << c.id;
        }
    }
}

// The path's own query keeps its place and has its space encoded as %20; --query pairs follow in
// the order given, form-encoded, so a space becomes + and é its UTF-8 bytes %C3%A9, and the
// repeated key a is sent twice.
TEST_F(Api, QueryInPathComesBeforeQueryPairs) {
    backend.on("GET", "/api/v1/x", Reply::json(200, {{"ok", true}}));
    auto r = run({"api", "GET", "/x?a=1&b=two words", "--query", "c=3", "--query", "a=x y", "--query", "d=é"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/x?a=1&b=two%20words&c=3&a=x+y&d=%C3%A9"});
}

// The doubled trailing slash on the base URL collapses, so /teams joins with a single slash.
TEST_F(Api, BaseUrlWithTrailingSlashJoinsOnce) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array()));
    auto r = run({"api", "GET", "/teams"}, {{"KESTRUNE_URL", backend.url("/api/v1//")}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/teams"});
}

TEST_F(Api, ErrorAnswersExitByStatus) {
    backend.on("GET", "/api/v1/forbidden", Reply::json(403, {{"code", "forbidden"}, {"message", "no"}}));
    auto r = run({"api", "GET", "/forbidden"});
    EXPECT_EQ(r.exit_code, 4);
}

// Text output renders the items as rows, with no JSON braces.
TEST_F(Api, AnswerShownAsRows) {
    backend.on("GET", "/api/v1/items",
               Reply::json(200, {{"items", {{{"id", "1"}, {"name", "a"}}, {{"id", "2"}, {"name", "b"}}}}}));
    auto r = run({"api", "GET", "/items", "--output", "text"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("a"), std::string::npos);
    EXPECT_EQ(r.out.find("{"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kestrune::command_test
