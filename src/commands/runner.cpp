// Stand-in runner: no command body is part of this build yet, so every
// command fails with the Other error that says so.
#include "commands/runner.hpp"

namespace kestrune {

Result<CommandOutcome> run_command(CommandContext&, CliCommand command) {
    return fail(not_available(command_word(command)));
}

}  // namespace kestrune
