/*
 * Converts between bytes and base64 text in two alphabets that differ only in their last two
 * symbols. decode looks each character up in a 256-entry table built once per alphabet. It packs
 * six bits at a time into an accumulator and emits a byte whenever eight are ready. encode turns
 * each three-byte group into four symbols and writes the one or two leftover bytes as a short
 * group, padded when asked.
 */
#include "platform/base64.hpp"

#include <array>
#include <cstdint>

namespace kestrune::base64 {

namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string_view symbols(Alphabet alphabet) { return alphabet == Alphabet::Standard ? kStandard : kUrlSafe; }

// Value of each byte in the alphabet, or -1.
std::array<std::int8_t, 256> value_table(Alphabet alphabet) {
    std::array<std::int8_t, 256> table;
    table.fill(-1);
    std::string_view s = symbols(alphabet);
    for (std::size_t i = 0; i < s.size(); ++i) table[static_cast<unsigned char>(s[i])] = static_cast<std::int8_t>(i);
    return table;
}

}  // namespace

std::optional<std::string> decode(std::string_view text, Alphabet alphabet, Padding padding) {
    // Built on the first call and kept, so later decodes only index into them.
    static const std::array<std::int8_t, 256> standard = value_table(Alphabet::Standard);
    static const std::array<std::int8_t, 256> url_safe = value_table(Alphabet::UrlSafe);
    const std::array<std::int8_t, 256>& table = alphabet == Alphabet::Standard ? standard : url_safe;

    std::string_view data = text;
    if (padding == Padding::Required) {
        if (text.size() % 4 != 0) return std::nullopt;
        // At most two "=", and only at the very end.
        std::size_t pads = 0;
        while (pads < 2 && pads < data.size() && data[data.size() - 1 - pads] == '=') ++pads;
        data.remove_suffix(pads);
    }
    // A single character holds only 6 bits: never a whole byte.
    if (data.size() % 4 == 1) return std::nullopt;

    std::string out;
    // Upper bound: three bytes per full group of four characters, plus at most two from a partial
    // group.
    out.reserve(data.size() / 4 * 3 + 2);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (char c : data) {
        std::int8_t v = table[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        // Older bits shift out of the 32-bit word harmlessly, since only the lowest bit_count are
        // still pending. Example "QQ==": after the pads go, the first "Q" (16) gives 6 bits. The
        // second makes bits 1040 and 12 bits, so byte 1040 >> 4 = 65 ("A") is emitted and 4 bits
        // stay, all zero.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    // The bits the last character carries beyond the final byte must be zero.
    if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
    return out;
}

std::string encode(std::string_view bytes, Alphabet alphabet, Padding padding) {
    std::string_view s = symbols(alphabet);
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                          (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(s[(n >> 18) & 63]);
        out.push_back(s[(n >> 12) & 63]);
        out.push_back(s[(n >> 6) & 63]);
        out.push_back(s[n & 63]);
    }
    std::size_t left = bytes.size() - i;
    // Example: "A" (0x41) alone gives n = 0x410000, so both symbols are index 16, "QQ", followed
    // by "==" when padding is required.
    if (left == 1) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        out.push_back(s[(n >> 18) & 63]);
        out.push_back(s[(n >> 12) & 63]);
        if (padding == Padding::Required) out += "==";
    } else if (left == 2) {
        std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out.push_back(s[(n >> 18) & 63]);
        out.push_back(s[(n >> 12) & 63]);
        out.push_back(s[(n >> 6) & 63]);
        if (padding == Padding::Required) out += "=";
    }
    return out;
}

}  // namespace kestrune::base64
