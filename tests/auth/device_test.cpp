// Device-code login against the fake backend, on a virtual clock so that
// the backend's pace can be checked without waiting for it.
#include <gtest/gtest.h>

#include "auth/device.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_terminal.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::FakeTerminal;
using testing::Reply;

// Builds an authorize answer with a 600-second lifetime and a 5-second interval by default; the
// interval is a Json so cases can pass fractional, negative or string values and check that they
// are rejected.
Json authorization(std::uint64_t expires_in = 600, Json interval = 5) {
    return Json{{"deviceCode", "dev-1"},
                {"userCode", "ABCD-EFGH"},
                {"verificationUri", "https://id.example.test/device"},
                {"verificationUriComplete", "https://id.example.test/device?code=ABCD-EFGH"},
                {"expiresIn", expires_in},
                {"interval", interval}};
}

Json login_answer() {
    return Json{{"token", "tok"}, {"refreshToken", "ref"}, {"expiresIn", 3600}, {"user", {{"id", "u"}, {"username", "ann"}}}};
}

// The body may name the outcome under either "code" or "error"; the tests use both keys, so the
// login must read either one.
Reply poll_error(int status, Json body) { return Reply::json(status, std::move(body)); }

// Sleeps advance a virtual clock and are recorded in seconds.
struct VirtualClock {
    // Each sleep adds to now, so the virtual time that has passed is now minus this starting
    // point.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    // Each requested sleep in whole seconds, in call order; the tests compare this list with the
    // pace they expect.
    std::vector<std::int64_t> sleeps;
    // Both lambdas capture this, so the VirtualClock must outlive any login that uses the returned
    // DeviceClock.
    DeviceClock clock() {
        return {[this](std::chrono::seconds d) {
                    sleeps.push_back(d.count());
                    now += d;
                },
                [this] { return now; }};
    }
};

class DeviceLogin : public ::testing::Test {
protected:
    // Runs the device login against the fixture's backend, terminal and virtual clock;
    // open_browser decides whether the verification page may be opened at all.
    Result<LoginResponse> login(bool open_browser = true) {
        return device_code_login(backend.url("/api/v1"), 5, open_browser, terminal, virtual_clock.clock());
    }
    std::size_t polls() const {
        std::size_t n = 0;
        // The bool comparison adds 1 for each request to the token path, so only polls are counted
        // and the authorize request is not.
        for (const auto& r : backend.requests()) n += r.path == "/api/v1/auth/device/token";
        return n;
    }
    FakeBackend backend;
    FakeTerminal terminal;
    VirtualClock virtual_clock;
};

// Two pending answers, one under "code" and one under "error", then success: three polls, each
// after a 5-second sleep, plus the authorize request gives four requests in all.
TEST_F(DeviceLogin, ShowsTheCodeOpensThePageAndPollsAtTheInterval) {
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, authorization()));
    backend.on("POST", "/api/v1/auth/device/token",
               std::vector<Reply>{poll_error(400, {{"code", "authorization_pending"}}),
                                  poll_error(400, {{"error", "authorization_pending"}}), Reply::json(200, login_answer())});
    auto result = login();
    ASSERT_TRUE(result) << error_to_string(result.error());
    EXPECT_EQ(result->token, "tok");
    EXPECT_EQ(terminal.said, std::vector<std::string>{
                                 "To log in, open https://id.example.test/device and enter the code ABCD-EFGH\n"
                                 "(or open https://id.example.test/device?code=ABCD-EFGH)"});
    EXPECT_EQ(terminal.opened_urls, std::vector<std::string>{"https://id.example.test/device?code=ABCD-EFGH"});
    EXPECT_EQ(virtual_clock.sleeps, (std::vector<std::int64_t>{5, 5, 5}));
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].body, "{}");
    // Authorize sends an empty object; each poll sends only the device code from the authorize
    // answer.
    EXPECT_EQ(seen[1].body, R"({"deviceCode":"dev-1"})");
    for (const auto& r : seen) EXPECT_FALSE(r.has_header("Authorization"));
}

// The first login opens nothing because open_browser is false; the second is allowed to open a
// page but gets a file URL, so it also opens nothing; both still print the code, giving two lines.
TEST_F(DeviceLogin, NoBrowserOrANonWebPageOpensNothing) {
    backend.on("POST", "/api/v1/auth/device/token", Reply::json(200, login_answer()));
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, authorization()));
    ASSERT_TRUE(login(false));
    Json hostile = authorization();
    hostile["verificationUriComplete"] = "file:///etc/passwd";
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, hostile));
    ASSERT_TRUE(login(true));
    EXPECT_TRUE(terminal.opened_urls.empty());
    EXPECT_EQ(terminal.said.size(), 2u);
}

