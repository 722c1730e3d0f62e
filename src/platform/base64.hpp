// Strict base64 (RFC 4648) in the standard and the URL-safe alphabet.
//
// Decoding is strict in every mode: a character outside the alphabet (white
// space and a misplaced "=" included) fails, and so do non-zero bits left
// over in the last character. Padding is explicit:
//   - Padding::Required: the text is a whole number of 4-character groups, the
//     last one padded with exactly the "=" it needs ("QQ==", "QUI=").
//   - Padding::None: no "=" at all; a length that leaves a single character
//     over fails.
//
// Kept free of the program's error types so the fuzz targets build with clang.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::base64 {

enum class Alphabet {
    Standard,  // "+" and "/"
    UrlSafe,   // "-" and "_"
};

enum class Padding { Required, None };

// The decoded bytes, or nullopt when the text is not strict base64 of the form asked for.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet, Padding padding);

std::string encode(std::string_view bytes, Alphabet alphabet, Padding padding);

}  // namespace kestrune::base64
