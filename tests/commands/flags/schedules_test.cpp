// `flags schedules`, `schedule`, `unschedule` and `reschedule`.
#include "commands/flags/fixture.hpp"

namespace kestrune::flags_test {
namespace {

// Both listing and creating scheduled changes use this path under the flag. Cancelling and
// rescheduling use a separate, team-free path keyed by the change id.
const std::string kChanges = kFlagPath + "/scheduled-changes";

class FlagsSchedule : public FlagsFixture {
protected:
    FlagsSchedule() {
        backend.on("POST", kChanges, Reply::json(201, Json{{"id", "sc-1"}, {"status", "PENDING"}}));
        backend.on("GET", kChanges, Reply::json(200, Json::array({{{"id", "sc-1"}, {"action", "ENABLE_FEATURE"}}})));
    }
    // `flags schedule ID --action enable-feature --at T --reason R` plus `extra`.
    std::vector<std::string> schedule(std::vector<std::string> extra, const std::string& flag = kFlag) const {
        // These four options are the ones the parser requires, as TheParserRejectsBeforeConnecting
        // shows. The test's extra options are appended after them.
        std::vector<std::string> args{"schedule", flag, "--action", "enable-feature", "--at", "2027-01-01T09:00:00Z",
                                      "--reason", "launch"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

TEST_F(FlagsSchedule, ScheduleBodies) {
    // The file's keys are written as b, a. The expected body lists them as a, b, which shows the
    // payload is re-serialized with sorted keys.
    home.write("payload.json", R"({"b":1,"a":[true]})");
    struct Case {
        std::vector<std::string> extra;
        std::string stdin_text;
        std::string body;
    } cases[] = {
        {{}, "", R"({"action":"ENABLE_FEATURE","reason":"launch","scheduledAt":"2027-01-01T09:00:00Z"})"},
        {{"--timezone", "Europe/Paris", "--payload", R"({"z":0,"y":{"b":2,"a":1}})", "--requested-status",
          "DEPLOYED", "--stage", "st-1"},
         "",
         R"({"action":"ENABLE_FEATURE","payload":{"y":{"a":1,"b":2},"z":0},"reason":"launch",)"
         R"("requestedStatus":"DEPLOYED","scheduledAt":"2027-01-01T09:00:00Z","stageId":"st-1",)"
         R"("timezone":"Europe/Paris"})"},
        {{"--payload", "42"}, "", R"({"action":"ENABLE_FEATURE","payload":42,"reason":"launch","scheduledAt":"2027-01-01T09:00:00Z"})"},
        {{"--payload", R"("text")"}, "",
         R"({"action":"ENABLE_FEATURE","payload":"text","reason":"launch","scheduledAt":"2027-01-01T09:00:00Z"})"},
        {{"--payload", "null"}, "",
         R"({"action":"ENABLE_FEATURE","payload":null,"reason":"launch","scheduledAt":"2027-01-01T09:00:00Z"})"},
        {{"--payload", "-"}, " [1, 2]\n",
         R"({"action":"ENABLE_FEATURE","payload":[1,2],"reason":"launch","scheduledAt":"2027-01-01T09:00:00Z"})"},
        {{"--payload", "@" + (home.dir() / "payload.json").string()}, "",
         R"({"action":"ENABLE_FEATURE","payload":{"a":[true],"b":1},"reason":"launch","scheduledAt":"2027-01-01T09:00:00Z"})"},
    };
    for (const Case& c : cases) {
        RunResult r = run(schedule(c.extra), env(""), c.stdin_text);  // an id needs no team
        ASSERT_EQ(r.exit_code, 0) << c.body << r.err;
        EXPECT_EQ(last().method + " " + last().target, "POST " + kChanges);
        EXPECT_EQ(last().body, c.body);
        // Text output prints one "key: value" line per reply field, in key order.
        EXPECT_EQ(r.out, "id: sc-1\nstatus: PENDING\n");
    }
    // kFlag is an id, so each case sends exactly one POST and no lookup.
    EXPECT_EQ(backend.request_count(), std::size(cases));
}

// Times, time zones and option mixes are the backend's to judge.
TEST_F(FlagsSchedule, ActionsAndTextsGoOutAsTyped) {
    struct Case {
        const char* action;
        const char* wire;
    } cases[] = {{"enable-feature", "ENABLE_FEATURE"},
                 {"disable-feature", "DISABLE_FEATURE"},
                 {"stage-change", "STAGE_CHANGE"},
                 {"archive-feature", "ARCHIVE_FEATURE"}};
    for (const Case& c : cases) {
        // The CLI passes a free-text time, an empty reason and an unknown time zone straight
        // through. Only the action name is mapped.
        RunResult r = run({"schedule", kFlag, "--action", c.action, "--at", "next week", "--reason", "", "--stage", "s",
                           "--timezone", "Mars/Olympus"});
        ASSERT_EQ(r.exit_code, 0) << c.action << r.err;
        EXPECT_EQ(last().json(), (Json{{"action", c.wire},
                                       {"reason", ""},
                                       {"scheduledAt", "next week"},
                                       {"stageId", "s"},
                                       {"timezone", "Mars/Olympus"}}));
    }
}

TEST_F(FlagsSchedule, TheParserRejectsBeforeConnecting) {
    // The cases cover an action in the wrong case, an action already in wire form, a missing
    // --action, --at or --reason, a missing flag, reschedule without --at, and unschedule with no
    // id.
    std::vector<std::vector<std::string>> cases{
        {"schedule", kFlag, "--action", "Enable-feature", "--at", "T", "--reason", "r"},
        {"schedule", kFlag, "--action", "ENABLE_FEATURE", "--at", "T", "--reason", "r"},
        {"schedule", kFlag, "--at", "T", "--reason", "r"},
        {"schedule", kFlag, "--action", "enable-feature", "--reason", "r"},
        {"schedule", kFlag, "--action", "enable-feature", "--at", "T"},
        {"schedule", "--action", "enable-feature", "--at", "T", "--reason", "r"},
        {"reschedule", "sc-1"},
        {"unschedule"},
    };
    for (const auto& args : cases) {
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_FALSE(r.err.empty());
    }
    // The first case's error must list all four accepted action names, so the user can see the
    // valid spellings.
    RunResult listed = run(cases[0]);
    for (const char* name : {"enable-feature", "disable-feature", "stage-change", "archive-feature"})
        EXPECT_NE(listed.err.find(name), std::string::npos) << listed.err;
    EXPECT_EQ(backend.connection_count(), 0u);
}

// A bad payload stops the command before the flag lookup; the connection,
// made first, still reports its own failure before the payload's.
TEST_F(FlagsSchedule, PayloadErrorsComeAfterConnectingAndBeforeTheLookup) {
    // "pay" is a key, yet the missing file is reported with exit 2 before any lookup. The message
    // uses the --data wording shared with read_data_arg.
    RunResult missing = run(schedule({"--payload", "@/nonexistent/p.json"}, "pay"));
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err.rfind("error: cannot read --data file /nonexistent/p.json: ", 0), 0u) << missing.err;

    backend.on("GET", kFeatures + "/by-key/gone", Reply::json(404, api_error("not_found", "no such flag")));
    RunResult bad = run(schedule({"--payload", "{oops"}, "gone"));
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_EQ(bad.err.rfind("error: --data is not valid JSON: ", 0), 0u) << bad.err;
    EXPECT_EQ(backend.request_count(), 0u);

    // The environment keeps the backend URL but supplies no token. The missing credentials then
    // win with exit 3, even though the payload is also invalid.
    EnvMap no_token = home.env();
    no_token["KESTRUNE_URL"] = backend.url("/api/v1");
    RunResult unauthenticated = run(schedule({"--payload", "{oops"}), no_token);
    EXPECT_EQ(unauthenticated.exit_code, 3);
    EXPECT_EQ(unauthenticated.err,
              "error: no credentials for profile default: run kestrune configure or kestrune login\n");
}

TEST_F(FlagsSchedule, SchedulesAndScheduleResolveAKey) {
    key_is("pay", kFlag);
    ASSERT_EQ(run({"schedules", "pay"}).exit_code, 0);
    ASSERT_EQ(run(schedule({}, "pay")).exit_code, 0);
    // Each run resolves "pay" with its own by-key GET, so two runs produce four requests.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/pay", "GET " + kChanges,
                                                   "GET " + kFeatures + "/by-key/pay", "POST " + kChanges}));
    // The listing GET carries no body.
    EXPECT_EQ(backend.requests()[1].body, "");

