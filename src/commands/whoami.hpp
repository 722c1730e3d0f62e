// `whoami`: the profile, session and credential in use, what the token says
// about its holder, the team a command would work on and the teams in sight.
#pragma once

#include <string_view>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct WhoamiCommand {
    static constexpr std::string_view word = "whoami";
    static constexpr std::string_view about = "Show who the current credentials belong to";
    static void grammar(argparse::Command&) {}
    static argparse::ParseResult<WhoamiCommand> read(const argparse::Matches&) { return WhoamiCommand{}; }
};

Result<CommandOutcome> run(CommandContext& context, WhoamiCommand command);

}  // namespace kestrune
