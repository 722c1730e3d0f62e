// `evaluate`: one flag for one targeting key in the configured team and
// environment; with --exit-code a boolean answer becomes the exit code.
#pragma once

#include "cli.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The exit code of a false flag under --exit-code.
inline constexpr int kFalseFlagExitCode = 10;

Result<CommandOutcome> run_evaluate(const CommandContext& context, EvaluateArgs args);

}  // namespace kestrune
