// Stand-in runner: the configure subcommands run; every other command body
// is not part of this build yet and fails with the Other error that says so.
#include "commands/runner.hpp"

#include "commands/code_refs/mod.hpp"
#include "commands/configure.hpp"
#include "commands/flags.hpp"

namespace kestrune {

namespace {

Result<CommandOutcome> run_configure(CommandContext& context, const ConfigureArgs& args) {
    if (!args.command) return fail(not_available("configure"));
    const auto& command = *args.command;
    if (auto* set = std::get_if<ConfigureSet>(&command)) return run_configure_set(context, set->key, set->value);
    if (auto* get = std::get_if<ConfigureGet>(&command)) return run_configure_get(context, get->key);
    if (std::holds_alternative<ConfigureList>(command)) return run_configure_list(context);
    return run_configure_list_profiles(context);
}

}  // namespace

Result<CommandOutcome> run_command(CommandContext& context, CliCommand command) {
    if (auto* configure = std::get_if<ConfigureArgs>(&command)) return run_configure(context, *configure);
    if (auto* flags = std::get_if<FlagsArgs>(&command)) return run_flags(context, std::move(*flags));
    if (auto* code_refs = std::get_if<CodeRefsArgs>(&command)) return run_code_refs(context, std::move(*code_refs));
    return fail(not_available(command_word(command)));
}

}  // namespace kestrune
