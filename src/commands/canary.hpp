// `canary`: show, replace and analyze a stage's canary gates. Each subcommand
// sends one request and shows the answer as it comes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct CanaryGates {
    std::string stage_id;
};
struct CanarySet {
    std::string stage_id;
    std::string data;  // a DATA argument: inline JSON, @FILE or -
};
struct CanaryAnalyze {
    std::string gate_id;
    std::optional<std::string> data;  // absent: the empty object
};

struct CanaryArgs {
    std::variant<CanaryGates, CanarySet, CanaryAnalyze> command;

    static constexpr std::string_view word = "canary";
    static constexpr std::string_view about = "Canary gates";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<CanaryArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, CanaryArgs args);

}  // namespace kestrune
