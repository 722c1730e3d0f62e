// `flags kill`, `unkill` and `kill-switches`.
#include "commands/flags/fixture.hpp"

namespace kestrune::flags_test {
namespace {

// The kill and unkill paths sit under one flag's path. The active-switches path is not tied to a
// flag.
const std::string kDisable = kFlagPath + "/emergency-disable";
const std::string kEnable = kFlagPath + "/emergency-enable";
const std::string kActive = "/api/v1/features/active-kill-switches";

// Registers canned replies for the three endpoints. Tests re-register a route to change its
// answer, and the later reply is the one that takes effect.
class FlagsKill : public FlagsFixture {
protected:
    FlagsKill() {
        backend.on("POST", kDisable, Reply::json(200, Json{{"killed", true}}));
        backend.on("POST", kEnable, Reply::json(200, Json{{"killed", false}}));
        backend.on("GET", kActive, Reply::json(200, Json::array({{{"key", "pay"}, {"reason", "outage"}}})));
    }
};

// Bodies are compared as exact strings. Keys come out in alphabetical order whatever the option
// order (`expiresAt`, `reason`, `rollbackInMinutes`), options not given are left out, and 0 and -5
// are sent as they are.
TEST_F(FlagsKill, KillBodiesCarryWhatWasGiven) {
    struct Case {
        std::vector<std::string> args;
        std::string body;
    } cases[] = {
        {{"--reason", "outage"}, R"({"reason":"outage"})"},
        {{"--reason", ""}, R"({"reason":""})"},
        {{"--reason", "r", "--rollback-in", "30"}, R"({"reason":"r","rollbackInMinutes":30})"},
        {{"--reason", "r", "--rollback-in", "0"}, R"({"reason":"r","rollbackInMinutes":0})"},
        {{"--reason", "r", "--rollback-in=-5"}, R"({"reason":"r","rollbackInMinutes":-5})"},
        {{"--reason", "r", "--rollback-in", "2147483647"}, R"({"reason":"r","rollbackInMinutes":2147483647})"},
        // Not an RFC 3339 time, sent all the same.
        {{"--expires-at", "tomorrow", "--reason", "r"}, R"({"expiresAt":"tomorrow","reason":"r"})"},
        {{"--rollback-in", "15", "--expires-at", "2026-12-13T00:00:00Z", "--reason", "r"},
         R"({"expiresAt":"2026-12-13T00:00:00Z","reason":"r","rollbackInMinutes":15})"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"kill", kFlag};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_json(args, env(""));  // an id needs no team
        ASSERT_EQ(r.exit_code, 0) << c.body << r.err;
        EXPECT_EQ(last().method + " " + last().target, "POST " + kDisable);
        EXPECT_EQ(last().body, c.body);
        EXPECT_EQ(Json::parse(r.out), (Json{{"killed", true}}));
    }
    // Exactly one request per case, which shows that an id needs no by-key lookup.
    EXPECT_EQ(backend.request_count(), std::size(cases));
}

// A key costs a lookup before each write, giving four requests for two commands. Without a team,
// the key cannot be resolved: both commands exit 2 and no further request is made, so the count
// stays at 4.
TEST_F(FlagsKill, KeysAreLookedUpInTheTeam) {
    key_is("pay", kFlag);
    ASSERT_EQ(run({"kill", "pay", "--reason", "r"}).exit_code, 0);
    ASSERT_EQ(run({"unkill", "pay", "--reason", "fixed"}).exit_code, 0);
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/pay", "POST " + kDisable,
                                                   "GET " + kFeatures + "/by-key/pay", "POST " + kEnable}));
    EXPECT_EQ(last().body, R"({"reason":"fixed"})");

    for (const char* sub : {"kill", "unkill"}) {
        RunResult r = run({sub, "pay", "--reason", "r"}, env(""));
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    }
    EXPECT_EQ(backend.request_count(), 4u);
}

// The text output renders the reply as `key: value` lines.
TEST_F(FlagsKill, UnkillSendsOnlyTheReason) {
    RunResult r = run({"unkill", kFlag, "--reason", ""}, env(""));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST " + kEnable}));
    EXPECT_EQ(last().body, R"({"reason":""})");
    EXPECT_EQ(r.out, "killed: false\n");
}

