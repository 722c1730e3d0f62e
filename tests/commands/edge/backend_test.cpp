// The backend branches of `edge`: snapshot export to a file, the snapshot
// signing keys (with the local refusals of create and rotate), relays and
// the fleet, against the scripted backend.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "support/test_io.hpp"

namespace kestrune::command_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::names_in;

// Full request paths the scripted backend is told to answer, and the form in which seen() lists
// the requests it got.
const std::string kKeys = "/api/v1/edge/snapshot-keys";
const std::string kRelays = "/api/v1/edge/relays";
const std::string kFleet = "/api/v1/edge/fleet";
// The snapshot path carries the team id, so an export that reaches this route shows the team was
// resolved to kShopId.
const std::string kShopSnapshot = std::string("/api/v1/teams/") + kShopId + "/edge-snapshot";

// A key row as the backend lists it; trustedKey is built from the id, so the table output can be
// searched for one key's value, for example "k2:AAAA".
Json key_row(const std::string& id, const std::string& status) {
    return {{"createdAt", "2024-05-01T10:00:00Z"}, {"keyId", id}, {"status", status},
            {"trustedKey", id + ":AAAA"}};
}

// Fixture for the admin branches, adding two helpers on top of CommandTest's backend, home and
// run.
class EdgeAdmin : public CommandTest {
protected:
    // The HTTP methods of every request the shared backend received, in order, so a test can count
    // POSTs across several runs.
    std::vector<std::string> methods() const {
        std::vector<std::string> list;
        for (const auto& r : backend.requests()) list.push_back(r.method);
        return list;
    }
    // Export target directory inside the test home; create_directories does nothing when the
    // directory exists, so every call returns the same place and names_in can check it holds only
    // the expected file.
    fs::path out_dir() const {
        fs::path dir = home.dir() / "snapshots";
        fs::create_directories(dir);
        return dir;
    }
};

// --- keys ------------------------------------------------------------------

