// Grammar of the `watch` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct WatchArgs {};

inline void augment_watch_args(argparse::Command&) {}

inline argparse::ParseResult<WatchArgs> watch_args_from_matches(const argparse::Matches&) { return WatchArgs{}; }

}  // namespace kestrune
