// Grammar of the `criteria` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct CriteriaArgs {};

inline void augment_criteria_args(argparse::Command&) {}

inline argparse::ParseResult<CriteriaArgs> criteria_args_from_matches(const argparse::Matches&) { return CriteriaArgs{}; }

}  // namespace kestrune
