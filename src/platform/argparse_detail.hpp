// Pieces shared by the argparse sources; not part of its interface.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/argparse.hpp"

namespace kestrune::argparse::detail {

// Decimal integers with an optional sign; the errors read like the parse
// errors users know from other tools ("invalid digit found in string").
std::expected<std::int64_t, std::string> parse_signed(std::string_view text);
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);

// The program name and a command's path as typed: "kestrune flags list".
std::string command_line(std::string_view bin, const std::vector<std::string>& path);

// "-x" or "--x": a word the parser reads as an option (a lone "-" is a value).
bool looks_like_option(std::string_view word);
// Whether `word` after `arg` is its value, by the argument's own rule for
// words that start with "-".
bool takes_as_value(const Arg& arg, std::string_view word);
// The option `--name` (or a hidden alias) or `-c` of a command; nullptr when it has none.
const Arg* find_long(const Command& cmd, std::string_view name);
const Arg* find_short(const Command& cmd, char c);
std::vector<const Arg*> positionals_of(const Command& cmd);

// Where the parser met an unknown long option: the command, its path below
// the root, how many of its positionals were given, and the program name.
struct TipPlace {
    const Command* cmd = nullptr;
    std::vector<std::string> path;
    std::size_t positional_index = 0;
    std::string_view bin;
};

// The tips for `--name` (with its "=value" when attached) found unknown at
// `place`; `args[next]` is the word after it.
std::vector<std::string> unknown_option_tips(const TipPlace& place, std::string_view name,
                                             const std::optional<std::string>& attached,
                                             const std::vector<std::string>& args, std::size_t next);

// Jaro similarity in [0, 1], used to suggest a near name.
double jaro(std::string_view a, std::string_view b);
// The most similar candidate scoring above 0.7, or "".
std::string closest(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace kestrune::argparse::detail
