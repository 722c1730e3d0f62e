// `flags list`, `get`, `create`, `update` and `impact-preview` run end to end
// against the scripted backend, and the frame's checks before connecting.
#include <gtest/gtest.h>

#include "commands/flags/fixture.hpp"

namespace kestrune {
namespace {

using namespace flags_test;

// Even n gives enabled true; for example, flag_item(3) is id-3, flag-3, enabled false.
Json flag_item(int n) {
    return Json{{"id", "id-" + std::to_string(n)},
                {"key", "flag-" + std::to_string(n)},
                {"featureType", "boolean"},
                {"enabled", n % 2 == 0},
                {"lifecycleStage", "live"},
                {"owner", "team-a"}};
}

// Items first through first+count-1, and a limit fixed at 200. total is Json, so a test can pass a
// string where a number is expected.
Json page_of(int first, int count, Json total) {
    Json items = Json::array();
    for (int i = first; i < first + count; ++i) items.push_back(flag_item(i));
    return Json{{"items", items}, {"meta", {{"limit", 200}, {"offset", first}, {"total", total}}}};
}

// The fixture's set-up, with the default output rather than text.
class FlagsBody : public FlagsFixture {
protected:
    // Appends no --output, so output and errors use the default JSON form.
    RunResult run(std::vector<std::string> args, const EnvMap& e, const std::string& stdin_text = {}) const {
        args.insert(args.begin(), "flags");
        return testing::run_kestrune(args, e, stdin_text);
    }
    RunResult run(std::vector<std::string> args) const { return run(std::move(args), env()); }
};

// --- list ---

TEST_F(FlagsBody, ListSendsTheFiltersInTheirOwnOrder) {
    backend.on("GET", kFeatures, Reply::json(200, page_of(0, 1, 1)));
    // The query follows a fixed order, not the order of the flags. Values are percent-encoded
    // ("a&b" becomes a%26b), an empty owner is still sent, and --flag-kind and a negative limit
    // pass unchecked.
    struct Case {
        std::vector<std::string> args;
        std::string query;
    } cases[] = {
        {{"list"}, ""},
        {{"list", "--include-archived", "--stale", "--code-refs", "false", "--name", "pay"},
         "?name=pay&stale=true&includeArchived=true&codeRefs=false"},
        {{"list", "--owner", ""}, "?owner="},
        {{"list", "--limit", "5", "--name", "pay"}, "?name=pay&limit=5"},
        {{"list", "--offset", "400", "--limit=-1"}, "?limit=-1&offset=400"},
        {{"list", "--code-refs", "true", "--lifecycle-stage", "live", "--external-key", "PROJ-1", "--flag-kind",
          "nonsense", "--owner", "o", "--tag", "a&b", "--name", "x"},
         "?name=x&tag=a%26b&owner=o&flagKind=nonsense&externalKey=PROJ-1&lifecycleStage=live&codeRefs=true"},
    };
    // The backend keeps every request across the cases, so the count must grow by exactly one per
    // run.
    std::size_t seen = 0;
    for (const Case& c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto requests = backend.requests();
        ASSERT_EQ(requests.size(), ++seen);
        EXPECT_EQ(requests.back().target, kFeatures + c.query);
        EXPECT_EQ(requests.back().header("Authorization"), "Bearer tok");
    }
}

TEST_F(FlagsBody, ListAllFetchesEveryPageOnOneConnection) {
    // A total of 450 at 200 per page gives offsets 0, 200 and 400. The third page brings 50 items
    // and reaches the total, so paging stops there.
    backend.on("GET", kFeatures,
               std::vector<Reply>{Reply::json(200, page_of(0, 200, 450)), Reply::json(200, page_of(200, 200, 450)),
                                  Reply::json(200, page_of(400, 50, 450))});
    RunResult r = run({"list", "--all", "--stale"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "?stale=true&limit=200&offset=0",
                                                   "GET " + kFeatures + "?stale=true&limit=200&offset=200",
                                                   "GET " + kFeatures + "?stale=true&limit=200&offset=400"}));
    // One connection shows the pages reuse a kept-alive connection.
    EXPECT_EQ(backend.connection_count(), 1u);
    Json out = Json::parse(r.out);
    ASSERT_EQ(out["items"].size(), 450u);
    EXPECT_EQ(out["items"][449]["key"], "flag-449");
    // The merged meta reports all 450 items as one page: limit 450 and offset 0.
    EXPECT_EQ(out["meta"], (Json{{"limit", 450}, {"offset", 0}, {"total", 450}}));
}

TEST_F(FlagsBody, ListRendersTheSixColumns) {
    Json page = page_of(0, 2, 5);
    // Owner is removed from the second item to check how a missing value prints.
    page["items"][1].erase("owner");  // a missing member shows as "-"
    backend.on("GET", kFeatures, Reply::json(200, page));
    RunResult table = run({"list", "--output", "table"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_NE(table.out.find("KEY"), std::string::npos);
    for (const char* header : {"TYPE", "ENABLED", "LIFECYCLE", "OWNER", "ID"})
        EXPECT_NE(table.out.find(header), std::string::npos) << header;
    EXPECT_LT(table.out.find("TYPE"), table.out.find("ENABLED"));
    EXPECT_LT(table.out.find("OWNER"), table.out.find(" ID "));
    // The footer appears because only 2 of the total of 5 were returned.
    EXPECT_NE(table.out.find("2 of 5 shown; use --all or --offset for more"), std::string::npos) << table.out;

    RunResult text = run({"list", "--output", "text"});
    // Text output is one tab-separated line per item: key, type, enabled, lifecycle, owner and id.
    EXPECT_EQ(text.out, "flag-0\tboolean\ttrue\tlive\tteam-a\tid-0\nflag-1\tboolean\tfalse\tlive\t-\tid-1\n");

    RunResult json = run({"list", "--json"});
    EXPECT_EQ(Json::parse(json.out), page);
}

// --all keeps the items in another form until they are printed, and prints a
// long list in pieces: every format must print them byte for byte as one page
// of the same items prints.
TEST_F(FlagsBody, ListAllPrintsItemsAsOnePagePrintsThem) {
    // The values are made hard to print: numbers in unusual spellings and beyond 64-bit range, a
    // repeated member, escapes and control characters, raw bytes, and lists or objects where
    // strings are usually shown.
    const std::string awkward =
        R"({"items":[{"id":"a1","key":"one","featureType":1.0,"enabled":1e2,"lifecycleStage":-0,)"
        R"("owner":18446744073709551616,"low":-9223372036854775809,"floats":[-0.0,1.5e300,1E-7],"dup":1,"dup":[2]},)"
        R"({"id":"a2","key":"esc\t\"q\" \u00e9 \ud83d\ude00 \u001b[31m \u007f \u0085","featureType":"two\nlines",)"
        R"("enabled":null,"owner":"\u65e5\u672c","bad":")" "\xff\xc3" R"("},)"
        R"({"id":"a3","key":"\u0000","featureType":[],"enabled":{},"owner":[["x"],"y"]}],)"
        R"("meta":{"limit":3,"offset":0,"total":3}})";
    // Long enough to be printed in several pieces, with controls throughout.
    std::string many = R"({"items":[)";
    // The keys grow by i % 7 characters so the column widths vary across pieces.
    for (int i = 0; i < 1500; ++i)
        many += (i ? "," : "") + std::string(R"({"id":"id-)") + std::to_string(i) + R"(","key":"k\u0085\u007f)" +
                std::string(i % 7, 'x') + R"(","owner":"\u65e5","description":"one two three four five"})";
    many += R"(],"meta":{"limit":1500,"offset":0,"total":1500}})";
    // Each body sits on its own backend and its total equals its item count, so --all fetches just
    // once and must print the same bytes as the plain list.
    for (const std::string& body : {awkward, many}) {
        FakeBackend local;
        local.on("GET", kFeatures, Reply::text(200, body, "application/json"));
        EnvMap e = env();
        e["KESTRUNE_URL"] = local.url("/api/v1");
        for (const char* format : {"table", "json", "text"}) {
            RunResult page = testing::run_kestrune({"flags", "list", "--output", format}, e);
            RunResult all = testing::run_kestrune({"flags", "list", "--all", "--output", format}, e);
            ASSERT_EQ(page.exit_code, 0) << page.err;
            ASSERT_EQ(all.exit_code, 0) << all.err;
            EXPECT_EQ(all.out, page.out) << format;
        }
    }
}

