// Grammar of the `users` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct UsersArgs {};

inline void augment_users_args(argparse::Command&) {}

inline argparse::ParseResult<UsersArgs> users_args_from_matches(const argparse::Matches&) { return UsersArgs{}; }

}  // namespace kestrune
