/*
 * Produces the shell completion scripts of the `completions` command. The chosen shell is mapped
 * to the argparse shell, and the whole CLI grammar from Cli::command() is rendered into a script
 * under the name "kestrune". The script is returned as text output rather than printed here. The
 * position of each name in kShells doubles as its CompletionShell value in read() and
 * completion_shell_name, so those two rely on the enum's values following this order from 0.
 */
#include "commands/completions.hpp"

#include <array>
#include <sstream>

#include "cli.hpp"
#include "platform/completion.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// Kept in enum order; reordering changes which shell a typed name selects and which name is shown.
constexpr std::array<std::string_view, 5> kShells{"bash", "elvish", "fish", "powershell", "zsh"};

argparse::Shell platform_shell(CompletionShell shell) {
    switch (shell) {
        case CompletionShell::Bash: return argparse::Shell::Bash;
        case CompletionShell::Elvish: return argparse::Shell::Elvish;
        case CompletionShell::Fish: return argparse::Shell::Fish;
        case CompletionShell::Powershell: return argparse::Shell::PowerShell;
        case CompletionShell::Zsh: return argparse::Shell::Zsh;
    }
    // Reached only for a value outside the five enumerators, which then gets a bash script.
    return argparse::Shell::Bash;
}

}  // namespace

void generate_completions(CompletionShell shell, argparse::Command grammar, std::ostream& out) {
    // The grammar is taken by value, so renaming it leaves the caller's copy untouched; the script
    // registers completions for this name.
    grammar.name = "kestrune";
    out << argparse::completion_script(platform_shell(shell), grammar, grammar.name);
}

CommandOutcome run_completions(CompletionShell shell) {
    std::ostringstream buffer;
    generate_completions(shell, Cli::command(), buffer);
    // Invalid UTF-8 bytes in the script are replaced so the text fits a JSON string; the outcome's
    // exit status is 0.
    return CommandOutcome{RenderKind::text(), {}, Json(unicode::lossy_utf8(buffer.str())), 0};
}

Result<CommandOutcome> run(CommandContext&, Completions args) { return run_completions(args.shell); }

std::string_view completion_shell_name(CompletionShell shell) { return kShells[static_cast<int>(shell)]; }

void Completions::grammar(argparse::Command& cmd) {
    std::vector<argparse::PossibleValue> shells;
    for (std::string_view s : kShells) shells.push_back(argparse::PossibleValue{std::string(s), {}, false});
    cmd.arg(argparse::positional("shell", "SHELL").require().values(std::move(shells)));
    cmd.after_help = {
        {"Installing the script:\n"
         "  bash   mkdir -p ~/.local/share/bash-completion/completions\n"
         "         kestrune completions bash > ~/.local/share/bash-completion/completions/kestrune",
         false},
        {"         (loaded by the bash-completion package; without it add\n"
         "         `source <(kestrune completions bash)` to ~/.bashrc)",
         true},
        {"  zsh    mkdir -p ~/.zfunc && kestrune completions zsh > ~/.zfunc/_kestrune", false},
        {"         and in ~/.zshrc, before any compinit:", true},
        {"         fpath=(~/.zfunc $fpath); autoload -Uz compinit && compinit\n"
         "  fish   mkdir -p ~/.config/fish/completions\n"
         "         kestrune completions fish > ~/.config/fish/completions/kestrune.fish\n"
         "  elvish mkdir -p ~/.config/elvish/lib\n"
         "         kestrune completions elvish > ~/.config/elvish/lib/kestrune.elv",
         false},
        {"         and `use kestrune` in ~/.config/elvish/rc.elv", true},
        {"  powershell  kestrune completions powershell >> $PROFILE", false},
    };
}

argparse::ParseResult<Completions> Completions::read(const argparse::Matches& m) {
    auto text = argparse::required_text(m, "shell");
    if (!text) return std::unexpected(text.error());
    for (std::size_t i = 0; i < kShells.size(); ++i)
        if (*text == kShells[i]) return Completions{static_cast<CompletionShell>(i)};
    // A text matching none of the five names is reported as a missing shell argument.
    return std::unexpected(argparse::missing_argument_error("shell"));
}

}  // namespace kestrune
