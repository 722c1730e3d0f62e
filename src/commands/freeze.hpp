// `freeze active`: the freeze window in effect now in the configured
// environment.
#pragma once

#include <string_view>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct FreezeArgs {
    enum class Command { Active };
    Command command = Command::Active;

    static constexpr std::string_view word = "freeze";
    static constexpr std::string_view about = "Freeze windows";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<FreezeArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, FreezeArgs args);

}  // namespace kestrune
