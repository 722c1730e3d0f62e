// `teams list` and `teams use`: the teams the credentials can use, and the
// profile's default team.
#pragma once

#include <string>

#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// Every listed team, the one in effect marked active.
Result<CommandOutcome> run_teams_list(const CommandContext& context);

// Stores TEAM (trimmed, as typed) as the profile's `team` once the listing
// shows such a team.
Result<CommandOutcome> run_teams_use(const CommandContext& context, const std::string& team);

}  // namespace kestrune