TEST_F(EdgeAdmin, KeysListShowsTheColumns) {
    // k2 comes first on purpose: the JSON check below compares the backend array unchanged, so
    // rows must keep the backend's order.
    Json rows = Json::array({key_row("k2", "active"), key_row("k1", "retired")});
    // Only the retired key carries retiredAt, so the RETIRED column must cope with a missing field
    // and still show this value.
    rows[1]["retiredAt"] = "2024-06-01T00:00:00Z";
    backend.on("GET", kKeys, Reply::json(200, rows));

    auto json = run({"edge", "keys", "list"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // JSON output wraps the backend array under "items" without reshaping any row.
    EXPECT_EQ(Json::parse(json.out), Json({{"items", rows}}));
    EXPECT_EQ(seen(), std::vector<std::string>{"GET " + kKeys});
    // The bearer token is the one the fixture's credentials provide.
    EXPECT_EQ(backend.requests()[0].header("Authorization"), "Bearer tok");

    auto table = run({"edge", "keys", "list", "--output", "table"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    // Position of each header in the table output; npos marks a header that is missing.
    std::vector<std::size_t> at;
    for (const char* header : {"KEY ID", "STATUS", "CREATED", "RETIRED", "TRUSTED KEY"})
        at.push_back(table.out.find(header));
    // npos is the largest size_t, so a missing header anywhere but last sits before a smaller
    // position and breaks the order; a missing last header keeps the order, which is why the next
    // check looks at the last one alone.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << table.out;
    EXPECT_EQ(at.back() == std::string::npos, false) << table.out;
    // Cell values are checked too, not only headers: the active row's trusted key and the retired
    // row's date.
    EXPECT_NE(table.out.find("k2:AAAA"), std::string::npos);
    EXPECT_NE(table.out.find("2024-06-01T00:00:00Z"), std::string::npos);
}

TEST_F(EdgeAdmin, EmptyListsPrintAnEmptyItemsArray) {
    // Each list command is run against an empty array: JSON output must be exactly an empty items
    // array with two-space indent, and the text form must print no hint about hidden rows.
    for (const auto& [words, path] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"edge", "keys", "list"}, kKeys}, {{"edge", "relays", "list"}, kRelays}, {{"edge", "fleet"}, kFleet}}) {
        // Each iteration registers the route for its own path on the shared backend.
        backend.on("GET", path, Reply::json(200, Json::array()));
        auto r = run(words);
        EXPECT_EQ(r.exit_code, 0) << path << ": " << r.err;
        EXPECT_EQ(r.out, "{\n  \"items\": []\n}\n") << path;

        std::vector<std::string> table_words = words;
        // The global output option is accepted after the leaf subcommand's words.
        table_words.insert(table_words.end(), {"--output", "text"});
        auto text = run(table_words);
        EXPECT_EQ(text.exit_code, 0) << path;
        // The "use --all" hint must not appear when there is nothing to hide.
        EXPECT_EQ(text.out.find("shown; use --all"), std::string::npos) << path;
    }
}

// Create and rotate read the key list first and decide locally. The cases show the rules: only the
// first element whose status is exactly "active" counts, and only with a string keyId. Non-object
// elements are skipped, and a body that is not an array counts as no keys. Create is refused when
// a key counts as active, and rotate when none does. Either refusal exits 6 with a 409-style
// message and sends no POST.
TEST_F(EdgeAdmin, CreateAndRotateCheckTheActiveKeyFirst) {
    struct Case {
        std::string name;
        Json keys;
        std::string command;
        int exit_code;
        std::string err;          // empty: success
        std::optional<bool> rotate;  // the POST body's flag, when a POST is sent
    };
    const std::string active_msg = "error: snapshot key k2 is active; run 'kestrune edge keys rotate' to replace it "
                                   "(code snapshot_key_active, HTTP 409)\n";
    const std::string none_msg = "error: no snapshot key is active; run 'kestrune edge keys create' to create the "
                                 "first one (code snapshot_key_none_active, HTTP 409)\n";
    // keyId 7 is a number while k9 is also active, yet create succeeds and rotate is refused: only
    // the first active element is looked at, and its non-string id makes it not count.
    Json active_without_id = Json::array({{{"status", "active"}, {"keyId", 7}}, key_row("k9", "active")});
    std::vector<Case> cases = {
        {"create with an active key", Json::array({key_row("k1", "retired"), key_row("k2", "active")}), "create", 6,
         active_msg, std::nullopt},
        {"create, first active element has no string id", active_without_id, "create", 0, "", false},
        {"rotate, first active element has no string id", active_without_id, "rotate", 6, none_msg, std::nullopt},
        {"rotate with no keys", Json::array(), "rotate", 6, none_msg, std::nullopt},
        {"create with no keys", Json::array(), "create", 0, "", false},
        {"create, status in another case", Json::array({key_row("k1", "Active"), key_row("k3", "ACTIVE ")}), "create",
         0, "", false},
        {"rotate with an active key", Json::array({"junk", key_row("k2", "active")}), "rotate", 0, "", true},
        {"rotate, answer not an array", Json{{"items", Json::array({key_row("k2", "active")})}}, "rotate", 6, none_msg,
         std::nullopt},
    };
    // Each case gets its own FakeBackend and environment, so request lists never carry over
    // between cases; run_kestrune receives the URL and token directly instead of going through the
    // fixture's run.
    for (const Case& c : cases) {
        FakeBackend server;
        server.on("GET", kKeys, Reply::json(200, c.keys));
        server.on("POST", kKeys, Reply::json(201, {{"keyId", "k10"}, {"status", "active"}}));
        EnvMap e = home.env();
        e["KESTRUNE_URL"] = server.url("/api/v1");
        e["KESTRUNE_TOKEN"] = "tok";
        // Text output, so a refusal shows the "error: ... (code ..., HTTP 409)" line rather than a
        // JSON body.
        auto r = testing::run_kestrune({"edge", "keys", c.command, "--output", "text"}, e);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        auto requests = server.requests();
        // A set rotate field means the command went through: a GET then a POST, where the body's
        // rotate value tells which command sent it (true for rotate, false for create).
        if (c.rotate) {
            EXPECT_EQ(r.err, "") << c.name;
            EXPECT_EQ(r.out, "keyId: k10\nstatus: active\n") << c.name;
            ASSERT_EQ(requests.size(), 2u) << c.name;
            EXPECT_EQ(requests[1].method, "POST");
            // Compared as raw text, so the body must be compact JSON with no spaces.
            EXPECT_EQ(requests[1].body, *c.rotate ? R"({"rotate":true})" : R"({"rotate":false})") << c.name;
            EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
        } else {
            // A refusal prints its message on stderr and nothing on stdout.
            EXPECT_EQ(r.err, c.err) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
            ASSERT_EQ(requests.size(), 1u) << c.name;  // no POST after a refusal
            EXPECT_EQ(requests[0].method, "GET");
        }
    }
}

// In JSON mode the same refusal goes to stderr as a conflict body: keys in alphabetical order,
// details null, error "Conflict", and the message without the "(code ..., HTTP 409)" suffix of the
// text form.
TEST_F(EdgeAdmin, RefusedCreateInJsonPrintsTheConflictBody) {
    backend.on("GET", kKeys, Reply::json(200, Json::array({key_row("k2", "active")})));
    auto r = run({"edge", "keys", "create", "--json"});
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "{\n  \"code\": \"snapshot_key_active\",\n  \"details\": null,\n  \"error\": \"Conflict\",\n"
              "  \"message\": \"snapshot key k2 is active; run 'kestrune edge keys rotate' to replace it\"\n}\n");
}

