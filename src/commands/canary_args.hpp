// Grammar of the `canary` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct CanaryArgs {};

inline void augment_canary_args(argparse::Command&) {}

inline argparse::ParseResult<CanaryArgs> canary_args_from_matches(const argparse::Matches&) { return CanaryArgs{}; }

}  // namespace kestrune
