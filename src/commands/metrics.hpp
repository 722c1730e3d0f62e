// `metrics REPORT`: one of eight evaluation and experiment reports, fetched
// with one GET and shown as the backend sends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "platform/time.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

enum class MetricsReport { Summary, Count, Rates, ByFeature, System, Experiments, Growth, Features };

// The name of a report as the command line takes it ("by-feature").
std::string_view metrics_report_name(MetricsReport report);

struct MetricsArgs {
    MetricsReport report = MetricsReport::Summary;
    std::optional<std::string> period;
    std::string since;
    std::int32_t interval_minutes = 60;
    std::string interval;
    std::optional<std::string> flag;
    std::vector<std::string> query;

    static constexpr std::string_view word = "metrics";
    static constexpr std::string_view about =
        "Evaluation and experiment metrics of the configured team (without one: every team, admins only)";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<MetricsArgs> read(const argparse::Matches& matches);
};

enum class MetricsPeriod { Hours24, Days7, Days30 };

Result<CommandOutcome> run(CommandContext& context, MetricsArgs args);

// "15m", "24h", "+2d", "-1h": a signed whole number then m, h or d (lower
// case), white space around it ignored.
Result<std::chrono::seconds> parse_since(std::string_view text);

// 24h/day/period_24h, 7d/week/period_7d, 30d/month/period_30d, in any ASCII case.
Result<MetricsPeriod> parse_period(std::string_view text);
std::string_view period_wire_value(MetricsPeriod period);

// Appends fromTime = now - window, then toTime = now, as RFC 3339 in UTC.
// A window that reaches past the writable dates is a usage error naming `since`.
Status push_time_window(datetime::UtcTime now, std::chrono::seconds window, std::string_view since,
                        QueryPairs& query);

// The team an environment needs, or the usage error that asks for one.
Result<std::string> team_for_environment(const std::optional<std::string>& team_id);

// The endpoint of a report, as path segments.
PathSegments metrics_report_path(MetricsReport report);

}  // namespace kestrune
