// Grammar of the `sso` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct SsoArgs {};

inline void augment_sso_args(argparse::Command&) {}

inline argparse::ParseResult<SsoArgs> sso_args_from_matches(const argparse::Matches&) { return SsoArgs{}; }

}  // namespace kestrune
