/*
 * Builds and sends the single GET behind each `metrics` report. MetricsArgs::read turns the chosen
 * report name into its index in kMetricsReports. That index also selects the endpoint from
 * kReportPaths, so both tables must follow the order of MetricsReport. run checks the query pairs,
 * --since and --flag before connecting. It then adds teamId, featureKey and environmentId, then
 * the report's time window or period parameters, and finally the user's --query pairs, in that
 * order. --since becomes a window of seconds that push_time_window turns into fromTime and toTime,
 * while --period maps through kPeriods to its wire value.
 */
#include "commands/metrics.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// Ties a period to the value sent to the server and to the spellings a user may type. parse_period
// compares lower-cased input against the spellings, so they must stay lower case.
struct PeriodSpelling {
    MetricsPeriod period;
    std::string_view wire;
    std::array<std::string_view, 3> spellings;
};

// Searched in order. period_wire_value falls back to the first entry, PERIOD_24H.
constexpr std::array<PeriodSpelling, 3> kPeriods{{
    {MetricsPeriod::Hours24, "PERIOD_24H", {"24h", "day", "period_24h"}},
    {MetricsPeriod::Days7, "PERIOD_7D", {"7d", "week", "period_7d"}},
    {MetricsPeriod::Days30, "PERIOD_30D", {"30d", "month", "period_30d"}},
}};

// A report's endpoint. Only the first `count` segments are used, so two-segment paths leave the
// third one empty.
struct ReportPath {
    std::size_t count;
    std::array<std::string_view, 3> segments;
};

// In the order of MetricsReport. Note the two similar paths: by-feature is
// under evaluations, features is not.
constexpr std::array<ReportPath, 8> kReportPaths{{
    {3, {"metrics", "evaluations", "summary"}},
    {3, {"metrics", "evaluations", "count"}},
    {3, {"metrics", "evaluations", "rates"}},
    {3, {"metrics", "evaluations", "by-feature"}},
    {3, {"metrics", "evaluations", "system"}},
    {2, {"metrics", "experiment-results", ""}},
    {2, {"metrics", "feature-growth", ""}},
    {2, {"metrics", "by-feature", ""}},
}};

// The message quotes the trimmed input, so "  5x " is shown as "5x".
CliError since_error(std::string_view trimmed) {
    return CliError::usage(fmt::format("--since {}: expected a number and m, h or d", trimmed));
}

// Shared by the multiplication overflow in parse_since and the date checks in push_time_window, so
// every out-of-range window gives the same usage error.
CliError window_too_large(std::string_view since) {
    return CliError::usage(fmt::format("--since {}: the window reaches beyond the dates that can be written",
                                       unicode::trim(since)));
}

// ASCII digits with one optional sign; nullopt when it is not that or does
// not fit in 64 bits.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    // A lone sign such as "-" leaves the text empty and fails at the next check.
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        // Accumulate towards the sign so INT64_MIN itself fits.
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        // Example: for "-9223372036854775808", each digit is subtracted from a value that stays
        // negative, reaching INT64_MIN exactly. Adding towards plus instead would overflow on the
        // last digit.
        if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
    }
    return value;
}

// Features always sends an environment and so always needs a team. System and Growth never send
// one. Every other report sends it only when the settings name an environment.
bool environment_wanted(MetricsReport report, const ResolvedSettings& settings) {
    if (report == MetricsReport::Features) return true;
    if (report == MetricsReport::System || report == MetricsReport::Growth) return false;
    return settings.environment.has_value();
}

}  // namespace

Result<std::chrono::seconds> parse_since(std::string_view text) {
    std::string_view trimmed = unicode::trim(text);
    // The last character is the unit and everything before it is the number, so at least two
    // characters are needed. Example: " 7d " trims to "7d", which gives 7 × 86400 = 604800
    // seconds. "-1h" gives -3600, so a negative window passes this parser.
    if (trimmed.size() < 2) return fail(since_error(trimmed));
    std::int64_t unit_seconds = 0;
    switch (trimmed.back()) {
        case 'm': unit_seconds = 60; break;
        case 'h': unit_seconds = 3600; break;
        case 'd': unit_seconds = 86400; break;
        default: return fail(since_error(trimmed));
    }
    auto number = parse_signed_decimal(trimmed.substr(0, trimmed.size() - 1));
    if (!number) return fail(since_error(trimmed));
    std::int64_t seconds = 0;
    // Overflow of number times unit, as with "200000000000000d", is reported as a window too large
    // rather than as a malformed number.
    if (__builtin_mul_overflow(*number, unit_seconds, &seconds)) return fail(window_too_large(trimmed));
    return std::chrono::seconds(seconds);
}

