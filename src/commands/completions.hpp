// `completions SHELL`: the completion script of one shell for the whole
// command line, printed as text. Reads no file and sends no request.
#pragma once

#include <ostream>
#include <string_view>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

enum class CompletionShell { Bash, Elvish, Fish, Powershell, Zsh };

// The shell's name as the command line takes it ("powershell").
std::string_view completion_shell_name(CompletionShell shell);

struct Completions {
    CompletionShell shell = CompletionShell::Bash;

    static constexpr std::string_view word = "completions";
    static constexpr std::string_view about = "Print a shell completion script";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<Completions> read(const argparse::Matches& matches);
};

// Names the grammar "kestrune" and writes the shell's script for it.
void generate_completions(CompletionShell shell, argparse::Command grammar, std::ostream& out);

// Cannot fail: the script is built in memory and returned as a Text outcome.
CommandOutcome run_completions(CompletionShell shell);

Result<CommandOutcome> run(CommandContext& context, Completions args);

}  // namespace kestrune
