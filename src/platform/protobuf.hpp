// A reader of the Protocol Buffers wire format, for hand-written message
// decoders.
//
// A decoder loops over the fields of its buffer:
//
//   protobuf::Reader reader(bytes);
//   while (!reader.at_end()) {
//       protobuf::FieldKey key;
//       if (!reader.read_key(key)) return reader.failure();
//       switch (key.number) {
//       case 1: if (!reader.read_bytes(key, payload)) return reader.failure_in("Msg", "payload"); break;
//       default: if (!reader.skip_field(key)) return reader.failure();
//       }
//   }
//
// Every operation returns false on the first fault and leaves its
// description in the reader. The descriptions are the fixed texts users see
// ("invalid varint", "buffer underflow", "invalid wire type: Varint (expected
// LengthDelimited)", ...). The typed reads check the field's wire type before
// anything else. Nothing here allocates beyond the error text: read bytes
// and strings are views into the buffer.
//
// Kept free of the program's error types so the fuzz targets build with clang.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::protobuf {

enum class WireType : std::uint8_t {
    Varint = 0,
    SixtyFourBit = 1,
    LengthDelimited = 2,
    StartGroup = 3,
    EndGroup = 4,
    ThirtyTwoBit = 5,
};

// "Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit".
std::string_view wire_type_name(WireType type);

struct FieldKey {
    std::uint32_t number = 0;  // 1 to 2^29 - 1
    WireType wire_type = WireType::Varint;
};

// Where and why decoding stopped.
struct DecodeError {
    std::string message;  // the message type, when the fault was inside a known field
    std::string field;    // that field's name
    std::string description;
};

// "failed to decode Protobuf message: " then "{message}.{field}: " when the
// fault was inside a known field, then the description.
std::string to_string(const DecodeError& error);

// Unknown groups may nest this deep; one level more fails.
constexpr int kMaxGroupDepth = 100;

class Reader {
public:
    explicit Reader(std::string_view buffer) : rest_(buffer) {}

    bool at_end() const { return rest_.empty(); }
    std::size_t remaining() const { return rest_.size(); }

    // A field key: a varint of at most 32 bits holding the field number and
    // the wire type; field number 0 and wire types 6 and 7 fail.
    bool read_key(FieldKey& key);

    // A base-128 varint of at most ten bytes whose value fits in 64 bits.
    bool read_varint(std::uint64_t& value);

    // Typed reads of one field's value, after the wire type check.
    bool read_varint_field(FieldKey key, std::uint64_t& value);
    bool read_int64_field(FieldKey key, std::int64_t& value);  // two's complement, as int64 is sent
    bool read_bytes(FieldKey key, std::string_view& bytes);
    bool read_string(FieldKey key, std::string_view& text);  // bytes that must be UTF-8

    // Skips the value of a field the decoder does not know, by its wire type.
    bool skip_field(FieldKey key) { return skip_field(key, kMaxGroupDepth); }

    // The fault of the failed operation, outside any field or inside one.
    DecodeError failure() const { return DecodeError{"", "", description_}; }
    DecodeError failure_in(std::string_view message, std::string_view field) const {
        return DecodeError{std::string(message), std::string(field), description_};
    }
    const std::string& description() const { return description_; }

private:
    bool skip_field(FieldKey key, int depth_left);
    bool check_wire_type(FieldKey key, WireType expected);
    bool take(std::uint64_t length, std::string_view& bytes);
    bool fail(std::string description);

    std::string_view rest_;
    std::string description_;
};

}  // namespace kestrune::protobuf