Result<MetricsPeriod> parse_period(std::string_view text) {
    // Trimming and lower-casing first lets " Week " match "week". The error message quotes this
    // normalised text.
    std::string wanted = unicode::ascii_lower(unicode::trim(text));
    for (const PeriodSpelling& entry : kPeriods)
        for (std::string_view spelling : entry.spellings)
            if (wanted == spelling) return entry.period;
    return fail(CliError::usage(fmt::format("--period {}: expected 24h, 7d or 30d", wanted)));
}

std::string_view period_wire_value(MetricsPeriod period) {
    for (const PeriodSpelling& entry : kPeriods)
        if (entry.period == period) return entry.wire;
    // Reached only if an enum value has no table entry.
    return kPeriods[0].wire;
}

Status push_time_window(datetime::UtcTime now, std::chrono::seconds window, std::string_view since,
                        QueryPairs& query) {
    datetime::UtcTime from = now;
    // The subtraction must fit in the seconds field. A window of 86400 gives a fromTime one day
    // before now, while a negative window puts fromTime after now.
    if (__builtin_sub_overflow(now.seconds, window.count(), &from.seconds)) return fail(window_too_large(since));
    auto from_text = datetime::format_rfc3339(from, datetime::UtcSuffix::Offset);
    auto to_text = datetime::format_rfc3339(now, datetime::UtcSuffix::Offset);
    // RFC 3339 has four-digit years only: "+10240-..." or "-0711-..." is no date.
    auto rfc3339_year = [](const std::string& text) {
        // Requires characters 0 to 3 to be digits and character 4 to be the hyphen that follows a
        // four-digit year.
        return text.size() > 4 && text[4] == '-' &&
               std::all_of(text.begin(), text.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
    };
    // Formatting can fail, or can produce a year outside four digits. Either way the window counts
    // as too large, and nothing is appended unless both times pass.
    if (!from_text || !to_text || !rfc3339_year(*from_text) || !rfc3339_year(*to_text))
        return fail(window_too_large(since));
    query.emplace_back("fromTime", std::move(*from_text));
    query.emplace_back("toTime", std::move(*to_text));
    return {};
}

// Called only when an environment is wanted. A missing team becomes a usage error instead of an
// environment lookup without a team.
Result<std::string> team_for_environment(const std::optional<std::string>& team_id) {
    if (!team_id) return fail(CliError::usage("an environment needs a team: pass --team or set KESTRUNE_TEAM"));
    return *team_id;
}

PathSegments metrics_report_path(MetricsReport report) {
    // Indexes by the enum value, so kReportPaths must list reports in enum order. For example,
    // ByFeature (3) gives metrics/evaluations/by-feature.
    const ReportPath& entry = kReportPaths[static_cast<std::size_t>(report)];
    PathSegments path;
    for (std::size_t i = 0; i < entry.count; ++i) path.emplace_back(entry.segments[i]);
    return path;
}

// The query pairs and --since are parsed for every report, even reports that never send a time
// window. A malformed --since therefore fails any report, and does so before connecting.
Result<CommandOutcome> run(CommandContext& context, MetricsArgs args) {
    auto user_pairs = parse_query_pairs(args.query);
    if (!user_pairs) return fail(user_pairs.error());
    auto since = parse_since(args.since);
    if (!since) return fail(since.error());
    const MetricsReport report = args.report;
    // Both reports send featureKey and cannot run without it.
    if ((report == MetricsReport::Experiments || report == MetricsReport::Features) && !args.flag)
        return fail(CliError::usage("this report needs --flag <key>"));

    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    // Without a configured team the request is not narrowed; a named team
    // that cannot be found still fails rather than widening it.
    auto team = optional_team_id(*connection);
    if (!team) return fail(team.error());

    QueryPairs query;
    if (*team) query.emplace_back("teamId", **team);
    if (args.flag) query.emplace_back("featureKey", *args.flag);
    if (environment_wanted(report, connection->settings)) {
        auto team_id = team_for_environment(*team);
        if (!team_id) return fail(team_id.error());
        auto environment = resolve_environment_id(*connection, *team_id);
        if (!environment) return fail(environment.error());
        query.emplace_back("environmentId", std::move(*environment));
    }

    // The 24h default is applied here, not in the grammar. parse_period runs for every report, so
    // a bad --period fails even reports that ignore it.
    auto period = parse_period(args.period.value_or("24h"));
    if (!period) return fail(period.error());
    // Taken once, so fromTime and toTime come from the same instant.
    const datetime::UtcTime now = datetime::now();
    // Summary and Rates send period, and Features sends the same wire value as timePeriod. Count,
    // ByFeature and Growth send fromTime and toTime. System and Experiments add nothing.
    switch (report) {
        case MetricsReport::Summary:
            query.emplace_back("period", period_wire_value(*period));
            break;
        case MetricsReport::Count:
        case MetricsReport::ByFeature:
            if (auto ok = push_time_window(now, *since, args.since, query); !ok) return fail(ok.error());
            break;
        case MetricsReport::Rates:
            query.emplace_back("period", period_wire_value(*period));
            query.emplace_back("intervalMinutes", std::to_string(args.interval_minutes));
            break;
        case MetricsReport::Growth:
            if (auto ok = push_time_window(now, *since, args.since, query); !ok) return fail(ok.error());
            query.emplace_back("interval", args.interval);
            break;
        case MetricsReport::Features:
            query.emplace_back("timePeriod", period_wire_value(*period));
            break;
        case MetricsReport::System:
        case MetricsReport::Experiments:
            break;
    }
    // User pairs come last. A key the user repeats is added again, not replaced.
    for (auto& pair : copy_query_pairs(*user_pairs)) query.push_back(std::move(pair));

    return send_as_outcome(connection->client, HttpMethod::get(), metrics_report_path(report), query, std::nullopt);
}

namespace {

// Order matches MetricsReport. The index of a name here is the enum value that read() assigns and
// that metrics_report_name looks up.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMetricsReports{{
    {"summary", "Evaluation totals"},
    {"count", "Evaluation counts"},
    {"rates", "Evaluation rates over time"},
    {"by-feature", "Evaluations per flag"},
    {"system", "Flag, client and evaluation counts of the configured team (of every team for a system admin "
               "without a team)"},
    {"experiments", "Experiment results"},
    {"growth", "Flag growth over time"},
    {"features", "Metrics per flag"},
}};

}  // namespace