// Backend errors map to exit codes by status: 403 gives 4, 409 gives 6 and 401 gives 3.
TEST_F(EdgeAdmin, BackendRefusalsPassThrough) {
    backend.on("GET", kKeys, Reply::json(403, {{"code", "forbidden"}, {"message", "admins only"}}));
    backend.on("POST", kRelays, Reply::json(409, {{"code", "relay_exists"}, {"message", "already registered"}}));
    backend.on("GET", kFleet, Reply::json(401, {{"code", "unauthorized"}, {"message", "who are you"}}));

    auto list = run({"edge", "keys", "list"});
    EXPECT_EQ(list.exit_code, 4);
    // create sees the 403 on its GET and stops there, so no POST follows; the text error repeats
    // the backend's message and code.
    auto create = run({"edge", "keys", "create", "--output", "text"});
    EXPECT_EQ(create.exit_code, 4);
    EXPECT_EQ(create.err, "error: admins only (code forbidden, HTTP 403)\n");
    auto add = run({"edge", "relays", "register", "--client", "c", "--node", "n"});
    EXPECT_EQ(add.exit_code, 6);
    auto fleet = run({"edge", "fleet"});
    EXPECT_EQ(fleet.exit_code, 3);
    std::vector<std::string> sent = methods();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST"), 1);  // only the relay registration
}

