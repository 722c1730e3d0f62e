// Grammar of the `jira` family: a stand-in that declares nothing yet.
// The family's own grammar replaces this file when its commands are built.
#pragma once

#include "platform/argparse.hpp"

namespace kestrune {

struct JiraArgs {};

inline void augment_jira_args(argparse::Command&) {}

inline argparse::ParseResult<JiraArgs> jira_args_from_matches(const argparse::Matches&) { return JiraArgs{}; }

}  // namespace kestrune
