/*
 * Maps between WatchStream values and their names through one table indexed by the enum value, so
 * the enum's order must match the table's order. grammar offers the table's names as the only
 * allowed values for STREAM. read turns the parsed matches into WatchArgs.
 */
#include "commands/watch_args.hpp"

#include <array>
#include <cstdint>

namespace kestrune {

namespace {

// One table for the parser's value list, the name lookup and the stream URL.
constexpr std::array<std::string_view, 8> kStreamNames = {
    "evaluation-summary", "evaluation-rates", "evaluations-by-feature", "evaluation-dashboard",
    "system-metrics",     "recent-activities", "feature-growth",        "approval-requests",
};

}  // namespace

// Indexes the table by the enum value: SystemMetrics is 4, giving "system-metrics".
std::string_view watch_stream_name(WatchStream stream) { return kStreamNames[static_cast<std::size_t>(stream)]; }

// A linear search that compares exactly, so "Evaluation-Summary" gives nullopt.
std::optional<WatchStream> watch_stream_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kStreamNames.size(); ++i)
        if (kStreamNames[i] == name) return static_cast<WatchStream>(i);
    return std::nullopt;
}

void WatchArgs::grammar(argparse::Command& watch) {
    std::vector<argparse::PossibleValue> streams;
    // Each table name becomes an allowed value with its other two fields left empty and false.
    for (std::string_view name : kStreamNames) streams.push_back({std::string(name), {}, false});
    watch.arg(argparse::positional("stream", "STREAM").require().values(std::move(streams)));
    // The range covers all of std::uint64_t.
    watch.arg(argparse::option("count", "count", "COUNT", "Stop after this many messages, counted across reopens")
                  .unsigned_range(UINT64_MAX));
    // The option may be repeated, and get_many returns every value given.
    watch.arg(argparse::option("query", "query", "KEY=VALUE",
                               "Query parameter such as featureKey=checkout; repeat for several. The team is added as "
                               "teamId when one is configured. Without a team only a system admin can open a stream "
                               "(of every team); any other user gets policy_denied (exit 4)")
                  .repeat());
}

argparse::ParseResult<WatchArgs> WatchArgs::read(const argparse::Matches& watch) {
    auto name = watch.get_one("stream");
    // An absent name and a name outside the table are both reported as a missing stream argument.
    std::optional<WatchStream> stream = name ? watch_stream_from_name(*name) : std::nullopt;
    if (!stream) return std::unexpected(argparse::missing_argument_error("stream"));
    WatchArgs args;
    args.stream = *stream;
    // With no --count, count stays nullopt and the run sets no message limit.
    args.count = watch.get_unsigned("count");
    args.query = watch.get_many("query");
    return args;
}

}  // namespace kestrune
