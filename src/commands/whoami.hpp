// `whoami`: the profile, session and credential in use, what the token says
// about its holder, the team a command would work on and the teams in sight.
#pragma once

#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_whoami(const CommandContext& context);

}  // namespace kestrune
