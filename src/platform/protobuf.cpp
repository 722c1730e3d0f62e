/*
 * Decodes the Protocol Buffers wire format through a string_view cursor that each successful read
 * shortens from the front. Each failing step stores its text through fail and returns false, so
 * steps chain with && and stop at the first fault, which is the one kept. A decoder reads a key
 * with read_key, then either a typed read, which checks the wire type before consuming anything,
 * or skip_field, which consumes an unknown value and recurses into groups under a depth budget.
 * Returned bytes and strings are views into the buffer given to the Reader, so that buffer must
 * outlive them.
 */
#include "platform/protobuf.hpp"

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace kestrune::protobuf {

std::string_view wire_type_name(WireType type) {
    switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
    }
    return "";
}

std::string to_string(const DecodeError& error) {
    std::string text = "failed to decode Protobuf message: ";
    // failure() leaves message empty and gives only "failed to decode Protobuf message: invalid
    // varint", while failure_in("Msg", "payload") gives "failed to decode Protobuf message:
    // Msg.payload: invalid varint".
    if (!error.message.empty()) text += fmt::format("{}.{}: ", error.message, error.field);
    return text + error.description;
}

bool Reader::fail(std::string description) {
    description_ = std::move(description);
    return false;
}

bool Reader::read_varint(std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        // Input that ends before a byte below 0x80 fails without moving the cursor, since
        // remove_prefix only runs on success.
        if (i >= rest_.size()) return fail("invalid varint");
        auto byte = static_cast<unsigned char>(rest_[i]);
        // The tenth byte holds bit 63 only: anything more would overflow.
        if (i == 9 && byte > 1) return fail("invalid varint");
        // Seven bits come from each byte, lowest group first: bytes 0xAC 0x02 give 0x2C | 0x02 <<
        // 7 = 300, and the cursor then moves past both.
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if (byte < 0x80) {
            rest_.remove_prefix(i + 1);
            return true;
        }
    }
    return fail("invalid varint");  // unreachable: the tenth byte is 0 or 1
}

bool Reader::read_key(FieldKey& key) {
    std::uint64_t raw;
    if (!read_varint(raw)) return false;
    if (raw > 0xFFFFFFFFu) return fail(fmt::format("invalid key value: {}", raw));
    // The low three bits are the wire type and the rest are the field number: key 0x0A gives wire
    // type 2 (LengthDelimited) and field 1.
    unsigned type = static_cast<unsigned>(raw & 7);
    if (type > 5) return fail(fmt::format("invalid wire type value: {}", type));
    key.wire_type = static_cast<WireType>(type);
    key.number = static_cast<std::uint32_t>(raw >> 3);
    if (key.number == 0) return fail("invalid tag value: 0");
    return true;
}

bool Reader::check_wire_type(FieldKey key, WireType expected) {
    if (key.wire_type == expected) return true;
    return fail(fmt::format("invalid wire type: {} (expected {})", wire_type_name(key.wire_type),
                            wire_type_name(expected)));
}

bool Reader::take(std::uint64_t length, std::string_view& bytes) {
    if (length > rest_.size()) return fail("buffer underflow");
    bytes = rest_.substr(0, static_cast<std::size_t>(length));
    rest_.remove_prefix(static_cast<std::size_t>(length));
    return true;
}

bool Reader::read_varint_field(FieldKey key, std::uint64_t& value) {
    return check_wire_type(key, WireType::Varint) && read_varint(value);
}

bool Reader::read_int64_field(FieldKey key, std::int64_t& value) {
    std::uint64_t raw;
    if (!read_varint_field(key, raw)) return false;
    // Negative values arrive as ten-byte varints of their two's-complement form, so the cast turns
    // 2^64 - 1 back into -1.
    value = static_cast<std::int64_t>(raw);
    return true;
}

bool Reader::read_bytes(FieldKey key, std::string_view& bytes) {
    std::uint64_t length;
    // The length is read only once the wire type matches; take then fails with buffer underflow,
    // consuming nothing, when the length exceeds what is left.
    return check_wire_type(key, WireType::LengthDelimited) && read_varint(length) && take(length, bytes);
}

bool Reader::read_string(FieldKey key, std::string_view& text) {
    if (!read_bytes(key, text)) return false;
    if (!unicode::is_valid_utf8(text)) return fail("invalid string value: data is not UTF-8 encoded");
    return true;
}

bool Reader::skip_field(FieldKey key, int depth_left) {
    // Every field inside the deepest allowed group is one level too deep.
    if (depth_left == 0) return fail("recursion limit reached");
    std::uint64_t length = 0;
    switch (key.wire_type) {
    case WireType::Varint: return read_varint(length);
    case WireType::SixtyFourBit: length = 8; break;
    case WireType::ThirtyTwoBit: length = 4; break;
    case WireType::LengthDelimited:
        if (!read_varint(length)) return false;
        break;
    case WireType::StartGroup:
        // The group ends at an EndGroup key with the same number; an EndGroup with another number
        // fails, and input that runs out fails in read_key. Each inner field, nested groups
        // included, gets one level less, which bounds the recursion.
        for (;;) {
            FieldKey inner;
            if (!read_key(inner)) return false;
            if (inner.wire_type == WireType::EndGroup) {
                if (inner.number != key.number) return fail("unexpected end group tag");
                return true;
            }
            if (!skip_field(inner, depth_left - 1)) return false;
        }
    case WireType::EndGroup: return fail("unexpected end group tag");
    }
    std::string_view skipped;
    return take(length, skipped);
}

}  // namespace kestrune::protobuf
