// Grammar of the `ai` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct AiArgs {};

inline void augment_ai_args(argparse::Command&) {}

inline argparse::ParseResult<AiArgs> ai_args_from_matches(const argparse::Matches&) { return AiArgs{}; }

}  // namespace kestrune
