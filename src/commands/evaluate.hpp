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

// The outcome of an evaluation answer; with `exit_code` its boolean "value"
// becomes 0 or kFalseFlagExitCode, and any other value is a usage error.
Result<CommandOutcome> evaluation_outcome(Json answer, const std::string& flag, bool exit_code);

Result<CommandOutcome> run_evaluate(const CommandContext& context, EvaluateArgs args);

}  // namespace kestrune
