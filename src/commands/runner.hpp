// The command runner: matches the top-level command and runs its body.
#pragma once

#include "cli.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_command(CommandContext& context, CliCommand command);

}  // namespace kestrune
