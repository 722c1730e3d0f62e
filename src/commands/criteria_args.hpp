// Grammar of the `criteria` family: show and replace a stage's targeting
// criteria and a criterion's variant allocations. The body that consumes
// CriteriaArgs is run_criteria in commands/safety.hpp.
#pragma once

#include <string>
#include <variant>

#include "platform/argparse.hpp"

namespace kestrune {

struct CriteriaGet {
    std::string stage_id;
};
struct CriteriaSet {
    std::string stage_id;
    std::string data;  // a DATA argument: inline JSON, @FILE or -
};
struct CriteriaVariants {
    std::string criteria_id;
    std::string data;
};

struct CriteriaArgs {
    std::variant<CriteriaGet, CriteriaSet, CriteriaVariants> command;
};

// Adds `get`, `set` and `variants`.
void augment_criteria_args(argparse::Command& cmd);
argparse::ParseResult<CriteriaArgs> criteria_args_from_matches(const argparse::Matches& matches);

}  // namespace kestrune
