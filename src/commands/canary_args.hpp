// Grammar of the `canary` family: show, replace and analyze a stage's canary
// gates. The body that consumes CanaryArgs is run_canary in commands/safety.hpp.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/argparse.hpp"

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
};

// Adds `gates`, `set` and `analyze`.
void augment_canary_args(argparse::Command& cmd);
argparse::ParseResult<CanaryArgs> canary_args_from_matches(const argparse::Matches& matches);

}  // namespace kestrune