    for (auto args : {std::vector<std::string>{"schedules", "pay"}, schedule({}, "pay")}) {
        // Without a team the key cannot be resolved. Both commands fail with exit 2, and the count
        // stays at the four requests from above.
        RunResult r = run(args, env(""));
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    }
    EXPECT_EQ(backend.request_count(), 4u);
}

// A change is addressed by its own id, one segment, with no team at all.
TEST_F(FlagsSchedule, UnscheduleAndRescheduleAddressTheChange) {
    backend.on("PATCH", "/api/v1/scheduled-changes/sc-1/cancel", Reply::json(200, Json{{"status", "CANCELLED"}}));
    // The change id "a/b" is encoded into one segment, the same way link ids are.
    backend.on("PATCH", "/api/v1/scheduled-changes/a%2Fb/cancel", Reply::json(200, Json::object()));
    backend.on("PATCH", "/api/v1/scheduled-changes/sc-1/reschedule", Reply::empty(204));
    struct Case {
        std::vector<std::string> args;
        std::string target;
        std::string body;
    } cases[] = {
        {{"unschedule", "sc-1"}, "/api/v1/scheduled-changes/sc-1/cancel", "{}"},
        {{"unschedule", "sc-1", "--reason", "not needed"}, "/api/v1/scheduled-changes/sc-1/cancel",
         R"({"reason":"not needed"})"},
        {{"unschedule", "a/b"}, "/api/v1/scheduled-changes/a%2Fb/cancel", "{}"},
        {{"reschedule", "sc-1", "--at", "later"}, "/api/v1/scheduled-changes/sc-1/reschedule",
         R"({"scheduledAt":"later"})"},
        {{"reschedule", "sc-1", "--timezone", "UTC", "--reason", "slip", "--at", "2027-02-01T00:00:00Z"},
         "/api/v1/scheduled-changes/sc-1/reschedule",
         R"({"reason":"slip","scheduledAt":"2027-02-01T00:00:00Z","timezone":"UTC"})"},
    };
    for (const Case& c : cases) {
        RunResult r = run(c.args, env(""));
        ASSERT_EQ(r.exit_code, 0) << c.target << r.err;
        EXPECT_EQ(last().method, "PATCH");
        EXPECT_EQ(last().target, c.target);
        EXPECT_EQ(last().body, c.body);
        // Every PATCH is labelled JSON, even when its body is just "{}".
        EXPECT_EQ(last().header("Content-Type"), "application/json");
    }
    EXPECT_EQ(backend.request_count(), std::size(cases));
    // The cancel reply is printed as returned. The 204 from reschedule prints as an empty object.
    EXPECT_EQ(Json::parse(run_json({"unschedule", "sc-1"}, env("")).out), (Json{{"status", "CANCELLED"}}));
    EXPECT_EQ(Json::parse(run_json({"reschedule", "sc-1", "--at", "x"}, env("")).out), Json::object());

    // sc-404 has no scripted route, so the fake backend's not_found text comes back verbatim and
    // the command exits with 5.
    RunResult unknown = run({"unschedule", "sc-404"});
    EXPECT_EQ(unknown.exit_code, 5);
    EXPECT_EQ(unknown.err, "error: no reply scripted for PATCH /api/v1/scheduled-changes/sc-404/cancel "
                           "(code not_found, HTTP 404)\n");
}

}  // namespace
}  // namespace kestrune::flags_test
