// `audit` and `activity`: the team's audit analytics and the recent-activity
// feed, each one GET whose answer is shown as it comes, with the user's
// --query pairs passed on unchanged.
#pragma once

#include "commands/arg_groups.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_audit(const CommandContext& context, const QueryArgs& args);
Result<CommandOutcome> run_activity(const CommandContext& context, const ActivityArgs& args);

}  // namespace kestrune
