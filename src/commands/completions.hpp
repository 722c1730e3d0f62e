// `completions SHELL`: the completion script of one shell for the whole
// command line, printed as text. Reads no file and sends no request.
#pragma once

#include <ostream>

#include "cli.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"

namespace kestrune {

// Names the grammar "kestrune" and writes the shell's script for it.
void generate_completions(CompletionShell shell, argparse::Command grammar, std::ostream& out);

// Cannot fail: the script is built in memory and returned as a Text outcome.
CommandOutcome run_completions(CompletionShell shell);

}  // namespace kestrune
