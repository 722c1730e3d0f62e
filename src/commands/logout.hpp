// `logout`: ends the profile's session, or every cached session, at the
// server and deletes the caches. The profile file keeps its keys, so a later
// login reuses the same session name.
#pragma once

#include <string_view>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct LogoutArgs {
    bool all = false;

    static constexpr std::string_view word = "logout";
    static constexpr std::string_view about = "End the profile's session, or every session with --all";
    static void grammar(argparse::Command& cmd) {
        cmd.arg(argparse::flag("all", "all", "Log out of every cached session"));
    }
    static argparse::ParseResult<LogoutArgs> read(const argparse::Matches& matches) {
        return LogoutArgs{matches.get_flag("all")};
    }
};

Result<CommandOutcome> run(CommandContext& context, LogoutArgs args);

}  // namespace kestrune
