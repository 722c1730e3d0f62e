// Grammar of the `flags` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct FlagsArgs {};

inline void augment_flags_args(argparse::Command&) {}

inline argparse::ParseResult<FlagsArgs> flags_args_from_matches(const argparse::Matches&) { return FlagsArgs{}; }

}  // namespace kestrune
