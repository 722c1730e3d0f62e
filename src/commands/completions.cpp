#include "commands/completions.hpp"

#include <sstream>

#include "platform/completion.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

argparse::Shell platform_shell(CompletionShell shell) {
    switch (shell) {
        case CompletionShell::Bash: return argparse::Shell::Bash;
        case CompletionShell::Elvish: return argparse::Shell::Elvish;
        case CompletionShell::Fish: return argparse::Shell::Fish;
        case CompletionShell::Powershell: return argparse::Shell::PowerShell;
        case CompletionShell::Zsh: return argparse::Shell::Zsh;
    }
    return argparse::Shell::Bash;
}

}  // namespace

void generate_completions(CompletionShell shell, argparse::Command grammar, std::ostream& out) {
    grammar.name = "kestrune";
    out << argparse::completion_script(platform_shell(shell), grammar, grammar.name);
}

CommandOutcome run_completions(CompletionShell shell) {
    std::ostringstream buffer;
    generate_completions(shell, Cli::command(), buffer);
    return CommandOutcome{RenderKind::text(), {}, Json(unicode::lossy_utf8(buffer.str())), 0};
}

}  // namespace kestrune
