// The safety settings of rollout stages: the freeze window in effect in an
// environment, a stage's canary gates and its targeting criteria. Each
// subcommand sends one request and shows the answer as it comes.
#pragma once

#include "cli.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_freeze(const CommandContext& context, const FreezeArgs& args);
Result<CommandOutcome> run_canary(const CommandContext& context, const CanaryArgs& args);
Result<CommandOutcome> run_criteria(const CommandContext& context, const CriteriaArgs& args);

}  // namespace kestrune
