// Grammar of the `edge` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct EdgeArgs {};

inline void augment_edge_args(argparse::Command&) {}

inline argparse::ParseResult<EdgeArgs> edge_args_from_matches(const argparse::Matches&) { return EdgeArgs{}; }

}  // namespace kestrune
