// `teams list` and `teams use`: the teams the credentials can use, and the
// profile's default team.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct TeamsList {};
struct TeamsUse {
    std::string team;
};
struct TeamsArgs {
    std::variant<TeamsList, TeamsUse> command;

    static constexpr std::string_view word = "teams";
    static constexpr std::string_view about = "Teams you can use";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<TeamsArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, TeamsArgs args);

// Every listed team, the one in effect marked active.
Result<CommandOutcome> run_teams_list(const CommandContext& context);

// Stores TEAM (trimmed, as typed) as the profile's `team` once the listing
// shows such a team.
Result<CommandOutcome> run_teams_use(const CommandContext& context, const std::string& team);

}  // namespace kestrune
