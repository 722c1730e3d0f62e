// Grammar of the `approvals` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct ApprovalsArgs {};

inline void augment_approvals_args(argparse::Command&) {}

inline argparse::ParseResult<ApprovalsArgs> approvals_args_from_matches(const argparse::Matches&) { return ApprovalsArgs{}; }

}  // namespace kestrune
