// Grammar of the `system-clients` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct SystemClientsArgs {};

inline void augment_system_clients_args(argparse::Command&) {}

inline argparse::ParseResult<SystemClientsArgs> system_clients_args_from_matches(const argparse::Matches&) { return SystemClientsArgs{}; }

}  // namespace kestrune