TEST_F(FlagsBody, ListResolvesATeamName) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", kTeam}, {"name", "Shop"}}})));
    backend.on("GET", kFeatures, Reply::json(200, page_of(0, 1, 1)));
    // "shop" finds the team named "Shop", so the name match ignores case.
    RunResult r = run({"list", "--team", "shop"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v1/teams", "GET " + kFeatures}));
}

TEST_F(FlagsBody, ListAllAnswersOfAnotherShape) {
    struct Case {
        const char* what;
        std::vector<Reply> replies;
        int exit_code;
        std::size_t requests;
        std::size_t items;
    };
    std::vector<Case> cases;
    // A bare array counts as the whole list: one request, two items.
    cases.push_back({"bare array ends the fetch", {Reply::json(200, Json::array({flag_item(1), flag_item(2)}))}, 0, 1, 2});
    cases.push_back({"object without items", {Reply::json(200, Json{{"flags", Json::array()}})}, 1, 1, 0});
    cases.push_back({"items not a list", {Reply::json(200, Json{{"items", Json::object()}})}, 1, 1, 0});
    // A total that is not a number counts as none: the first page is all there is.
    cases.push_back({"total as a string", {Reply::json(200, page_of(0, 200, "450"))}, 0, 1, 200});
    cases.push_back({"empty first page", {Reply::json(200, page_of(0, 0, 0))}, 0, 1, 0});
    // A fresh backend for each case, so request counts start at zero.
    for (Case& c : cases) {
        FakeBackend local;
        local.on("GET", kFeatures, c.replies);
        EnvMap e = env();
        e["KESTRUNE_URL"] = local.url("/api/v1");
        RunResult r = run({"list", "--all"}, e);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what << r.err;
        EXPECT_EQ(local.request_count(), c.requests) << c.what;
        if (c.exit_code != 0) {
            EXPECT_NE(r.err.find("unexpected list response: no items"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            continue;
        }
        Json out = Json::parse(r.out);
        EXPECT_EQ(out["items"].size(), c.items) << c.what;
        // The merged total is the number of items actually gathered, even when the answer gave a
        // string or nothing.
        EXPECT_EQ(out["meta"]["total"], c.items) << c.what;
    }
}

TEST_F(FlagsBody, ListWithoutTeamOrWithAnErrorAnswer) {
    RunResult none = run({"list", "--output", "text"}, env(""));
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(backend.request_count(), 0u);

    backend.on("GET", kFeatures, Reply::json(403, Json{{"code", "forbidden"}, {"message", "no access"}}));
    RunResult denied = run({"list"});
    EXPECT_EQ(denied.exit_code, 4);
    // With the default output, the backend's error body is printed on stderr as JSON and exit 4
    // follows the 403.
    EXPECT_EQ(Json::parse(denied.err), (Json{{"code", "forbidden"}, {"message", "no access"}}));
    EXPECT_EQ(denied.out, "");
}

// --- get ---

TEST_F(FlagsBody, GetByIdNeedsNoTeam) {
    Json flag{{"id", kFlag}, {"key", "pay"}, {"enabled", true}};
    backend.on("GET", std::string("/api/v1/features/") + kFlag, Reply::json(200, flag));
    // The id is trimmed and fetched by its own path, so no team is needed.
    RunResult r = run({"get", std::string("  ") + kFlag + " ", "--output", "table"}, env(""));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{std::string("GET /api/v1/features/") + kFlag}));
    EXPECT_NE(r.out.find("KEY"), std::string::npos);
    EXPECT_NE(r.out.find("VALUE"), std::string::npos);
    EXPECT_NE(r.out.find(" enabled "), std::string::npos) << r.out;

    RunResult text = run({"get", kFlag, "--output", "text"}, env(""));
    // Text output is one "name: value" line per member, in key order.
    EXPECT_EQ(text.out, std::string("enabled: true\nid: ") + kFlag + "\nkey: pay\n");
}

TEST_F(FlagsBody, GetBracedUuidStaysOneSegmentAsTyped) {
    std::string braced = std::string("{") + kFlag + "}";
    // The braces are percent-encoded, not stripped, so the route must match the encoded segment.
    backend.on("GET", std::string("/api/v1/features/%7B") + kFlag + "%7D", Reply::json(200, Json{{"id", kFlag}}));
    RunResult r = run({"get", braced}, env(""));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(backend.request_count(), 1u);
}

TEST_F(FlagsBody, GetByKeyReadsThroughTheByKeyPathOnce) {
    // A key is not trimmed, unlike an id: " pay" is looked up with its space encoded as %20.
    backend.on("GET", kFeatures + "/by-key/%20pay", Reply::json(200, Json{{"id", kFlag}, {"key", " pay"}}));
    RunResult r = run({"get", " pay"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/%20pay"}));
    EXPECT_EQ(Json::parse(r.out)["key"], " pay");

    // "nope" has no registered route, and the run ends with exit 5.
    RunResult unknown = run({"get", "nope"});
    EXPECT_EQ(unknown.exit_code, 5);

    RunResult no_team = run({"get", "pay", "--output", "text"}, env(""));
    EXPECT_EQ(no_team.exit_code, 2);
    EXPECT_NE(no_team.err.find("team required"), std::string::npos);
    // Two requests: the first lookup and "nope". The run without a team sends nothing.
    EXPECT_EQ(backend.request_count(), 2u);
}

// --- create, update, impact-preview ---

TEST_F(FlagsBody, CreateSendsTheDocumentWithKeysInByteOrder) {
    backend.on("POST", kFeatures, Reply::json(201, Json{{"id", kFlag}, {"key", "pay"}}));
    // The sent body is the document re-serialised with object keys sorted by byte, so "B" comes
    // before "b" at every depth. Arrays keep their order and non-object documents are sent too.
    // "-" reads the document from stdin, with its surrounding whitespace ignored.
    struct Case {
        std::string data;
        std::string stdin_text;
        std::string body;
    } cases[] = {
        {R"({"key":"pay","b":{"z":1,"a":[3,{"y":0,"x":1}]},"B":null})", "",
         R"({"B":null,"b":{"a":[3,{"x":1,"y":0}],"z":1},"key":"pay"})"},
        {R"(["a",1])", "", R"(["a",1])"},
        {R"("just text")", "", R"("just text")"},
        {"-", " {\"name\":\"Pay\",\"key\":\"pay\"}\n", R"({"key":"pay","name":"Pay"})"},
    };
    for (const Case& c : cases) {
        RunResult r = run({"create", "--data", c.data}, env(), c.stdin_text);
        ASSERT_EQ(r.exit_code, 0) << c.data << r.err;
        RecordedRequest last = backend.requests().back();
        EXPECT_EQ(last.method, "POST");
        EXPECT_EQ(last.target, kFeatures);
        EXPECT_EQ(last.body, c.body);
        EXPECT_EQ(last.header("Content-Type"), "application/json");
        EXPECT_EQ(Json::parse(r.out), (Json{{"id", kFlag}, {"key", "pay"}}));
    }
}

TEST_F(FlagsBody, CreateReadsAFile) {
    home.write("flag.json", R"({"key":"from-file"})");
    backend.on("POST", kFeatures, Reply::json(201, Json::object()));
    // "@" followed by a path reads the document from that file.
    RunResult r = run({"create", "--data", "@" + (home.dir() / "flag.json").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(backend.requests().back().body, R"({"key":"from-file"})");
}

TEST_F(FlagsBody, UpdateByKeyLooksUpThenPatches) {
    backend.on("GET", kFeatures + "/by-key/pay", Reply::json(200, Json{{"id", kFlag}}));
    backend.on("PATCH", std::string("/api/v1/features/") + kFlag, Reply::json(200, Json{{"enabled", false}}));
    RunResult r = run({"update", "pay", "--data", R"({"enabled":false,"description":"d"})"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/pay",
                                                   std::string("PATCH /api/v1/features/") + kFlag}));
    // The PATCH body goes out with its keys sorted, and it uses the id found by the lookup.
    EXPECT_EQ(backend.requests().back().body, R"({"description":"d","enabled":false})");
    EXPECT_EQ(Json::parse(r.out), (Json{{"enabled", false}}));
}

TEST_F(FlagsBody, UpdateByIdSendsOnlyThePatchWithoutATeam) {
    backend.on("PATCH", std::string("/api/v1/features/") + kFlag, Reply::json(409, Json{{"code", "conflict"}, {"message", "stale"}}));
    // An id needs no lookup and no team; the 409 becomes exit 6.
    RunResult r = run({"update", std::string(" ") + kFlag, "--data", "{}", "--output", "text"}, env(""));
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(r.err, "error: stale (code conflict, HTTP 409)\n");
    EXPECT_EQ(targets(), (std::vector<std::string>{std::string("PATCH /api/v1/features/") + kFlag}));
    EXPECT_EQ(backend.requests().back().body, "{}");
}

TEST_F(FlagsBody, ImpactPreviewPostsTheDocumentToThePreviewPath) {
    backend.on("GET", kFeatures + "/by-key/pay", Reply::json(200, Json{{"id", kFlag}}));
    Json preview{{"affected", Json::array({{{"key", "checkout"}, {"id", "f2"}}})}};
    backend.on("POST", std::string("/api/v1/features/") + kFlag + "/impact-preview", Reply::json(200, preview));
    RunResult r = run({"impact-preview", "pay", "--data", R"({"enabled":false})"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/pay",
                                                   std::string("POST /api/v1/features/") + kFlag + "/impact-preview"}));
    EXPECT_EQ(backend.requests().back().body, R"({"enabled":false})");
    EXPECT_EQ(Json::parse(r.out), preview);
}

// The answers of create, update and impact-preview print as rows.
TEST_F(FlagsBody, DocumentAnswersPrintAsRows) {
    Json listed{{"items", Json::array({{{"key", "checkout"}, {"id", "f2"}, {"depth", 1}}})}};
    backend.on("POST", std::string("/api/v1/features/") + kFlag + "/impact-preview", Reply::json(200, listed));
    RunResult table = run({"impact-preview", kFlag, "--data", "{}", "--output", "table"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    // An items list prints as a table whose ID column comes before KEY.
    EXPECT_LT(table.out.find("ID"), table.out.find("KEY")) << table.out;
    EXPECT_NE(table.out.find("checkout"), std::string::npos) << table.out;

    backend.on("POST", kFeatures, Reply::json(201, Json{{"key", "pay"}, {"enabled", false}}));
    RunResult text = run({"create", "--data", "{}", "--output", "text"});
    EXPECT_EQ(text.out, "enabled: false\nkey: pay\n");
}

// The by-key answer decides whether the write is sent at all.
TEST_F(FlagsBody, KeyLookupAnswersThatStopTheWrite) {
    // Each lookup answer runs through both update and impact-preview. Only GETs may reach the
    // backend, since a bad answer must stop the write.
    struct Case {
        const char* what;
        Reply lookup;
        int exit_code;
        std::string message;
    } cases[] = {
        {"unknown key", Reply::json(404, Json{{"code", "not_found"}, {"message", "no such flag"}}), 5,
         "error: no such flag (code not_found, HTTP 404)\n"},
        {"id as a number", Reply::json(200, Json{{"id", 42}}), 1, "error: flag 'pay' has no id in the response\n"},
        {"no id", Reply::json(200, Json{{"key", "pay"}}), 1, "error: flag 'pay' has no id in the response\n"},
        {"a list", Reply::json(200, Json::array({{{"id", kFlag}}})), 1,
         "error: flag 'pay' has no id in the response\n"},
        {"id that is no segment", Reply::json(200, Json{{"id", ".."}}), 2,
         "error: invalid flag id '..': it cannot be empty, \".\" or \"..\", or hold control characters\n"},
    };
    for (const Case& c : cases) {
        FakeBackend local;
        local.on("GET", kFeatures + "/by-key/pay", c.lookup);
        EnvMap e = env();
        e["KESTRUNE_URL"] = local.url("/api/v1");
        for (const char* sub : {"update", "impact-preview"}) {
            RunResult r = run({sub, "pay", "--data", "{}", "--output", "text"}, e);
            EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
            EXPECT_EQ(r.err, c.message) << c.what;
        }
        for (const RecordedRequest& request : local.requests()) EXPECT_EQ(request.method, "GET") << c.what;
    }
}

// --- the frame's checks before connecting ---

TEST_F(FlagsBody, BadDataFailsBeforeAnyConnectionOrCredential) {
    // With no URL, token or team, every case must fail on its own arguments alone.
    EnvMap bare = home.env();  // no URL, no token, no team
    struct Case {
        std::vector<std::string> args;
        std::string message_start;
    } cases[] = {
        {{"create", "--data", "@/nonexistent/flag.json"}, "error: cannot read --data file /nonexistent/flag.json: "},
        {{"update", "pay", "--data", "@/nonexistent/flag.json"}, "error: cannot read --data file /nonexistent/flag.json: "},
        {{"impact-preview", kFlag, "--data", "{oops"}, "error: --data is not valid JSON: "},
        {{"create", "--data", "{} {}"}, "error: --data is not valid JSON: "},
        {{"archive", kFlag}, "error: archiving needs --yes"},
        {{"archive", "a", "."}, "error: archiving needs --yes"},
    };
    for (const Case& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"--output", "text"});
        RunResult r = run(args, bare);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        // rfind(prefix, 0) == 0 tests that the message starts with the prefix.
        EXPECT_EQ(r.err.rfind(c.message_start, 0), 0u) << r.err;
    }
    // Empty stdin is not valid JSON, so it fails like bad --data.
    RunResult empty_stdin = run({"create", "--data", "-", "--output", "text"}, bare, "");
    EXPECT_EQ(empty_stdin.exit_code, 2);
    EXPECT_EQ(empty_stdin.err.rfind("error: --data is not valid JSON: ", 0), 0u) << empty_stdin.err;
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_EQ(backend.connection_count(), 0u);
}

TEST_F(FlagsBody, IdsThatCannotBeOnePathSegmentAreRefusedBeforeConnecting) {
    // Each kind of id names itself in the message: flag key, version id, scheduled change id or
    // link id. All must fail with exit 2 before any connection.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"get", ""}, "invalid flag key '': "},
        {{"get", "."}, "invalid flag key '.': "},
        {{"get", ".."}, "invalid flag key '..': "},
        {{"update", "a\x01" "b", "--data", "{}"}, "invalid flag key "},
        {{"impact-preview", "..", "--data", "{}"}, "invalid flag key '..': "},
        {{"versions", "\n"}, "invalid flag key "},
        {{"archive", "--yes", kFlag, "."}, "invalid flag key '.': "},
        {{"bulk", "export", "ok", ""}, "invalid flag key '': "},
        {{"diff", "pay", ".."}, "invalid version id '..': "},
        {{"rollback", kFlag, ""}, "invalid version id '': "},
        {{"unschedule", "."}, "invalid scheduled change id '.': "},
        {{"reschedule", "..", "--at", "T"}, "invalid scheduled change id '..': "},
        {{"unlink", "pay", ""}, "invalid link id '': "},
    };
    for (const Case& c : cases) {
        auto args = c.args;
        args.insert(args.end(), {"--output", "text"});
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        EXPECT_EQ(r.err.rfind("error: " + c.message, 0), 0u) << r.err;
    }
    EXPECT_EQ(backend.connection_count(), 0u);
}

TEST_F(FlagsBody, MissingCredentialsComeAfterTheLocalChecks) {
    // Neither a token nor a team is set, yet exit 3 shows that the credential check comes before
    // the team check.
    EnvMap no_token = home.env();
    no_token["KESTRUNE_URL"] = backend.url("/api/v1");
    RunResult r = run({"list", "--output", "text"}, no_token);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.err, "error: no credentials for profile default: run kestrune configure or kestrune login\n");
    EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune
