// `jira`: one Jira integration, addressed by its id as typed. Every
// subcommand sends one request and shows the answer as it comes.
#pragma once

#include "commands/jira_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run(CommandContext& context, JiraArgs args);

}  // namespace kestrune
