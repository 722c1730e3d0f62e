/*
 * Converts between Unix time and proleptic Gregorian dates, formats UTC times as RFC 3339 text and
 * parses such text back. Days counted from 1970-01-01 link the two directions: format_rfc3339
 * splits seconds into a day number and a second of the day with floor division and turns the day
 * into a date. parse_rfc3339 scans the text with Scanner, range-checks each part and turns the
 * date, time and offset back into UTC seconds. Each parse fault is a ParseFault kind, recorded by
 * the first failing Scanner step and mapped to fixed text by fault_text.
 */
#include "platform/time.hpp"

#include <ctime>

#include <fmt/format.h>

namespace kestrune::datetime {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity where C++ truncates: floor_div(-1, 86400) is -1, not 0, so a
// time before 1970 falls on the previous day with a second of the day that is never negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool is_leap_year(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::string year_text(std::int64_t year) {
    if (year >= 0 && year <= 9999) return fmt::format("{:04}", year);
    // Years outside 0 to 9999 get a sign and at least four digits: -1 gives "-0001" and 10000
    // gives "+10000".
    return fmt::format("{:+05}", year);
}

std::string fraction_text(std::uint32_t nanos) {
    if (nanos == 0) return "";
    // Picks the shortest of three, six or nine digits that loses nothing: 500000000 gives ".500"
    // and 1500 gives ".000001500".
    if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
    if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
    return fmt::format(".{:09}", nanos);
}

// A cursor over the text with the scanning rules of the RFC 3339 reader.
struct Scanner {
    std::string_view rest;
    ParseFault fault = ParseFault::None;

    // Exactly `width` ASCII digits. Too few characters left is "too short"
    // even when the ones there are not digits.
    bool digits(std::size_t width, unsigned& value) {
        if (rest.size() < width) return failed(ParseFault::TooShort);
        value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            char c = rest[i];
            if (c < '0' || c > '9') return failed(ParseFault::InvalidCharacters);
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        rest.remove_prefix(width);
        return true;
    }

    bool literal(char c) {
        if (rest.empty()) return failed(ParseFault::TooShort);
        if (rest.front() != c) return failed(ParseFault::InvalidCharacters);
        rest.remove_prefix(1);
        return true;
    }

    // One to nine digits scaled to nanoseconds; further digits are skipped.
    bool fraction(std::uint32_t& nanos) {
        if (rest.empty()) return failed(ParseFault::TooShort);
        std::size_t n = 0;
        std::uint32_t value = 0;
        while (n < rest.size() && n < 9 && rest[n] >= '0' && rest[n] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(rest[n] - '0');
            ++n;
        }
        if (n == 0) return failed(ParseFault::InvalidCharacters);
        // Scales the value as if it were padded to nine digits: ".5" gives 5 * 10^8 = 500000000.
        for (std::size_t k = n; k < 9; ++k) value *= 10;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
        // Digits beyond the ninth are consumed but dropped, so the value is truncated, not
        // rounded.
        rest.remove_prefix(n);
        nanos = value;
        return true;
    }

    bool failed(ParseFault f) {
        fault = f;
        return false;
    }
};

bool in_range(unsigned value, unsigned lo, unsigned hi) { return value >= lo && value <= hi; }

}  // namespace

