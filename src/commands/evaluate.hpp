// `evaluate`: one flag for one targeting key in the configured team and
// environment; with --exit-code a boolean answer becomes the exit code.
#pragma once

#include <string>
#include <string_view>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct EvaluateArgs {
    std::string flag;
    std::string targeting_key;
    std::string context;  // JSON text, not checked here; "{}" by default
    bool exit_code = false;

    static constexpr std::string_view word = "evaluate";
    static constexpr std::string_view about = "Evaluate a flag for a targeting key";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<EvaluateArgs> read(const argparse::Matches& matches);
};

// The exit code of a false flag under --exit-code.
inline constexpr int kFalseFlagExitCode = 10;

// The outcome of an evaluation answer; with `exit_code` its boolean "value"
// becomes 0 or kFalseFlagExitCode, and any other value is a usage error.
Result<CommandOutcome> evaluation_outcome(Json answer, const std::string& flag, bool exit_code);

Result<CommandOutcome> run(CommandContext& context, EvaluateArgs args);

}  // namespace kestrune
