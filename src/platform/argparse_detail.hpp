// Pieces shared by the argparse sources; not part of its interface.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::argparse::detail {

// Decimal integers with an optional sign; the errors read like the parse
// errors users know from other tools ("invalid digit found in string").
std::expected<std::int64_t, std::string> parse_signed(std::string_view text);
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);

// The program name and a command's path as typed: "kestrune flags list".
std::string command_line(std::string_view bin, const std::vector<std::string>& path);

// Jaro similarity in [0, 1], used to suggest a near name.
double jaro(std::string_view a, std::string_view b);
// The most similar candidate scoring above 0.7, or "".
std::string closest(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace kestrune::argparse::detail