std::int64_t days_from_civil(CivilDate date) {
    // Counts years from March so that the leap day ends the year: January and February belong to
    // the year before, and each 400-year era has 146097 days. Traced for 1970-01-01: y is 1969,
    // era 4, year of era 369 and day of year 306, giving 584388 + 135080 - 719468 = 0.
    std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    std::int64_t era = floor_div(y, 400);
    std::int64_t yoe = y - era * 400;
    std::int64_t m = date.month;
    std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + date.day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    std::int64_t z = days + 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    // Removes the era's leap days before dividing by 365, which gives the year within the era from
    // 0 to 399; for day 0, doe 135080 gives year 369, day of year 306 and mp 10, and thus
    // 1970-01-01.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    CivilDate date;
    date.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

bool is_valid_date(std::int64_t year, unsigned month, unsigned day) {
    return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

UtcTime from_unix_millis(std::int64_t millis) {
    // For -1 ms this gives seconds -1 and a remainder of 999, that is 999000000 ns.
    std::int64_t seconds = floor_div(millis, 1000);
    // millis - 1000 * seconds, computed without overflowing at the extremes.
    std::int64_t remainder = millis % 1000;
    if (remainder < 0) remainder += 1000;
    return UtcTime{seconds, static_cast<std::uint32_t>(remainder) * 1'000'000u};
}

UtcTime from_unix_seconds(std::int64_t seconds) { return UtcTime{seconds, 0}; }

UtcTime now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UtcTime{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::optional<std::string> format_rfc3339(UtcTime time, UtcSuffix suffix) {
    std::int64_t days = floor_div(time.seconds, kSecondsPerDay);
    // Never negative: seconds -1 gives day -1 and 86399, which prints as 1969-12-31T23:59:59.
    std::int64_t of_day = time.seconds - days * kSecondsPerDay;
    CivilDate date = civil_from_days(days);
    if (date.year < kMinYear || date.year > kMaxYear) return std::nullopt;
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", year_text(date.year), date.month, date.day,
                       of_day / 3600, of_day / 60 % 60, of_day % 60, fraction_text(time.nanos),
                       suffix == UtcSuffix::Z ? "Z" : "+00:00");
}

std::string_view fault_text(ParseFault fault) {
    switch (fault) {
    case ParseFault::None: return "";
    case ParseFault::InvalidCharacters: return "input contains invalid characters";
    case ParseFault::TooShort: return "premature end of input";
    case ParseFault::TrailingInput: return "trailing input";
    case ParseFault::OutOfRange: return "input is out of range";
    }
    return "";
}

ParsedTime parse_rfc3339(std::string_view text) {
    ParsedTime result;
    Scanner s{text};
    auto fail = [&](ParseFault f) {
        result.fault = f;
        return result;
    };
    auto scan_fault = [&] { return fail(s.fault); };

    unsigned year, month, day, hour, minute, second;
    if (!s.digits(4, year) || !s.literal('-')) return scan_fault();
    if (!s.digits(2, month)) return scan_fault();
    if (!in_range(month, 1, 12)) return fail(ParseFault::OutOfRange);
    if (!s.literal('-') || !s.digits(2, day)) return scan_fault();
    // The day only has to be 1 to 31 here; whether the month has it is checked at the end, so
    // "2023-02-30T00:00:00Z" fails as out of range, but the same text with a trailing "x" fails as
    // trailing input.
    if (!in_range(day, 1, 31)) return fail(ParseFault::OutOfRange);

    if (s.rest.empty()) return fail(ParseFault::TooShort);
    char separator = s.rest.front();
    if (separator != 'T' && separator != 't' && separator != ' ') return fail(ParseFault::InvalidCharacters);
    s.rest.remove_prefix(1);

    if (!s.digits(2, hour)) return scan_fault();
    if (!in_range(hour, 0, 23)) return fail(ParseFault::OutOfRange);
    if (!s.literal(':') || !s.digits(2, minute)) return scan_fault();
    if (!in_range(minute, 0, 59)) return fail(ParseFault::OutOfRange);
    if (!s.literal(':') || !s.digits(2, second)) return scan_fault();
    // 60 admits a leap second, which is then counted as an ordinary second, so 23:59:60 lands on
    // the next day's 00:00:00.
    if (!in_range(second, 0, 60)) return fail(ParseFault::OutOfRange);

    std::uint32_t nanos = 0;
    if (!s.rest.empty() && s.rest.front() == '.') {
        s.rest.remove_prefix(1);
        if (!s.fraction(nanos)) return scan_fault();
    }

    // The offset: "Z", or a sign, two hour digits, ":" and two minute digits.
    if (s.rest.empty()) return fail(ParseFault::TooShort);
    std::int32_t offset = 0;
    char sign = s.rest.front();
    if (sign == 'Z' || sign == 'z') {
        s.rest.remove_prefix(1);
    } else {
        if (sign != '+' && sign != '-') return fail(ParseFault::InvalidCharacters);
        s.rest.remove_prefix(1);
        unsigned offset_hours, offset_minutes;
        if (!s.digits(2, offset_hours) || !s.literal(':')) return scan_fault();
        if (s.rest.size() < 2) return fail(ParseFault::TooShort);
        char m1 = s.rest[0], m2 = s.rest[1];
        if (m2 < '0' || m2 > '9' || m1 < '0' || m1 > '9') return fail(ParseFault::InvalidCharacters);
        // Both minute characters must be digits before the range test, so "+01:6x" is invalid
        // characters and "+01:60" is out of range; offset hours above 23 are only rejected after
        // the minutes.
        if (m1 > '5') return fail(ParseFault::OutOfRange);
        offset_minutes = static_cast<unsigned>((m1 - '0') * 10 + (m2 - '0'));
        s.rest.remove_prefix(2);
        if (offset_hours > 23) return fail(ParseFault::OutOfRange);
        offset = static_cast<std::int32_t>(offset_hours * 3600 + offset_minutes * 60);
        if (sign == '-') offset = -offset;
    }
    if (!s.rest.empty()) return fail(ParseFault::TrailingInput);
    if (!is_valid_date(year, month, day)) return fail(ParseFault::OutOfRange);

    // These are the seconds of the local wall time, from which the offset is taken away:
    // 2024-01-01T00:00:00+01:00 gives local 1704067200 and UTC 1704063600.
    std::int64_t local = days_from_civil(CivilDate{year, month, day}) * kSecondsPerDay + hour * 3600 +
                         minute * 60 + second;
    result.utc = UtcTime{local - offset, nanos};
    result.offset_seconds = offset;
    return result;
}

}  // namespace kestrune::datetime
