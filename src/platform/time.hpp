// UTC instants, the proleptic Gregorian calendar and RFC 3339 text.
//
// Instants are whole seconds since 1970-01-01T00:00:00Z (negative before it)
// plus nanoseconds, so every signed 64-bit count of seconds or milliseconds
// has an instant; the calendar arithmetic is exact over that whole range.
// Text is written only for years -262143 to 262142, the range that the rest of
// the program and the files it reads agree on.
//
// Two RFC 3339 output forms, chosen with UtcSuffix:
//   UtcSuffix::Z       2030-01-01T08:00:00.500Z       (the session cache file)
//   UtcSuffix::Offset  2030-01-01T08:00:00.500+00:00  (texts shown to the user
//                                                      and sent as query values)
// Both write the year as four digits with leading zeros when it is 0 to 9999
// and otherwise with its sign and at least four digits (+10000, -0001), then
// month, day, hour, minute and second as two digits each. A fraction of a
// second appears only when it is not zero, with the fewest of 3, 6 or 9
// digits that hold it exactly.
//
// Kept free of the program's error types so the fuzz targets build with clang.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::datetime {

struct UtcTime {
    std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    std::uint32_t nanos = 0;   // 0 to 999'999'999

    auto operator<=>(const UtcTime&) const = default;
};

struct CivilDate {
    std::int64_t year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;    // 1 to 31
};

// Days since 1970-01-01 of a date, and back.
std::int64_t days_from_civil(CivilDate date);
CivilDate civil_from_days(std::int64_t days);
bool is_valid_date(std::int64_t year, unsigned month, unsigned day);

// Floor division: -1 ms is 1969-12-31T23:59:59.999.
UtcTime from_unix_millis(std::int64_t millis);
UtcTime from_unix_seconds(std::int64_t seconds);

// The real-time clock, at nanosecond resolution.
UtcTime now();

// Years that format_rfc3339 can write.
constexpr std::int64_t kMinYear = -262143;
constexpr std::int64_t kMaxYear = 262142;

enum class UtcSuffix { Z, Offset };

// nullopt when the instant's year lies outside kMinYear..kMaxYear.
std::optional<std::string> format_rfc3339(UtcTime time, UtcSuffix suffix);

// Parsing accepts exactly: YYYY-MM-DD, then "T", "t" or one space, then
// hh:mm:ss (second 00 to 60) with an optional "." and one or more digits
// (digits beyond the ninth are ignored), then "Z", "z", or "+"/"-" hh:mm of at
// most 23:59. Nothing may follow and the day must exist in its month. A leap
// second (:60) reads as the first second of the next minute, as Unix time
// counts it.
enum class ParseFault { None, InvalidCharacters, TooShort, TrailingInput, OutOfRange };

// "input contains invalid characters", "premature end of input",
// "trailing input", "input is out of range" ("" for None).
std::string_view fault_text(ParseFault fault);

struct ParsedTime {
    ParseFault fault = ParseFault::None;
    UtcTime utc;                     // the instant, converted to UTC
    std::int32_t offset_seconds = 0;  // the offset as written (east positive)

    bool ok() const { return fault == ParseFault::None; }
};

ParsedTime parse_rfc3339(std::string_view text);

}  // namespace kestrune::datetime
