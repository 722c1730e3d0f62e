// The pieces of `metrics` that need no server: --since, --period, the time
// window and the report paths.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/metrics.hpp"

namespace kestrune {
namespace {

using std::chrono::seconds;

// The cases show that parse_since trims surrounding whitespace, including the no-break and em
// spaces. It also accepts an optional + or - sign and leading zeros, then multiplies by the unit:
// "+2d" gives 2 × 86400 = 172800 seconds, and "007m" gives 7 × 60 = 420.
TEST(MetricsSince, AcceptsASignedNumberAndALowerCaseUnit) {
    struct Case {
        std::string text;
        std::int64_t seconds;
    };
    std::vector<Case> cases = {
        {"24h", 86400},     {" 15m\t", 900},     {"+2d", 172800}, {"0m", 0},
        {"-1h", -3600},     {"007m", 420},       {"\u00a030d\u2003", 2592000},
    };
    for (const auto& c : cases) {
        auto parsed = parse_since(c.text);
        // ASSERT stops at the first failure, so parsed->count() is never read from an error
        // result. The streamed message names the text that failed and gives the reason.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message();
        EXPECT_EQ(parsed->count(), c.seconds) << c.text;
    }
}

// Refused texts include upper-case units, fractions, exponents, thousands separators, inner
// spaces, a doubled sign, a bare unit and a number too long for the integer type. The message
// quotes the text after trimming, so " 1 h " is reported as "1 h".
TEST(MetricsSince, RefusesAnythingElseQuotingTheTrimmedText) {
    struct Case {
        std::string text;
        std::string shown;
    };
    std::vector<Case> cases = {
        {"90", "90"},     {"2H", "2H"},   {"1.5h", "1.5h"},   {"h", "h"},       {"-m", "-m"},
        {"+m", "+m"},     {" 1 h ", "1 h"}, {"", ""},         {"1,000m", "1,000m"}, {"1w", "1w"},
        {"5\u00e9", "5\u00e9"}, {"+-1h", "+-1h"}, {"1e3m", "1e3m"},
        {"99999999999999999999m", "99999999999999999999m"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_since(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_TRUE(parsed.error().is(CliError::Kind::Usage));
        EXPECT_EQ(parsed.error().message(), "--since " + c.shown + ": expected a number and m, h or d") << c.text;
    }
}

// 9223372036854775807 is the largest std::int64_t, so multiplying it by 86400 cannot be held in
// seconds. The parser reports this as a usage error instead of letting the product wrap.
TEST(MetricsSince, AWindowBeyondTheDurationRangeIsAnOrderlyUsageError) {
    auto parsed = parse_since("9223372036854775807d");
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().is(CliError::Kind::Usage));
    EXPECT_EQ(parsed.error().message(),
              "--since 9223372036854775807d: the window reaches beyond the dates that can be written");
}

// Each period has three spellings, matched after trimming and without regard to case. The refusal
// message lower-cases the trimmed text, so " 1Y " is shown as "1y" and "PERIOD_1D" as "period_1d".
TEST(MetricsPeriod, SpellingsInAnyCase) {
    struct Case {
        std::string text;
        std::string wire;
    };
    std::vector<Case> cases = {
        {"24h", "PERIOD_24H"},       {"day", "PERIOD_24H"},  {"Period_24H", "PERIOD_24H"},
        {"7d", "PERIOD_7D"},         {"WEEK", "PERIOD_7D"},  {" period_7d ", "PERIOD_7D"},
        {"30D", "PERIOD_30D"},       {"Month", "PERIOD_30D"}, {"period_30d", "PERIOD_30D"},
    };
    for (const auto& c : cases) {
        auto period = parse_period(c.text);
        ASSERT_TRUE(period) << c.text;
        EXPECT_EQ(period_wire_value(*period), c.wire) << c.text;
    }
    for (const auto& [text, shown] : std::vector<std::pair<std::string, std::string>>{
             {"1y", "1y"}, {" 1Y ", "1y"}, {"", ""}, {"24 h", "24 h"}, {"PERIOD_1D", "period_1d"}}) {
        auto period = parse_period(text);
        ASSERT_FALSE(period) << text;
        EXPECT_EQ(period.error().message(), "--period " + shown + ": expected 24h, 7d or 30d");
    }
}

// push_time_window appends fromTime = now − window and toTime = now after any pairs already in the
// query, both taken from the one reading passed in. A fraction is written only when non-zero, in
// 3, 6 or 9 digits as needed: 500000000 ns gives ".500", 120000 gives ".000120", 123456 gives
// ".000123456". A negative window puts fromTime after toTime.
TEST(MetricsTimeWindow, FromThenToFromOneClockReading) {
    struct Case {
        datetime::UtcTime now;
        std::int64_t window;
        std::string from;
        std::string to;
    };
    std::vector<Case> cases = {
        {{1767225600, 0}, 86400, "2025-12-31T00:00:00+00:00", "2026-01-01T00:00:00+00:00"},
        {{1767225600, 500000000}, 900, "2025-12-31T23:45:00.500+00:00", "2026-01-01T00:00:00.500+00:00"},
        {{1767225600, 123456}, 0, "2026-01-01T00:00:00.000123456+00:00", "2026-01-01T00:00:00.000123456+00:00"},
        {{1767225600, 120000}, -3600, "2026-01-01T01:00:00.000120+00:00", "2026-01-01T00:00:00.000120+00:00"},
    };
    for (const auto& c : cases) {
        QueryPairs query{{"teamId", "t"}};
        ASSERT_TRUE(push_time_window(c.now, seconds(c.window), "x", query));
        QueryPairs expected{{"teamId", "t"}, {"fromTime", c.from}, {"toTime", c.to}};
        EXPECT_EQ(query, expected);
    }

    QueryPairs query;
    // INT64_MAX / 2 seconds lies far past the last writable date. The error quotes the --since
    // text trimmed, so " 5d " becomes "5d". The query stays empty, so a failing window appends
    // nothing.
    auto too_far = push_time_window({1767225600, 0}, seconds(INT64_MAX / 2), " 5d ", query);
    ASSERT_FALSE(too_far);
    EXPECT_EQ(too_far.error().message(), "--since 5d: the window reaches beyond the dates that can be written");
    EXPECT_TRUE(query.empty());
    // A window of INT64_MIN + 1 seconds makes fromTime = now − window lie far in the future, past
    // the writable dates the other way. Again no pair is left in the query.
    auto below_min = push_time_window({1767225600, 0}, seconds(INT64_MIN + 1), "x", query);
    ASSERT_FALSE(below_min);
    EXPECT_TRUE(query.empty());
}

// The five evaluation reports share the metrics/evaluations prefix, while the other three sit
// directly under metrics. team_for_environment passes a given team through and fails with a usage
// message when none is set.
TEST(MetricsReports, PathsAndTeamForEnvironment) {
    std::vector<std::pair<MetricsReport, PathSegments>> cases = {
        {MetricsReport::Summary, {"metrics", "evaluations", "summary"}},
        {MetricsReport::Count, {"metrics", "evaluations", "count"}},
        {MetricsReport::Rates, {"metrics", "evaluations", "rates"}},
        {MetricsReport::ByFeature, {"metrics", "evaluations", "by-feature"}},
        {MetricsReport::System, {"metrics", "evaluations", "system"}},
        {MetricsReport::Experiments, {"metrics", "experiment-results"}},
        {MetricsReport::Growth, {"metrics", "feature-growth"}},
        {MetricsReport::Features, {"metrics", "by-feature"}},
    };
    for (const auto& [report, path] : cases) EXPECT_EQ(metrics_report_path(report), path);

    EXPECT_EQ(team_for_environment(std::string("t1")).value(), "t1");
    auto none = team_for_environment(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "an environment needs a team: pass --team or set KESTRUNE_TEAM");
}

}  // namespace
}  // namespace kestrune