// The key id "k/1 x" is percent-encoded as k%2F1%20x, so the slash and space stay inside one path
// segment instead of adding another segment.
TEST_F(EdgeAdmin, RetireSendsTheIdAsOneSegment) {
    // The reply body is ignored; the printed message is built from the id typed on the command
    // line.
    backend.on("DELETE", kKeys + "/k%2F1%20x", Reply::json(200, {{"ignored", true}}));
    auto r = run({"edge", "keys", "retire", "k/1 x", "--output", "text"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "retired snapshot key k/1 x\n");
    EXPECT_EQ(seen(), std::vector<std::string>{"DELETE " + kKeys + "/k%2F1%20x"});

    auto json = run({"edge", "keys", "retire", "k/1 x"});
    // The JSON form puts the same sentence under "message".
    EXPECT_EQ(Json::parse(json.out), Json({{"message", "retired snapshot key k/1 x"}}));

    backend.on("DELETE", kKeys + "/gone", Reply::json(404, {{"code", "not_found"}, {"message", "no such key"}}));
    auto missing = run({"edge", "keys", "retire", "gone"});
    // A 404 maps to exit 5, with nothing on stdout.
    EXPECT_EQ(missing.exit_code, 5);
    EXPECT_EQ(missing.out, "");
}

// Ids that would change the request path once placed in a URL (".", "..", an empty id, or one
// ending in a newline) are refused locally with exit 2.
TEST_F(EdgeAdmin, SegmentsThatWouldMoveTheRequestAreRefusedBeforeConnecting) {
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"edge", "keys", "retire", ".."},
             {"edge", "keys", "retire", ""},
             {"edge", "relays", "remove", "."},
             {"edge", "relays", "remove", "c:n\n"}}) {
        // No token at all: the segment is refused before the credentials are looked at.
        std::vector<std::string> args = words;
        args.insert(args.end(), {"--output", "text"});
        auto r = run(args, {}, "");
        // words.back() names the offending id in any failure output.
        EXPECT_EQ(r.exit_code, 2) << words.back() << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    }
    // After all four runs the backend still has not seen a single request.
    EXPECT_EQ(backend.request_count(), 0u);
}

// --- relays and fleet -----------------------------------------------------