TEST_F(DeviceLogin, SlowDownAndRateLimitsFollowTheBackendsPace) {
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, authorization()));
    // Each poll takes the next reply in the list; after the 429s the sleep goes back to 15, so a
    // rate limit changes one wait without changing the pace.
    backend.on("POST", "/api/v1/auth/device/token",
               std::vector<Reply>{poll_error(400, {{"code", "slow_down"}}), poll_error(400, {{"code", "slow_down"}}),
                                  poll_error(429, {{"code", "rate"}}),
                                  poll_error(429, {{"code", "rate"}}).with_header("Retry-After", "7"),
                                  Reply::json(200, login_answer())});
    auto result = login();
    ASSERT_TRUE(result) << error_to_string(result.error());
    // 5; slow_down -> 10; slow_down -> 15; 429 waits 15+5 then 15; Retry-After 7 then 15.
    EXPECT_EQ(virtual_clock.sleeps, (std::vector<std::int64_t>{5, 10, 15, 20, 15, 7, 15}));
}

// Three 429 answers to authorize, then success: with no Retry-After the wait is 5 seconds, the
// second answer's Retry-After gives 2, and the final 0 is the sleep before the first poll at
// interval 0.
TEST_F(DeviceLogin, RateLimitedAuthorizeIsRetriedThreeTimes) {
    Reply limited = poll_error(429, {{"code", "too_many"}, {"message", "slow down"}});
    backend.on("POST", "/api/v1/auth/device/authorize",
               std::vector<Reply>{limited, Reply(limited).with_header("Retry-After", "2"), limited,
                                  Reply::json(200, authorization(600, 0))});
    backend.on("POST", "/api/v1/auth/device/token", Reply::json(200, login_answer()));
    ASSERT_TRUE(login());
    EXPECT_EQ(virtual_clock.sleeps, (std::vector<std::int64_t>{5, 2, 5, 0}));

    // This backend answers every authorize with 429, so the login gives up after the first try and
    // three retries, with three 5-second waits between them.
    FakeBackend always;
    always.on("POST", "/api/v1/auth/device/authorize", limited);
    VirtualClock other;
    auto result = device_code_login(always.url("/api/v1"), 5, true, terminal, other.clock());
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is(CliError::Kind::Api));
    // The 429 is passed through as an Api error that keeps its status, and it ends with exit code
    // 1.
    EXPECT_EQ(result.error().api_error().status, 429);
    EXPECT_EQ(result.error().exit_code(), 1);
    EXPECT_EQ(always.request_count(), 4u);
    EXPECT_EQ(other.sleeps, (std::vector<std::int64_t>{5, 5, 5}));
}

// Each case gets a fresh backend whose one poll answer ends the login: known codes give fixed
// messages with exit 3, an unknown code is echoed with exit 1, a missing code reads "unknown", 401
// and 500 pass through as Api errors, and malformed 200 answers are unexpected token responses.
TEST_F(DeviceLogin, PollOutcomesEndTheLoginWithThePartsErrors) {
    struct Case {
        const char* label;
        Reply reply;
        std::string message;  // "" for an Api error passed through
        int exit_code;
    };
    Case cases[] = {
        {"denied", poll_error(400, {{"code", "access_denied"}}), "the login was denied in the browser", 3},
        {"expired", poll_error(400, {{"error", "expired_token"}}),
         "the device code expired before it was approved: run kestrune login again", 3},
        {"other code", poll_error(400, {{"code", "invalid_grant"}}), "unexpected device login answer: invalid_grant", 1},
        {"no code", Reply::empty(400), "unexpected device login answer: unknown", 1},
        {"401", poll_error(401, {{"message", "no"}}), "", 3},
        {"500", poll_error(500, {{"message", "boom"}}), "", 7},
        {"bad token answer", Reply::json(200, {{"token", 5}}), "unexpected device token response: ", 1},
        {"html token answer", Reply::text(200, "<html>"), "unexpected device token response: ", 1},
    };
    for (const Case& c : cases) {
        FakeBackend fresh;
        fresh.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, authorization(600, 0)));
        fresh.on("POST", "/api/v1/auth/device/token", c.reply);
        VirtualClock clock;
        auto result = device_code_login(fresh.url("/api/v1"), 5, false, terminal, clock.clock());
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().exit_code(), c.exit_code) << c.label;
        if (c.message.empty())
            EXPECT_TRUE(result.error().is(CliError::Kind::Api)) << c.label;
        else
            EXPECT_TRUE(result.error().message().starts_with(c.message)) << c.label << ": " << result.error().message();
        // Authorize plus a single poll: none of these outcomes leads to another poll.
        EXPECT_EQ(fresh.request_count(), 2u) << c.label;
    }
}