// Indexes by enum value, relying on kMetricsReports following the enum order.
std::string_view metrics_report_name(MetricsReport report) { return kMetricsReports[static_cast<int>(report)].first; }

void MetricsArgs::grammar(argparse::Command& cmd) {
    using argparse::option;
    // The report names become the positional's allowed values, each with its help text.
    std::vector<argparse::PossibleValue> reports;
    for (const auto& [name, help] : kMetricsReports)
        reports.push_back(argparse::PossibleValue{std::string(name), std::string(help), false});
    cmd.arg(argparse::positional("report", "REPORT").require().values(std::move(reports)));
    cmd.arg(option("period", "period", "PERIOD", "24h, 7d or 30d (also day, week, month) for summary, rates and features"));
    cmd.arg(option("since", "since", "SINCE", "Time window ending now, such as 30m, 24h or 7d (count, by-feature, growth)")
                .takes_hyphen_value(argparse::HyphenValue::SingleHyphen)
                .defaults_to("24h"));
    // The range limits the value to int32, which read() later narrows to with a cast.
    cmd.arg(option("interval_minutes", "interval-minutes", "INTERVAL_MINUTES", "Minutes per point (rates)")
                .signed_range(INT32_MIN, INT32_MAX)
                .takes_hyphen_value(argparse::HyphenValue::NegativeNumber)
                .defaults_to("60"));
    cmd.arg(option("interval", "interval", "INTERVAL", "Bucket size (growth)").defaults_to("day"));
    cmd.arg(option("flag", "flag", "FLAG", "Flag key (needed by experiments and features)"));
    cmd.arg(option("query", "query", "KEY=VALUE",
                   "Extra query parameter; repeat for several. The team is added as teamId and the environment as "
                   "environmentId when configured. Without a team only a system admin gets figures (of every team); "
                   "any other user gets 403 (exit 4)")
                .repeat());
}

// --since, --interval-minutes and --interval all have defaults in the grammar, so read treats each
// as always present and turns its absence into an error.
argparse::ParseResult<MetricsArgs> MetricsArgs::read(const argparse::Matches& m) {
    auto report = argparse::required_text(m, "report");
    if (!report) return std::unexpected(report.error());
    MetricsArgs args;
    bool known = false;
    // A name matching no table entry is reported as a missing report argument.
    for (std::size_t i = 0; i < kMetricsReports.size(); ++i) {
        if (*report == kMetricsReports[i].first) {
            args.report = static_cast<MetricsReport>(i);
            known = true;
        }
    }
    if (!known) return std::unexpected(argparse::missing_argument_error("report"));
    args.period = m.get_one("period");
    auto since = argparse::required_text(m, "since");
    if (!since) return std::unexpected(since.error());
    args.since = *since;
    auto minutes = m.get_signed("interval_minutes");
    if (!minutes) return std::unexpected(argparse::missing_argument_error("interval_minutes"));
    // The narrowing cast keeps the value unchanged, since the grammar already bounds it to int32.
    args.interval_minutes = static_cast<std::int32_t>(*minutes);
    auto interval = argparse::required_text(m, "interval");
    if (!interval) return std::unexpected(interval.error());
    args.interval = *interval;
    args.flag = m.get_one("flag");
    args.query = m.get_many("query");
    return args;
}

}  // namespace kestrune
