// `logout`: ends the profile's session, or every cached session, at the
// server and deletes the caches. The profile file keeps its keys, so a later
// login reuses the same session name.
#pragma once

#include "cli.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_logout(CommandContext& context, const LogoutArgs& args);

}  // namespace kestrune
