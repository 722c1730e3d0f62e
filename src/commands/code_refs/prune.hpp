// `code-refs repos` and `code-refs prune`: the team's scanned repositories,
// and deleting the stored scan of one branch (for branch-delete CI jobs,
// where finding nothing to delete is a normal end).
#pragma once

#include <string>

#include "commands/code_refs/code_refs.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_repos(const CommandContext& context);
Result<CommandOutcome> run_prune(const CommandContext& context, const PruneArgs& args);

// A prune that found nothing: {"pruned": false}, the reason as the one notice, exit 0.
CommandOutcome prune_skip_outcome(std::string message);

}  // namespace kestrune
