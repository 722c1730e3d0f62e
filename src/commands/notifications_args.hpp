// Grammar of the `notifications` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct NotificationsArgs {};

inline void augment_notifications_args(argparse::Command&) {}

inline argparse::ParseResult<NotificationsArgs> notifications_args_from_matches(const argparse::Matches&) { return NotificationsArgs{}; }

}  // namespace kestrune
