// `activity`: the recent-activity feed, one GET whose answer is shown as it
// comes, narrowed to the configured team unless --all-teams or the user's own
// teamId says otherwise.
#pragma once

#include <string_view>

#include "commands/arg_groups.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct ActivityArgs {
    QueryArgs query;
    bool all_teams = false;

    static constexpr std::string_view word = "activity";
    static constexpr std::string_view about =
        "Recent activity of the configured team (--all-teams: every team, admins only)";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<ActivityArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, ActivityArgs args);

}  // namespace kestrune
