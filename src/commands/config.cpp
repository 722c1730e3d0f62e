#include "commands/config.hpp"

#include "commands/config_export.hpp"
#include "commands/config_import.hpp"

namespace kestrune {

using argparse::Command;

void ConfigArgs::grammar(Command& cmd) {
    cmd.subcommand(Command("export", "Print the team, its environments and all flags as JSON"));
    cmd.subcommand(
        Command("import", "Create the environments and flags of an export that the team lacks")
            .arg(argparse::option("file", "file", "FILE", "A file written by `config export`").require())
            .arg(argparse::flag("dry_run", "dry-run", "Show what would be created without changing anything")));
    cmd.require_subcommand();
}

argparse::ParseResult<ConfigArgs> ConfigArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->word == "export") return ConfigArgs{ConfigExport{}};
    if (chosen->word == "import") {
        auto file = argparse::required_text(*chosen->matches, "file");
        if (!file) return std::unexpected(file.error());
        return ConfigArgs{ConfigImport{*file, chosen->matches->get_flag("dry_run")}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

Result<CommandOutcome> run(CommandContext& context, ConfigArgs args) {
    if (auto* import = std::get_if<ConfigImport>(&args.command))
        return run_config_import(context, import->file, import->dry_run);
    return run_config_export(context);
}

}  // namespace kestrune
