// Shared by the completion generators: the walk over the command tree and
// small text helpers. Not part of the public interface.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/argparse.hpp"
#include "platform/argparse_detail.hpp"

namespace kestrune::argparse::completion {

// One command of the tree with the words that lead to it, program name first.
struct Node {
    const Command* command = nullptr;
    std::vector<std::string> path;
};

// Every command of the tree, depth first, parents before children.
std::vector<Node> all_nodes(const Command& root, std::string_view bin_name);


// The names an option is typed with: "--team", and "-h" for a short name.
std::vector<std::string> option_names(const Arg& arg);

// Options and positionals of a command, in declaration order.
std::vector<const Arg*> options_of(const Command& command);
using detail::positionals_of;

// True when the walk over typed words must skip the next word.
bool takes_value(const Arg& arg);

// A command's path joined by ";", the key of the elvish and PowerShell maps.
std::string node_key(const Node& node);

// The names (as typed) of a command's options that take the next word as value.
std::vector<std::string> value_option_names(const Command& command);

// One option name of one command with the possible values it completes to.
struct OptionValues {
    const Node* node = nullptr;
    std::string option;  // "--output"
    std::vector<std::string> values;
};
// Every option name, command by command, whose value comes from a list.
std::vector<OptionValues> option_value_lists(const std::vector<Node>& nodes);

enum class ValueCompletion { Nothing, Files, Values };
ValueCompletion value_completion(const Arg& arg);

// Help texts on one line: line breaks and tabs become spaces.
std::string one_line(std::string_view text);

std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

std::string bash_script(const Command& view, std::string_view bin_name);
std::string elvish_script(const Command& view, std::string_view bin_name);
std::string fish_script(const Command& view, std::string_view bin_name);
std::string powershell_script(const Command& view, std::string_view bin_name);
std::string zsh_script(const Command& view, std::string_view bin_name);

}  // namespace kestrune::argparse::completion