TEST_F(EdgeAdmin, RelaysRegisterListAndRemove) {
    // The register reply is printed as JSON unchanged.
    backend.on("POST", kRelays, Reply::json(201, {{"nodeKey", "c-1:edge a"}, {"teamId", kShopId}}));
    auto add = run({"edge", "relays", "register", "--node", "edge a", "--client", "c-1"});
    ASSERT_EQ(add.exit_code, 0) << add.err;
    EXPECT_EQ(Json::parse(add.out), Json({{"nodeKey", "c-1:edge a"}, {"teamId", kShopId}}));
    // The body lists clientId before nodeId even though --node was typed first; it is compact, and
    // the node id keeps its space.
    EXPECT_EQ(backend.requests()[0].body, R"({"clientId":"c-1","nodeId":"edge a"})");

    Json relays = Json::array({{{"clientId", "c-1"},
                                {"nodeId", "edge a"},
                                {"nodeKey", "c-1:edge a"},
                                {"registeredAt", "2024-05-01T10:00:00Z"},
                                {"teamId", kShopId}}});
    backend.on("GET", kRelays, Reply::json(200, relays));
    auto table = run({"edge", "relays", "list", "--output", "table"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    std::vector<std::size_t> at;
    for (const char* header : {"NODE KEY", "CLIENT", "NODE ID", "TEAM", "REGISTERED"})
        at.push_back(table.out.find(header));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << table.out;
    EXPECT_NE(at.back(), std::string::npos);

    // A 204 with an empty body still counts as success; the message is built from the typed node
    // key.
    backend.on("DELETE", kRelays + "/c-1:edge%20a", Reply::empty(204));
    // In the request path the colon stays literal while the space becomes %20.
    auto remove = run({"edge", "relays", "remove", "c-1:edge a", "--output", "text"});
    EXPECT_EQ(remove.exit_code, 0) << remove.err;
    EXPECT_EQ(remove.out, "removed relay c-1:edge a\n");
    EXPECT_EQ(seen().back(), "DELETE " + kRelays + "/c-1:edge%20a");
}

TEST_F(EdgeAdmin, FleetShowsTheColumns) {
    Json nodes = Json::array({{{"configAgeSecs", 12},
                               {"configSource", "backend"},
                               {"connected", true},
                               {"lastSeenAt", "2024-05-01T10:00:00Z"},
                               {"nodeKey", "c:n"},
                               {"role", "relay"},
                               {"servesHttp", false},
                               {"version", "1.2.3"}}});
    // One node row is enough: the checks below need only the nine headers in order and the version
    // cell.
    backend.on("GET", kFleet, Reply::json(200, nodes));
    auto table = run({"edge", "fleet", "--output", "table"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    std::vector<std::size_t> at;
    for (const char* header :
         {"NODE KEY", "ROLE", "VIA", "SERVES HTTP", "SOURCE", "AGE (S)", "VERSION", "LAST SEEN", "CONNECTED"})
        at.push_back(table.out.find(header));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << table.out;
    EXPECT_NE(at.back(), std::string::npos);
    EXPECT_NE(table.out.find("1.2.3"), std::string::npos);

    auto json = run({"edge", "fleet"});
    // JSON output wraps the node array under "items" unchanged.
    EXPECT_EQ(Json::parse(json.out), Json({{"items", nodes}}));
}

// With an empty token and no other credentials the command exits 3, the same code a 401 gives,
// without sending any request.
TEST_F(EdgeAdmin, NoCredentialsIsAnAuthError) {
    auto r = run({"edge", "fleet"}, {}, "");
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(backend.request_count(), 0u);
}

// --- snapshot export ---------------------------------------------------------

TEST_F(EdgeAdmin, ExportWritesTheSnapshotByteForByte) {
    // The length argument keeps the embedded zero byte that the C-string constructor would stop
    // at; five escaped bytes plus the eight letters of "snapshot" make the 13 the summary reports.
    std::string bytes("\x0a\x03\x00\xff\x12snapshot", 13);
    Reply reply = Reply::text(200, bytes, "application/octet-stream");
    // A small piece_size makes the backend serve the 13 bytes in several pieces, and the file must
    // still match every byte.
    reply.piece_size = 4;
    backend.on("GET", kShopSnapshot, reply);
    fs::path file = out_dir() / "snap.bin";
    // The global option after the subcommand picks the team.
    auto r = run({"edge", "snapshot", "export", "--out", file.string(), "--team", kShopId});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The summary gives the byte count, the path as it was passed, and the team used.
    EXPECT_EQ(Json::parse(r.out), Json({{"bytes", 13}, {"file", file.string()}, {"teamId", kShopId}}));
    EXPECT_EQ(home.read(file), bytes);
    // Only snap.bin is in the directory, so no partial or extra file remains after a successful
    // write.
    EXPECT_EQ(names_in(out_dir()), std::vector<std::string>{"snap.bin"});
    EXPECT_EQ(seen(), std::vector<std::string>{"GET " + kShopSnapshot});

    // The second export replaces the existing file; text output prints the same summary as "key:
    // value" lines in the same key order.
    auto text = run({"edge", "snapshot", "export", "--out", file.string(), "--team", kShopId, "--output", "text"});
    EXPECT_EQ(text.out, "bytes: 13\nfile: " + file.string() + "\nteamId: " + kShopId + "\n");
}

TEST_F(EdgeAdmin, ExportFindsTheTeam) {
    // The teams route lets a team given by name be looked up; two_teams comes from the fixture.
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", kShopSnapshot, Reply::text(200, "s"));
    fs::path file = out_dir() / "by-name.bin";
    // KESTRUNE_TEAM names the team "shop" and the export still reaches kShopSnapshot, so the name
    // was resolved to its id through the teams list.
    auto by_name = run({"edge", "snapshot", "export", "--out", file.string()}, {{"KESTRUNE_TEAM", "shop"}});
    EXPECT_EQ(by_name.exit_code, 0) << by_name.err;
    EXPECT_EQ(seen().back(), "GET " + kShopSnapshot);

    // A system-client token brings its own team.
    std::string bound = token_with_claims({{"sub", "c"}, {"token_type", "system_client"}, {"team_id", kShopId}});
    fs::path other = out_dir() / "bound.bin";
    // No --team and no KESTRUNE_TEAM: the token's team_id claim alone picks the snapshot path.
    auto by_token = run({"edge", "snapshot", "export", "--out", other.string()}, {}, bound);
    EXPECT_EQ(by_token.exit_code, 0) << by_token.err;
    EXPECT_EQ(Json::parse(by_token.out)["teamId"], kShopId);
    EXPECT_EQ(home.read(other), "s");
}

TEST_F(EdgeAdmin, ExportWithoutATeamFailsBeforeAnyDownload) {
    fs::path file = out_dir() / "snap.bin";
    // Without --team, KESTRUNE_TEAM or a profile team, the command exits 2 with the three ways to
    // set one, sends nothing and creates no file.
    auto r = run({"edge", "snapshot", "export", "--out", file.string(), "--output", "text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_FALSE(fs::exists(file));
}

// Each failure must leave the previous file's content untouched and no other file in the
// directory; the file is rewritten before each case so every case starts from the same state.
TEST_F(EdgeAdmin, FailedExportLeavesTheEarlierFileAlone) {
    fs::path dir = out_dir();
    fs::path file = dir / "snap.bin";
    Reply cut = Reply::text(200, "partial");
    // Content-Length promises 1000 bytes but only "partial" is sent before the connection closes,
    // so the download ends short.
    cut.with_header("Content-Length", "1000");
    cut.close_after = true;
    Reply stalled = Reply::text(200, "first part, second part");
    // The body stops partway through; with --timeout 1 the wait ends with the "no data from the
    // server for 1s" error.
    stalled.stall_after = 5;
    struct Case {
        std::string name;
        Reply reply;
        int exit_code;
        std::string err_start;
    };
    std::vector<Case> cases = {
        {"404", Reply::json(404, {{"code", "no_key"}, {"message", "no active key"}}), 5, "error: no active key"},
        {"cut short", cut, 7, "error: "},
        {"stalled", stalled, 7, "error: no data from the server for 1s; raise --timeout or KESTRUNE_TIMEOUT"},
        {"no answer", [] { Reply r; r.close_without_answer = true; return r; }(), 7, "error: "},
    };
    for (const Case& c : cases) {
        home.write(file, "earlier snapshot");
        backend.on("GET", kShopSnapshot, c.reply);
        // Global options placed before `edge` apply just as they do after it.
        auto r = run({"--output", "text", "edge", "snapshot", "export", "--out", file.string(), "--team", kShopId,
                      "--timeout", "1"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << ": " << r.err;
        // No summary is printed when the export fails.
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(home.read(file), "earlier snapshot") << c.name;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"snap.bin"}) << c.name;
    }
}

// A symlink or a directory as the target is refused with exit 2 and a "cannot write <path>:" error
// before any request is sent, and the file behind the link keeps its content.
TEST_F(EdgeAdmin, ExportNeverWritesThroughALink) {
    fs::path dir = out_dir();
    home.write(dir / "precious", "keep me");
    // link.bin points at precious, so writing through the link would replace "keep me".
    fs::create_symlink(dir / "precious", dir / "link.bin");
    fs::create_directory(dir / "a-dir");
    backend.on("GET", kShopSnapshot, Reply::text(200, "snapshot"));
    for (const char* name : {"link.bin", "a-dir"}) {
        auto r = run({"edge", "snapshot", "export", "--out", (dir / name).string(), "--team", kShopId, "--output", "text"});
        EXPECT_EQ(r.exit_code, 2) << name << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with("error: cannot write " + (dir / name).string() + ": ")) << r.err;
    }
    EXPECT_EQ(home.read(dir / "precious"), "keep me");
    EXPECT_EQ(backend.request_count(), 0u);  // refused before connecting
}

}  // namespace
}  // namespace kestrune::command_test