// Missing `--reason`, missing flag argument, a negative value without `=`, values just outside the
// 32-bit range on either side, and a unit suffix (`30m`) are all refused by the parser.
TEST_F(FlagsKill, TheParserRejectsBeforeConnecting) {
    std::vector<std::vector<std::string>> cases{
        {"kill", kFlag},
        {"unkill", kFlag},
        {"kill", "--reason", "r"},
        {"kill", kFlag, "--reason", "r", "--rollback-in", "-5"},
        {"kill", kFlag, "--reason", "r", "--rollback-in", "2147483648"},
        {"kill", kFlag, "--reason", "r", "--rollback-in=-2147483649"},
        {"kill", kFlag, "--reason", "r", "--rollback-in", "30m"},
    };
    for (const auto& args : cases) {
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << args.back();
        EXPECT_FALSE(r.err.empty());
    }
    // Counts connections, not just requests, so not even a socket is opened.
    EXPECT_EQ(backend.connection_count(), 0u);
}

// With no team, the query string is absent. With the environment's team, `teamId` is added. A GET
// without a body sends no Content-Type.
TEST_F(FlagsKill, KillSwitchesNarrowToATeamOnlyWhenOneIsConfigured) {
    RunResult all = run({"kill-switches"}, env(""));
    ASSERT_EQ(all.exit_code, 0) << all.err;
    EXPECT_EQ(last().target, kActive);
    EXPECT_FALSE(last().has_header("Content-Type"));

    ASSERT_EQ(run({"kill-switches"}).exit_code, 0);
    EXPECT_EQ(last().target, kActive + "?teamId=" + kTeam);

    // `SHOP` matches the listed name `Shop`, so the name lookup ignores case.
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", kOther}, {"name", "Shop"}}})));
    RunResult named = run({"kill-switches", "--team", "SHOP"}, env(""));
    ASSERT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(last().target, kActive + "?teamId=" + kOther);
    EXPECT_NE(named.out.find("outage"), std::string::npos) << named.out;

    // A team that is named but not found is an error, not "every team".
    std::size_t before = backend.request_count();
    RunResult unknown = run({"kill-switches", "--team", "nope"}, env(""));
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "error: team 'nope' not found; available: Shop\n");
    EXPECT_EQ(targets().back(), "GET /api/v1/teams");
    EXPECT_EQ(backend.request_count(), before + 1);
}

// With no team configured, the `team_id` claim of a system-client token supplies the team.
TEST_F(FlagsKill, KillSwitchesOfASystemClientTokenUseItsTeam) {
    EnvMap e = env("");
    e["KESTRUNE_TOKEN"] = token_with_claims({{"sub", "c"}, {"token_type", "system_client"}, {"team_id", kOther}});
    RunResult r = run({"kill-switches"}, e);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kActive + "?teamId=" + kOther}));
}

// Each status maps to its own exit code (401→3, 403→4, 404→5, 409→6, 503→7), and 400 falls back to
// 1. The message joins the API's message, code and HTTP status, and stdout stays empty.
TEST_F(FlagsKill, ErrorAnswersKeepTheirStatus) {
    struct Case {
        int status;
        int exit_code;
    } cases[] = {{401, 3}, {403, 4}, {404, 5}, {409, 6}, {503, 7}, {400, 1}};
    for (const Case& c : cases) {
        backend.on("POST", kDisable, Reply::json(c.status, api_error("refused", "no")));
        RunResult r = run({"kill", kFlag, "--reason", "r"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.status;
        EXPECT_EQ(r.err, "error: no (code refused, HTTP " + std::to_string(c.status) + ")\n");
        EXPECT_EQ(r.out, "");
    }
}

// A redirected write is never turned into a read, nor carried with its body
// and token to another origin.
TEST_F(FlagsKill, RedirectedWritesAreNotFollowed) {
    // A second backend stands for another origin. 302 and 303 point to a GET on the same backend;
    // 307 and 308 point to a POST elsewhere. Every case must exit 1, the first backend must see
    // only POSTs, and the other backend must see no request.
    FakeBackend elsewhere;
    elsewhere.on("POST", "/api/v1/x", Reply::json(200, Json{{"killed", true}}));
    backend.on("GET", "/api/v1/moved", Reply::json(200, Json{{"killed", true}}));
    struct Case {
        int status;
        std::string location;
    } cases[] = {{302, backend.url("/api/v1/moved")}, {303, backend.url("/api/v1/moved")},
                 {307, elsewhere.url("/api/v1/x")}, {308, elsewhere.url("/api/v1/x")}};
    for (const Case& c : cases) {
        backend.on("POST", kDisable, Reply::json(c.status, Json::object()).with_header("Location", c.location));
        RunResult r = run({"kill", kFlag, "--reason", "r"});
        EXPECT_EQ(r.exit_code, 1) << c.status << r.err;
        EXPECT_EQ(r.out, "");
    }
    for (const RecordedRequest& request : backend.requests()) EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::flags_test
