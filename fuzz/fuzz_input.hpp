// Small helpers the fuzz targets share: a failed property aborts, so that
// libFuzzer keeps the input, and inputs are cut into pieces at NUL bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::fuzz {

inline void check(bool condition) {
    if (!condition) std::abort();
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The pieces between NUL bytes; "a\0\0b" is {"a", "", "b"}.
inline std::vector<std::string> split_nul(std::string_view text) {
    std::vector<std::string> pieces;
    for (;;) {
        std::size_t end = text.find('\0');
        pieces.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) return pieces;
        text.remove_prefix(end + 1);
    }
}

// The first byte picks one of `count` entries; seeds spell it as a digit.
inline unsigned mode(std::string_view& input, unsigned count) {
    if (input.empty()) return 0;
    unsigned chosen = static_cast<unsigned char>(input[0] - '0') % count;
    input.remove_prefix(1);
    return chosen;
}

}  // namespace kestrune::fuzz
