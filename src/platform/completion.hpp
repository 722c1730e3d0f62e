// Shell completion scripts generated from a grammar (platform/argparse.hpp):
// command words, subcommands, options and their value lists, for bash,
// elvish, fish, PowerShell and zsh.
//
// Every script offers what the help shows and nothing more: hidden commands,
// hidden options, hidden aliases and hidden possible values are left out.
// The built-in `help` subcommand completes the names of its sibling commands,
// level by level. An option's value is completed from its possible values,
// with file names for text and path values, and not at all for integers; an
// option whose value is optional (`--sso [SLUG]`) counts as a flag when the
// scripts walk the words typed so far. The scripts skip the value of every
// option that takes one, so a value that happens to spell a command word does
// not move the completion into that command.
#pragma once

#include <string>
#include <string_view>

#include "platform/argparse.hpp"

namespace kestrune::argparse {

enum class Shell { Bash, Elvish, Fish, PowerShell, Zsh };

// The script for `shell`, completing `bin_name` with the grammar (prepared
// on the way when it is not yet).
std::string completion_script(Shell shell, const Command& grammar, std::string_view bin_name);

// The grammar as the scripts see it: prepared, with hidden commands,
// arguments, aliases and values removed, and each `help` subcommand turned
// into a tree of its siblings' names without arguments.
Command completion_view(const Command& grammar);

}  // namespace kestrune::argparse
