// The `code-refs` family: its dispatcher and the scan-and-upload command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/code_refs_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// Hands each subcommand to its body and returns the body's result unchanged.
Result<CommandOutcome> run(CommandContext& context, CodeRefsArgs args);

// `code-refs scan`: local checks, the team's keys, the scan, then the upload
// (or, with --dry-run, the document as output).
Result<CommandOutcome> run_code_refs_upload(CommandContext& context, const ScanArgs& args);

// "{n} references to {m} deleted flags: {keys}" for a non-empty list of keys
// (one entry per reference; the keys listed once each, in byte order).
std::optional<std::string> deleted_flags_warning(const std::vector<std::string>& keys);

}  // namespace kestrune
