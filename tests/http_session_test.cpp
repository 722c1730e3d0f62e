/*
 * Checks that turning a time-out into a deadline saturates at the clock's maximum instead of
 * overflowing. It tests saturating_deadline directly, then runs the health command end to end
 * against a fake backend with huge time-outs given by flag, environment or profile, each of which
 * must still succeed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "http_session.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(SaturatingDeadline, AddsOrStopsAtTheClocksEnd) {
    const Clock::time_point now = Clock::now();
    EXPECT_EQ(saturating_deadline(now, milliseconds(1500)), now + milliseconds(1500));
    EXPECT_EQ(saturating_deadline(now, milliseconds(0)), now);
    // Each of these counts is expected to map to time_point::max() rather than wrap past it.
    for (std::int64_t huge : {INT64_MAX, INT64_MAX / 1000 * 1000, std::int64_t{1} << 50})
        EXPECT_EQ(saturating_deadline(now, milliseconds(huge)), Clock::time_point::max()) << huge;
}

// The largest time-outs are "practically no limit": every request still
// goes out and is answered, by flag, environment and profile alike.
TEST(HugeTimeouts, MeanNoLimitRatherThanAnOverflow) {
    FakeBackend backend;
    backend.on("GET", "/api/v1/health", Reply::json(200, {{"status", "ok"}}));
    // The largest unsigned 64-bit value, written in decimal.
    const std::string most = "18446744073709551615";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        EnvMap env;
        std::string profile;
    };
    const Case cases[] = {
        {"flag", {"--timeout", most}, {}, ""},
        {"flag 2^63/1000", {"--timeout", "9223372036854775"}, {}, ""},
        {"environment", {}, {{"KESTRUNE_TIMEOUT", most}}, ""},
        {"profile", {}, {}, "[default]\ntimeout = " + most + "\n"},
    };
    for (const Case& c : cases) {
        // A fresh TempHome per case keeps one case's profile away from the other cases.
        TempHome home;
        if (!c.profile.empty()) home.write_config(c.profile);
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = backend.url("/api/v1");
        for (const auto& [k, v] : c.env) env[k] = v;
        std::vector<std::string> args{"health", "--output", "json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_kestrune(args, env);
        // Exit code 0 and the exact pretty-printed body show the request was sent and answered
        // despite the time-out.
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "{\n  \"status\": \"ok\"\n}\n") << c.name;
    }
}

}  // namespace
}  // namespace kestrune::testing
