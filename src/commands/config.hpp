// `config export` and `config import`: the team's environments and flags as
// one JSON document, and the creation of what an export holds that the team
// lacks.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct ConfigExport {};
struct ConfigImport {
    std::string file;
    bool dry_run = false;
};
struct ConfigArgs {
    std::variant<ConfigExport, ConfigImport> command;

    static constexpr std::string_view word = "config";
    static constexpr std::string_view about = "Team configuration";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<ConfigArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, ConfigArgs args);

// The create bodies `config import` builds from one exported element.
Json environment_create_body(const Json& exported);
Json flag_create_body(const Json& exported);

}  // namespace kestrune
