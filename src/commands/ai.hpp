// `ai`: the backend's AI features. Every subcommand sends one request and
// shows the answer as it comes; all but `status` work on the configured team.
#pragma once

#include "commands/ai_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run(CommandContext& context, AiArgs args);

}  // namespace kestrune