// With a lifetime of 5 and an interval of 6, the code has expired by the end of the first 6-second
// sleep, so the login fails with the expiry error and sends no poll.
TEST_F(DeviceLogin, AnIntervalBeyondTheLifetimeExpiresWithoutPolling) {
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, authorization(5, 6)));
    auto result = login();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "the device code expired before it was approved: run kestrune login again");
    EXPECT_EQ(result.error().exit_code(), 3);
    EXPECT_EQ(polls(), 0u);
    EXPECT_EQ(virtual_clock.sleeps, std::vector<std::int64_t>{6});
}

TEST_F(DeviceLogin, PendingUntilTheLifetimeEnds) {
    // A 10-second lifetime with a 3-second interval, and every poll answers pending, so the login
    // runs out of time.
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, authorization(10, 3)));
    backend.on("POST", "/api/v1/auth/device/token", poll_error(400, {{"code", "authorization_pending"}}));
    auto result = login();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().exit_code(), 3);
    EXPECT_EQ(polls(), 3u);  // at 3, 6 and 9 seconds; at 12 the code is gone
}

// An expiresIn of the largest uint64 cannot simply be added to the clock's now; the login must
// still reach its poll and succeed.
TEST_F(DeviceLogin, AHugeLifetimeNeverOverflowsTheClock) {
    backend.on("POST", "/api/v1/auth/device/authorize",
               Reply::json(200, authorization(std::numeric_limits<std::uint64_t>::max(), 1)));
    backend.on("POST", "/api/v1/auth/device/token", Reply::json(200, login_answer()));
    ASSERT_TRUE(login());
}

TEST_F(DeviceLogin, MalformedAuthorizeAnswersAreUnexpected) {
    Json missing_complete = authorization();
    missing_complete.erase("verificationUriComplete");
    // The six values in the same order as authorization()'s fields; at the end this is the
    // positional answer that is accepted.
    Json as_array = Json::array({"dev-1", "ABCD", "https://a.test/d", "https://a.test/d?c", 600, 0});
    Json control = authorization();
    // A user code that carries terminal control bytes must be rejected before it is ever printed.
    control["userCode"] = "AB\x1b]0;pwned\x07";
    struct Case {
        const char* label;
        Json body;
        std::string message;
    };
    Case cases[] = {
        {"missing complete uri", missing_complete, "missing field `verificationUriComplete`"},
        {"fractional interval", authorization(600, 2.5), "invalid"},
        {"negative interval", authorization(600, -1), "invalid"},
        {"string interval", authorization(600, "5"), "invalid type"},
        {"short array", Json::array({"dev-1", "ABCD"}), "invalid length 2, expected struct DeviceAuthorization with 6 elements"},
        {"long array", Json::array({"a", "b", "c", "d", 1, 2, 3}), "invalid length 7"},
        {"text", Json("nope"), "invalid type: string \"nope\", expected struct DeviceAuthorization"},
        {"terminal control in a text", control, "control character in `userCode`"},
    };
    for (const Case& c : cases) {
        FakeBackend fresh;
        fresh.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, c.body));
        auto result = device_code_login(fresh.url("/api/v1"), 5, true, terminal, virtual_clock.clock());
        ASSERT_FALSE(result) << c.label;
        // Every malformed authorize answer gives exit code 1, and its message starts with the
        // fixed prefix followed by the parse error.
        EXPECT_EQ(result.error().exit_code(), 1) << c.label;
        std::string prefix = "unexpected device authorize response: ";
        EXPECT_TRUE(result.error().message().starts_with(prefix + c.message)) << c.label << ": " << result.error().message();
    }
    // No case printed anything, so each failure happened before the code was shown.
    EXPECT_TRUE(terminal.said.empty());
    // The positional form of a complete answer is accepted.
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, as_array));
    backend.on("POST", "/api/v1/auth/device/token", Reply::json(200, login_answer()));
    EXPECT_TRUE(login());
}

// A pending answer keeps the interval and slow_down adds 5 (5 becomes 10); matching is
// case-sensitive, so "Slow_Down" is an unexpected answer.
TEST(DevicePollErrors, MapToIntervalsOrErrors) {
    EXPECT_EQ(map_device_poll_error("authorization_pending", 5).value(), 5u);
    EXPECT_EQ(map_device_poll_error("slow_down", 5).value(), 10u);
    EXPECT_EQ(map_device_poll_error("Slow_Down", 5).error().message(), "unexpected device login answer: Slow_Down");
}

// No clock is passed, so the real one is used: one pending answer and then success at a 1-second
// interval means two real sleeps, at least 2 seconds in all.
TEST(DeviceRealClock, ZeroAndOneSecondIntervalsReallyWait) {
    FakeBackend backend;
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, authorization(600, 1)));
    backend.on("POST", "/api/v1/auth/device/token",
               std::vector<Reply>{poll_error(400, {{"code", "authorization_pending"}}), Reply::json(200, login_answer())});
    FakeTerminal terminal;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(device_code_login(backend.url("/api/v1"), 5, false, terminal));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
}

}  // namespace
}  // namespace kestrune
