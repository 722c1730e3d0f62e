// `rollout promote`: asks the backend to change a rollout stage, named by its
// id or by a flag key and the configured environment.
#pragma once

#include <string>
#include <string_view>

#include "cli.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The change request's body: `request` in ASCII upper case, and each of
// `reason`, `externalRef` and `freezeOverrideReason` that was given, as typed.
Json stage_change_body(const Promote& promote);

// The configured environment as a name: a name as configured, unchecked; a
// UUID is looked up among the team's environments.
Result<std::string> resolve_environment_name(const Connection& connection, std::string_view team_id);

Result<CommandOutcome> run_rollout(const CommandContext& context, const RolloutArgs& args);

}  // namespace kestrune
