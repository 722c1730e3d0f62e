// Grammar of `watch`: the stream to follow, an optional message limit and
// extra query pairs. The body that consumes WatchArgs is run_watch in
// commands/watch.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/argparse.hpp"

namespace kestrune {

// The backend's live streams, in the order their names are listed.
enum class WatchStream {
    EvaluationSummary,
    EvaluationRates,
    EvaluationsByFeature,
    EvaluationDashboard,
    SystemMetrics,
    RecentActivities,
    FeatureGrowth,
    ApprovalRequests,
};

// The name typed on the command line and sent as the `stream` query value.
std::string_view watch_stream_name(WatchStream stream);
// The stream of exactly that name (case matters), if any.
std::optional<WatchStream> watch_stream_from_name(std::string_view name);

struct WatchArgs {
    WatchStream stream = WatchStream::EvaluationSummary;
    std::optional<std::uint64_t> count;
    std::vector<std::string> query;  // as typed, checked by the body

    static constexpr std::string_view word = "watch";
    static constexpr std::string_view about = "Follow a live stream of the configured team (one JSON document per line; without a team: every team, "
        "admins only)";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<WatchArgs> read(const argparse::Matches& matches);
};


}  // namespace kestrune
