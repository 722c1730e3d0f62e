/*
 * Tests the admin command against a fake backend. A table of resources fixes which operations each
 * supports, what method and path each sends, and whether a team is needed. Local checks must fail
 * before any request, and the API status must set the exit code. Writes must not follow redirects.
 * Also tested are the table helpers split_slash_segments and items_named, and clients rotate-key,
 * which may resolve a client by name and asks for confirmation unless --yes is given.
 */
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "commands/admin.hpp"

namespace kestrune::command_test {
namespace {

class Admin : public TextCommandTest {};

TEST_F(Admin, OperationsTheTableDoesNotOfferFailBeforeAnythingElse) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each resource refuses operations missing from its table. The roles case shows the refusal
    // comes before the --data file would be read.
    std::vector<Case> cases = {
        {{"rule-groups", "list"}, "rule-groups does not support list"},
        {{"teams", "get", "X"}, "teams does not support get"},
        {{"users", "delete", "X"}, "users does not support delete"},
        {{"system-clients", "delete", "X"}, "system-clients does not support delete"},
        // Refused on support before the file is read.
        {{"roles", "update", "X", "--data", "@missing.json"}, "roles does not support update"},
        {{"rollout-templates", "get", "X"}, "rollout-templates does not support get"},
        {{"metric-definitions", "delete", "X"}, "metric-definitions does not support delete"},
        {{"freeze-windows", "get", "X"}, "freeze-windows does not support get"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"admin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // An empty token: the refusal must come before any credential check, and the backend must
        // see no request.
        auto r = run(args, {}, /*token=*/"");
        EXPECT_EQ(r.exit_code, 2) << c.err;
        EXPECT_EQ(r.err, "error: " + c.err + "\n");
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

// Every operation the table offers, for every resource: method and path.
TEST_F(Admin, EachResourceSendsItsRequests) {
    struct Case {
        std::string resource;
        std::string collection;  // after /api/v1/
        std::string item;        // "" without item operations
        bool list, get, update, del;
    };
    // Team resources live under the Shop team's path; others, such as teams or users, sit directly
    // under /api/v1/.
    const std::string team = std::string("teams/") + kShopId + "/";
    std::vector<Case> cases = {
        {"environments", team + "environments", "environments", true, true, true, true},
        {"contexts", team + "contexts", "contexts", true, true, true, true},
        {"clients", team + "clients", "clients", true, true, true, true},
        {"system-clients", team + "system-clients", "system-clients", true, true, true, false},
        {"pipelines", team + "pipelines", "pipelines", true, true, true, true},
        {"rollout-templates", team + "rollout-templates", "", true, false, false, false},
        {"metric-definitions", team + "metrics", "", true, false, false, false},
        {"teams", "teams", "teams", true, false, true, true},
        {"users", "users", "users", true, true, true, false},
        {"roles", "roles", "roles", true, false, false, true},
        {"sso-providers", "sso/providers", "sso/providers", true, true, true, true},
        {"jira-integrations", team + "jira-integrations", "jira-integrations", true, true, true, true},
        {"approval-policies", team + "approval-policies", "approval-policies", true, true, true, true},
        {"freeze-windows", team + "freeze-windows", "freeze-windows", true, false, true, true},
        {"rule-groups", "rule-groups", "rule-groups", false, false, true, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected;
        auto expect = [&](const std::string& method, const std::string& path, std::vector<std::string> op) {
            backend.on(method, "/api/v1/" + path, Reply::json(200, {{"ok", true}}));
            std::vector<std::string> args{"admin", c.resource};
            args.insert(args.end(), op.begin(), op.end());
            args.insert(args.end(), {"--team", kShopId});
            auto r = run(args);
            EXPECT_EQ(r.exit_code, 0) << c.resource << " " << op[0] << ": " << r.err;
            expected.push_back(method + " /api/v1/" + path);
        };
        if (c.list) expect("GET", c.collection, {"list"});
        // Create is sent for every resource, so it has no flag of its own.
        expect("POST", c.collection, {"create", "--data", "{\"name\":\"n\"}"});
        if (c.get) expect("GET", c.item + "/i1", {"get", "i1"});
        if (c.update) expect("PATCH", c.item + "/i1", {"update", "i1", "--data", "{}"});
        if (c.del) expect("DELETE", c.item + "/i1", {"delete", "i1"});
        auto requests = backend.requests();
        std::vector<std::string> lines;
        // The backend keeps every case's requests, so only the last expected.size() ones belong to
        // this resource.
        for (std::size_t i = requests.size() - expected.size(); i < requests.size(); ++i)
            lines.push_back(requests[i].method + " " + requests[i].target);
        EXPECT_EQ(lines, expected) << c.resource;
    }
}

TEST_F(Admin, CreateSendsTheDataAndShowsTheAnswerAsRows) {
    backend.on("POST", std::string("/api/v1/teams/") + kShopId + "/metrics",
               Reply::json(201, {{"id", "m1"}, {"name", "latency"}}));
    auto r = run({"admin", "metric-definitions", "create", "--data", "{}", "--team", kShopId, "--output", "text"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // With text output the created object is shown as "key: value" rows in the answer's order.
    EXPECT_EQ(r.out, "id: m1\nname: latency\n");
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
}

TEST_F(Admin, ItemOperationsResolveNoTeam) {
    backend.on("GET", "/api/v1/environments/e1", Reply::json(200, {{"id", "e1"}}));
    // KESTRUNE_TEAM names no team, yet the command succeeds: an item path carries no team, so no
    // lookup is made.
    auto r = run({"admin", "environments", "get", "e1"}, {{"KESTRUNE_TEAM", "no-such-team"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{"GET /api/v1/environments/e1"});
}

TEST_F(Admin, UpdateReadsTheBodyFromStandardInput) {
    backend.on("PATCH", "/api/v1/sso/providers/P", Reply::json(200, {{"id", "P"}}));
    auto r = run({"admin", "sso-providers", "update", "P", "--data", "-"}, {}, "tok", "{\"enabled\": false}\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, "PATCH /api/v1/sso/providers/P");
    // The body read from standard input is parsed and sent re-serialised, compact and without the
    // trailing newline.
    EXPECT_EQ(requests[0].body, "{\"enabled\":false}");
}

TEST_F(Admin, ListSendsTheQueryPairsBeforeThePaging) {
    backend.on("GET", std::string("/api/v1/teams/") + kShopId + "/environments",
               Reply::json(200, {{"items", Json::array({{{"id", "e1"}, {"name", "prod"}}})}, {"meta", {{"total", 1}}}}));
    // The key " name " is trimmed and the value "a=b c" keeps its second "="; it is sent as
    // "a%3Db+c". Both --query pairs come before limit, wherever --limit stands, and no offset is
    // sent.
    auto r = run({"admin", "environments", "list", "--query", " name =a=b c", "--limit", "5", "--query", "name=x",
                  "--team", kShopId, "--output", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(seen(), std::vector<std::string>{std::string("GET /api/v1/teams/") + kShopId +
                                               "/environments?name=a%3Db+c&name=x&limit=5"});
    EXPECT_EQ(Json::parse(r.out)["items"][0]["name"], "prod");
}

TEST_F(Admin, ListAndCreateOfATeamResourceNeedATeam) {
    for (std::vector<std::string> args : {std::vector<std::string>{"admin", "pipelines", "list"},
                                          std::vector<std::string>{"admin", "pipelines", "create", "--data", "{}"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.err.starts_with("error: team required: pass --team")) << r.err;
    }
    // Resources outside teams need none.
    backend.on("GET", "/api/v1/users", Reply::json(200, Json::array()));
    // users lives outside teams, so listing it needs no team.
    EXPECT_EQ(run({"admin", "users", "list"}).exit_code, 0);
}

TEST_F(Admin, IdsStayOneSegmentAsTyped) {
    struct Case {
        std::string id;
        std::string path;
    };
    // Slash, space and "%" are all escaped, so an id stays one segment. "%2e%2e" goes out as
    // %252e%252e and cannot turn into "..".
    std::vector<Case> cases = {
        {"a b/c", "/api/v1/contexts/a%20b%2Fc"},
        {" x ", "/api/v1/contexts/%20x%20"},
        {"%2e%2e", "/api/v1/contexts/%252e%252e"},
    };
    for (const auto& c : cases) {
        backend.on("DELETE", c.path, Reply::empty(204));
        auto r = run({"admin", "contexts", "delete", c.id});
        EXPECT_EQ(r.exit_code, 0) << c.id << ": " << r.err;
        EXPECT_EQ(backend.requests().back().target, c.path);
    }
}

TEST_F(Admin, LocalChecksFailBeforeAnyConnection) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    std::vector<Case> cases = {
        {{"contexts", "get", ""}, "error: invalid id '': it cannot be empty, \".\" or \"..\", or hold control characters\n"},
        {{"contexts", "delete", ".."}, "error: invalid id '..': it cannot be empty, \".\" or \"..\", or hold control characters\n"},
        {{"users", "update", ".", "--data", "{}"}, "error: invalid id '.': it cannot be empty, \".\" or \"..\", or hold control characters\n"},
        {{"roles", "create", "--data", "{nope"}, ""},
        {{"roles", "create", "--data", "@/nonexistent/body.json"}, "error: cannot read --data file /nonexistent/body.json: "},
        {{"roles", "list", "--query", "=x"}, "error: --query =x: expected KEY=VALUE\n"},
        {{"roles", "list", "--query", "name"}, "error: --query name: expected KEY=VALUE\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"admin"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args, {}, /*token=*/"");  // no credentials: they are never reached
        EXPECT_EQ(r.exit_code, 2) << r.err;
        std::string expected = c.err.empty() ? "error: --data is not valid JSON: " : c.err;
        EXPECT_TRUE(r.err.starts_with(expected)) << r.err;
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(Admin, ApiErrorsExitByStatus) {
    backend.on("DELETE", "/api/v1/roles/r1",
               Reply::json(409, {{"code", "conflict"}, {"message", "role in use"}}));
    auto r = run({"admin", "roles", "delete", "r1"});
    // A 409 exits 6 and the server's message reaches standard error.
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_NE(r.err.find("role in use"), std::string::npos) << r.err;
}

// A write is never turned into a read, and its body never leaves the origin;
// a read may follow to another origin, without the token.
TEST_F(Admin, RedirectsOfWritesAreNotFollowed) {
    FakeBackend elsewhere;
    elsewhere.on("PATCH", "/x", Reply::json(200, {{"ok", true}}));
    elsewhere.on("GET", "/x", Reply::json(200, {{"moved", true}}));
    backend.on("GET", "/api/v1/moved", Reply::json(200, {{"ok", true}}));
    struct Case {
        int status;
        std::string location;
    } cases[] = {{301, backend.url("/api/v1/moved")}, {303, backend.url("/api/v1/moved")},
                 {307, elsewhere.url("/x")}, {308, elsewhere.url("/x")}};
    for (const Case& c : cases) {
        backend.on("PATCH", "/api/v1/pipelines/p1",
                   Reply::json(c.status, Json::object()).with_header("Location", c.location));
        auto r = run({"admin", "pipelines", "update", "p1", "--data", "{\"a\":1}"});
        // Each redirect of the PATCH ends the command with exit 1 and no output.
        EXPECT_EQ(r.exit_code, 1) << c.status << r.err;
        EXPECT_EQ(r.out, "");
    }
    // A 303 is never followed by a GET, and the other origin sees no request.
    for (const RecordedRequest& request : backend.requests()) EXPECT_EQ(request.method, "PATCH");
    EXPECT_EQ(elsewhere.request_count(), 0u);

    backend.on("GET", "/api/v1/pipelines/p1", Reply::empty(302).with_header("Location", elsewhere.url("/x")));
    auto read = run({"admin", "pipelines", "get", "p1"});
    EXPECT_EQ(read.exit_code, 0) << read.err;
    ASSERT_EQ(elsewhere.request_count(), 1u);
    // A GET's 302 is followed to the other origin, but without the Authorization header.
    EXPECT_FALSE(elsewhere.requests()[0].has_header("Authorization"));
}

TEST(AdminTable, SplitSlashSegmentsKeepsEveryPiece) {
    // The resource path is split on "/" and empty pieces are kept; the id stays one last segment
    // even when it holds "/" or is empty.
    EXPECT_EQ(split_slash_segments("sso/providers", "P"), (PathSegments{"sso", "providers", "P"}));
    EXPECT_EQ(split_slash_segments("a//b", "x/y"), (PathSegments{"a", "", "b", "x/y"}));
    EXPECT_EQ(split_slash_segments("users", ""), (PathSegments{"users", ""}));
}

TEST(AdminTable, ItemsNamedSkipsOtherShapes) {
    Json items = Json::array({
        {{"id", "c1"}, {"name", "Web"}},
        {{"id", 7}, {"name", "web"}},
        {{"id", "c2"}, {"name", "WEB"}},
        {{"id", "c3"}, {"name", "webs"}},
        {{"id", "c4"}},
        "web",
        {{"id", "c5"}, {"name", "WÉB"}},
    });
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The match ignores ASCII case but not spelling: "webs" and "WÉB" miss. An id that is not a
    // string, an item without a name and an item that is not an object are skipped, and a
    // non-array gives an empty list.
    EXPECT_EQ(items_named(items, "web"), (Pairs{{"c1", "Web"}, {"c2", "WEB"}}));
    EXPECT_TRUE(items_named(Json::object(), "web").empty());
}

// --- clients rotate-key ---

class RotateKey : public Admin {
protected:
    std::string clients_path() const { return std::string("/api/v1/teams/") + kShopId + "/clients"; }
};

TEST_F(RotateKey, ByIdWithYesSendsOnlyThePost) {
    const std::string id = "0f0e0d0c-0b0a-0908-0706-050403020100";
    backend.on("POST", "/api/v1/clients/" + id + "/rotate-key", Reply::json(200, {{"apiKey", "k"}}));
    // The id's surrounding spaces are dropped. An id needs no team, so the unknown KESTRUNE_TEAM
    // is never looked up, and --yes skips the prompt.
    auto r = run({"admin", "clients", "rotate-key", "  " + id + " ", "--yes", "--output", "text"},
                 {{"KESTRUNE_TEAM", "unknown"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Text output is the client id, a dot and the new apiKey, while the warning goes to standard
    // error.
    EXPECT_EQ(r.out, id + ".k\n");
    EXPECT_EQ(r.err, "New SDK key of client " + id +
                         ". Store it now: it is shown only this once and cannot be read back.\n"
                         "Edge servers may accept the old key for up to 5 minutes (their cache.client_ttl_secs, "
                         "300 seconds by default).\n");
    EXPECT_EQ(seen(), std::vector<std::string>{"POST /api/v1/clients/" + id + "/rotate-key"});
    EXPECT_TRUE(backend.requests()[0].body.empty());

    auto json = run({"admin", "clients", "rotate-key", id, "--yes", "--output", "json"});
    // JSON output is the answer with an added sdkKey built the same way.
    EXPECT_EQ(Json::parse(json.out), Json({{"apiKey", "k"}, {"sdkKey", id + ".k"}}));
}

TEST_F(RotateKey, ByNameLooksTheClientUpAndConfirms) {
    backend.on("GET", clients_path(),
               Reply::json(200, {{"items", Json::array({{{"id", "c1"}, {"name", "WEB"}},
                                                        {{"id", "c2"}, {"name", "web-2"}}})},
                                 {"meta", {{"total", 2}}}}));
    backend.on("POST", "/api/v1/clients/c1/rotate-key",
               Reply::json(200, {{"apiKey", "secret"}, {"id", "key9"}, {"sdkKey", "old"}}));
    auto r = run({"admin", "clients", "rotate-key", " web ", "--team", kShopId, "--output", "json"}, {}, "tok",
                 " Yes \n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.prompt_labels,
              std::vector<std::string>{"Rotate the API key of client 'WEB' (c1)? Its current key stops working [y/N]"});
    // The answer's own id "key9" builds the SDK key and replaces the server's "old" sdkKey. When
    // there is no id, as in ByIdWithYes, the client id is used.
    EXPECT_EQ(Json::parse(r.out)["sdkKey"], "key9.secret");
    EXPECT_TRUE(r.err.starts_with("New SDK key of client 'WEB' (c1). Store it now")) << r.err;
    EXPECT_EQ(seen(), (std::vector<std::string>{"GET " + clients_path() + "?name=web&limit=200&offset=0",
                                                "POST /api/v1/clients/c1/rotate-key"}));
}

TEST_F(RotateKey, AnswersOtherThanYesCancel) {
    // The lookup answers with a bare array instead of an items object, and that shape is accepted
    // too.
    backend.on("GET", clients_path(), Reply::json(200, Json::array({{{"id", "c1"}, {"name", "web"}}})));
    backend.on("POST", "/api/v1/clients/c1/rotate-key", Reply::json(200, {{"apiKey", "k"}}));
    struct Case {
        std::string input;
        int exit_code;
        std::string err;
    };
    std::vector<Case> cases = {
        {"y\n", 0, ""},
        {"YES\n", 0, ""},
        {"  yEs  \n", 0, ""},
        {"n\n", 1, "error: cancelled: the key was not rotated\n"},
        {"\n", 1, "error: cancelled: the key was not rotated\n"},
        {"yess\n", 1, "error: cancelled: the key was not rotated\n"},
        {"", 2, "error: no answer to the confirmation question; pass --yes to rotate without asking\n"},
    };
    for (const auto& c : cases) {
        std::size_t before = backend.request_count();
        auto r = run({"admin", "clients", "rotate-key", "web", "--team", kShopId}, {}, "tok", c.input);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.input;
        auto requests = backend.requests();
        bool posted = requests.back().method == "POST";
        EXPECT_EQ(posted, c.exit_code == 0) << c.input;
        // The name lookup is always sent, and the POST only after an accepted answer.
        EXPECT_EQ(requests.size() - before, c.exit_code == 0 ? 2u : 1u);
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
}

TEST_F(RotateKey, NameLookupFailures) {
    // Successive calls get successive replies: no match, then two names equal up to case, then an
    // id that cannot be one segment.
    backend.on("GET", clients_path(), std::vector<Reply>{
        Reply::json(200, Json::array({{{"id", "c1"}, {"name", "other"}}})),
        Reply::json(200, Json::array({{{"id", "c1"}, {"name", "Web"}}, {{"id", "c2"}, {"name", "web"}}})),
        Reply::json(200, Json::array({{{"id", ".."}, {"name", "web"}}})),
    });
    auto none = run({"admin", "clients", "rotate-key", "web", "--team", kShopId, "--yes"});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.err, std::string("error: client 'web' not found in team ") + kShopId + "\n");
    auto several = run({"admin", "clients", "rotate-key", "web", "--team", kShopId, "--yes"});
    EXPECT_EQ(several.exit_code, 2);
    EXPECT_EQ(several.err, "error: client name 'web' matches several clients (c1, c2); use the client id\n");
    // An id from the server that cannot stay one segment is never sent.
    auto bad = run({"admin", "clients", "rotate-key", "web", "--team", kShopId, "--yes"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(bad.err.starts_with("error: invalid client id '..'")) << bad.err;
    // The POST is never sent in any of the three runs.
    for (const auto& request : backend.requests()) EXPECT_EQ(request.method, "GET");
}

TEST_F(RotateKey, AnAnswerWithoutAKeyIsAnError) {
    const std::string id = "0f0e0d0c-0b0a-0908-0706-050403020100";
    backend.on("POST", "/api/v1/clients/" + id + "/rotate-key",
               std::vector<Reply>{Reply::json(200, {{"id", "x"}}), Reply::json(200, {{"apiKey", ""}}),
                                  Reply::json(200, {{"apiKey", 5}}), Reply::json(200, Json::array())});
    for (int i = 0; i < 4; ++i) {
        auto r = run({"admin", "clients", "rotate-key", id, "--yes"});
        // The key was rotated on the server, so the exit is 1 with advice to rotate again rather
        // than a usage error.
        EXPECT_EQ(r.exit_code, 1) << i;
        EXPECT_EQ(r.err, "error: the key of client " + id +
                             " was rotated but the response has no apiKey; rotate it again\n");
    }
}

}  // namespace
}  // namespace kestrune::command_test
