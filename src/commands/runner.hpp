// The command runner: matches the top-level command and runs its body, and
// the small pieces several bodies share.
#pragma once

#include <optional>
#include <string>

#include "cli.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// Runs the body of the command and hands its result back unchanged.
Result<CommandOutcome> run_command(CommandContext& context, CliCommand command);

// The configured team as an id, or no team when none is configured at all
// (the "team required" usage error); every other error passes through.
// For requests that only narrow to a team when there is one.
Result<std::optional<std::string>> optional_team_id(const Connection& connection);

}  // namespace kestrune
