// Unicode helpers for user text: validation, White_Space trimming, scalar
// counting, display width and full case mapping. Never use the C locale
// functions (isspace, toupper, wcwidth) on user text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::unicode {

bool is_valid_utf8(std::string_view s);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view s);

// Removes characters with the White_Space property from both ends.
std::string_view trim(std::string_view s);
bool is_white_space(char32_t c);

// Number of Unicode scalar values (code points) in valid UTF-8.
std::size_t count_scalars(std::string_view s);
// The first n scalar values.
std::string_view take_scalars(std::string_view s, std::size_t n);

// Columns on a terminal: East Asian wide and full-width characters count 2,
// combining marks and other zero-width characters 0.
std::size_t display_width(std::string_view s);

// Full upper-casing (ß -> SS), locale independent.
std::string to_upper(std::string_view s);
// Full lower-casing, locale independent.
std::string to_lower(std::string_view s);

// ASCII-only case folding, for comparisons the program defines that way.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// The text with C0 controls other than tab and line feed, DEL and C1
// controls (U+0080 to U+009F) written as "\u{1b}": lower-case hex without
// leading zeros, in braces. Everything else, invalid UTF-8 bytes included,
// stays as it is, so text shown on a terminal cannot drive it. Text with
// nothing to escape costs one scan and a copy.
std::string escape_controls(std::string_view s);
// The same, with tab and line feed escaped too ("\u{9}", "\u{a}"): for text
// that must stay on one line.
std::string escape_controls_on_one_line(std::string_view s);

// Decodes one scalar at s[i], advancing i; invalid bytes yield U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);

}  // namespace kestrune::unicode
