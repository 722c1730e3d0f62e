// Grammar of the `code-refs` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct CodeRefsArgs {};

inline void augment_code_refs_args(argparse::Command&) {}

inline argparse::ParseResult<CodeRefsArgs> code_refs_args_from_matches(const argparse::Matches&) { return CodeRefsArgs{}; }

}  // namespace kestrune
