/*
 * Checks civil-date arithmetic, RFC 3339 formatting and RFC 3339 parsing. Dates convert to and
 * from a count of days since 1970-01-01, and times are held as UtcTime seconds plus nanoseconds.
 * parse_rfc3339 returns the UTC instant together with the offset it was written in, or a fault
 * whose text comes from fault_text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/time.hpp"

using namespace kestrune::datetime;

TEST(Time, CivilDaysRoundTrip) {
    EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
    // 2000-01-01 lies 10957 days after the epoch: 30 years with 7 leap days. Adding 31 days for
    // January and 29 for February gives 11017.
    EXPECT_EQ(days_from_civil({2000, 3, 1}), 11017);
    EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
    // Each day count, from 0000-03-01 at -719468 to values far out on both sides, must give a
    // valid date that converts back to the same count. 59 and 60 are 1970-03-01 and 1970-03-02.
    for (std::int64_t days : {std::int64_t{-719468}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{59},
                              std::int64_t{60}, std::int64_t{11016}, std::int64_t{95'000'000},
                              std::int64_t{-95'000'000}, std::int64_t{106'751'991'167}}) {
        CivilDate d = civil_from_days(days);
        EXPECT_TRUE(is_valid_date(d.year, d.month, d.day)) << days;
        EXPECT_EQ(days_from_civil(d), days);
    }
    // Gregorian rule: years divisible by 4 are leap, except centuries not divisible by 400. So
    // 1900 is not leap, 2000 is, and the year -4 counts as leap.
    EXPECT_TRUE(is_valid_date(2024, 2, 29));
    EXPECT_FALSE(is_valid_date(2023, 2, 29));
    EXPECT_FALSE(is_valid_date(1900, 2, 29));
    EXPECT_TRUE(is_valid_date(2000, 2, 29));
    EXPECT_TRUE(is_valid_date(-4, 2, 29));
}

// Years 0 to 9999 print with four digits and no sign. Beyond that a sign is added, so the year
// after 9999 is +10000 and the one before 0000 is -0001. Millis outside -262143 to +262142 yield
// nullopt instead of text.
TEST(Time, FormatBothForms) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t millis;
        std::optional<std::string> offset_form;
    } cases[] = {
        {1700000000123, "2023-11-14T22:13:20.123+00:00"},
        {0, "1970-01-01T00:00:00+00:00"},
        {-1, "1969-12-31T23:59:59.999+00:00"},
        {-62135596800000, "0001-01-01T00:00:00+00:00"},
        {-62167219200000, "0000-01-01T00:00:00+00:00"},
        {-62167219200001, "-0001-12-31T23:59:59.999+00:00"},
        {253402300799999, "9999-12-31T23:59:59.999+00:00"},
        {253402300800000, "+10000-01-01T00:00:00+00:00"},
        // The ends of the writable range: -262143-01-01 and +262142-12-31.
        {-8334601228800000, "-262143-01-01T00:00:00+00:00"},
        {-8334601228800001, std::nullopt},
        {8210266876799999, "+262142-12-31T23:59:59.999+00:00"},
        {8210266876800000, std::nullopt},
        {max, std::nullopt},
        {min, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(format_rfc3339(from_unix_millis(c.millis), UtcSuffix::Offset), c.offset_form) << c.millis;

    // The fraction prints in groups of three digits, as few as hold the nanoseconds, and is
    // omitted when zero. 500000000 gives .500, 120000 gives .000120, and 7 gives .000000007.
    EXPECT_EQ(format_rfc3339(UtcTime{1893484800, 0}, UtcSuffix::Z), "2030-01-01T08:00:00Z");
    EXPECT_EQ(format_rfc3339(UtcTime{1893484800, 500'000'000}, UtcSuffix::Z), "2030-01-01T08:00:00.500Z");
    EXPECT_EQ(format_rfc3339(UtcTime{1893484800, 120'000}, UtcSuffix::Z), "2030-01-01T08:00:00.000120Z");
    EXPECT_EQ(format_rfc3339(UtcTime{1893484800, 7}, UtcSuffix::Offset), "2030-01-01T08:00:00.000000007+00:00");
    EXPECT_EQ(format_rfc3339(from_unix_seconds(1769860800), UtcSuffix::Offset), "2026-01-31T12:00:00+00:00");
}

// Lowercase t and z and a space separator are accepted. The offset is subtracted to reach UTC:
// 00:00-00:30 is 1800 seconds. Fraction digits past nine are dropped. Second 60 becomes the next
// instant, so 2016-12-31T23:59:60Z is 1483228800, 2017-01-01.
TEST(Time, ParseAccepts) {
    struct Case {
        const char* text;
        UtcTime utc;
        std::int32_t offset;
    } cases[] = {
        {"2027-01-01T00:00:00Z", {1798761600, 0}, 0},
        {"2027-01-01t00:00:00z", {1798761600, 0}, 0},
        {"2027-01-01 08:00:00+02:00", {1798783200, 0}, 7200},
        {"2030-01-01T10:00:00+02:00", {1893484800, 0}, 7200},
        {"1970-01-01T00:00:00.5-00:30", {1800, 500'000'000}, -1800},
        {"1970-01-01T00:00:00.123456789123Z", {0, 123'456'789}, 0},
        {"0000-01-01T00:00:00Z", {-62167219200, 0}, 0},
        {"2016-12-31T23:59:60Z", {1483228800, 0}, 0},
        {"2024-02-29T23:59:59+23:59", {1709251199 - 86340, 0}, 86340},
    };
    for (const Case& c : cases) {
        ParsedTime p = parse_rfc3339(c.text);
        ASSERT_TRUE(p.ok()) << c.text << ": " << fault_text(p.fault);
        EXPECT_EQ(p.utc, c.utc) << c.text;
        EXPECT_EQ(p.offset_seconds, c.offset) << c.text;
    }
}

// Faults fall into four kinds: input ending early, a wrong character where a specific one was
// required, text left after a full timestamp, and a field outside its range. An offset without a
// colon is an invalid character, and second 61 is out of range while 60 passes.
TEST(Time, ParseFaults) {
    struct Case {
        const char* text;
        const char* fault;
    } cases[] = {
        {"2027-01-01", "premature end of input"},
        {"2027-01-01T00:00:00", "premature end of input"},
        {"2027-01-01T00:00:00.", "premature end of input"},
        {"2027-01-01T00:00:00+01", "premature end of input"},
        {"2027-01-01T00:00:00+01:0", "premature end of input"},
        {"2027-01-0", "premature end of input"},
        {"2027-01-x", "premature end of input"},
        {"", "premature end of input"},
        {"2027-01-01X00:00:00Z", "input contains invalid characters"},
        {"2027-01-01T00:00:00.Z", "input contains invalid characters"},
        {"2027/01/01T00:00:00Z", "input contains invalid characters"},
        {"27-01-01T00:00:00Z", "input contains invalid characters"},
        {"2027-01-01T00:00:00 Z", "input contains invalid characters"},
        {"2027-01-01T00:00:00+0100", "input contains invalid characters"},
        {"2027-01-01T00:00:00+01:xx", "input contains invalid characters"},
        {"2027-01-01T00:00:00Z ", "trailing input"},
        {"2027-01-01T00:00:00+01:00:00", "trailing input"},
        {"2027-02-30T00:00:00Z", "input is out of range"},
        {"2023-02-29T00:00:00Z", "input is out of range"},
        {"2027-13-01T00:00:00Z", "input is out of range"},
        {"2027-00-01T00:00:00Z", "input is out of range"},
        {"2027-01-00T00:00:00Z", "input is out of range"},
        {"2027-01-01T24:00:00Z", "input is out of range"},
        {"2027-01-01T00:60:00Z", "input is out of range"},
        {"2027-01-01T00:00:61Z", "input is out of range"},
        {"2027-01-01T00:00:00+24:00", "input is out of range"},
        {"2027-01-01T00:00:00+01:60", "input is out of range"},
    };
    for (const Case& c : cases) {
        ParsedTime p = parse_rfc3339(c.text);
        EXPECT_EQ(fault_text(p.fault), c.fault) << c.text;
    }
}
