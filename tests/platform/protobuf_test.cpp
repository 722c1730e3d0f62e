/*
 * Checks the protobuf wire-format Reader: varints at their limits, typed field reads, skipping
 * unknown fields, and the exact error texts a decoder gets back. decode_all stands in for a
 * message decoder. It reads keys in a loop and dispatches on field number, so every error case
 * takes the same path a real message would. Key and skip errors are turned into text through
 * failure(), and typed reads through failure_in(message, field). That is why some expected texts
 * carry a "Test.name:" prefix and others do not. groups builds nested group fields to probe
 * kMaxGroupDepth.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/protobuf.hpp"

using namespace kestrune::protobuf;

namespace {

// Reads every field of `bytes` the way a message decoder does: field 1 as a
// string, field 2 as int64, field 3 as bytes, anything else skipped. Returns
// "ok" or the full error text.
std::string decode_all(std::string_view bytes) {
    Reader reader(bytes);
    while (!reader.at_end()) {
        FieldKey key;
        // No field is known yet when a key fails, so the error carries no message or field prefix.
        if (!reader.read_key(key)) return to_string(reader.failure());
        std::string_view view;
        std::int64_t number;
        switch (key.number) {
        case 1:
            if (!reader.read_string(key, view)) return to_string(reader.failure_in("Test", "name"));
            break;
        case 2:
            if (!reader.read_int64_field(key, number)) return to_string(reader.failure_in("Test", "count"));
            break;
        case 3:
            if (!reader.read_bytes(key, view)) return to_string(reader.failure_in("Test", "blob"));
            break;
        default:
            // Unknown numbers, groups included, go through skip_field. Its errors also lack a
            // field prefix, as the "buffer underflow" and "unexpected end group tag" cases in
            // ErrorTexts expect.
            if (!reader.skip_field(key)) return to_string(reader.failure());
        }
    }
    return "ok";
}

// Each start key opens one group and each end key closes the innermost, so depth is the nesting
// level: groups(2, x) gives 4b 4b x 4c 4c.
std::string groups(int depth, std::string_view inside = "") {
    // Field 9 as nested groups: start key 0x4b, end key 0x4c.
    return std::string(depth, '\x4b') + std::string(inside) + std::string(depth, '\x4c');
}

}  // namespace

// A varint holds seven bits per byte, low group first, and the high bit means another byte
// follows: 0x80 0x01 is 0 + (1 << 7) = 128. Ten bytes reach 64 bits, and the tenth may carry only
// the top bit, so 0x01 there gives 1 << 63.
TEST(Protobuf, Varints) {
    struct Case {
        std::string bytes;
        std::uint64_t value;
    } cases[] = {
        {std::string("\x00", 1), 0},
        {"\x7f", 127},
        {"\x80\x01", 128},
        {std::string("\x80\x80\x00", 3), 0},  // redundant continuation bytes are accepted
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", UINT64_MAX},
        {"\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 1ull << 63},
    };
    for (const Case& c : cases) {
        Reader r(c.bytes);
        std::uint64_t v;
        ASSERT_TRUE(r.read_varint(v));
        EXPECT_EQ(v, c.value);
        EXPECT_TRUE(r.at_end());
    }
    // These are rejected with the same text through description(): empty input, a lone
    // continuation byte, a tenth byte above 1, and a tenth byte that still sets its continuation
    // bit.
    for (std::string bad : {std::string(""), std::string("\x80"), std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02"),
                            std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x00", 11)}) {
        Reader r(bad);
        std::uint64_t v;
        EXPECT_FALSE(r.read_varint(v));
        EXPECT_EQ(r.description(), "invalid varint");
    }
}

// Reads the first two fields by hand, then decodes the whole message with decode_all. That pass
// only ends in "ok" if skip_field consumes each of the other wire types exactly and stops at the
// next key.
TEST(Protobuf, ValuesAndSkipping) {
    const char raw[] = "\x0a\x03" "abc"               // 1: "abc"
                       "\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"  // 2: -1
                       "\x1a\x00"                      // 3: empty bytes
                       "\x20\x96\x01"                  // 4: varint, skipped
                       "\x29" "12345678"               // 5: fixed64, skipped
                       "\x35" "1234"                   // 6: fixed32, skipped
                       "\x3a\x02" "xy"                 // 7: length-delimited, skipped
                       "\x43\x08\x01\x44";             // 8: group holding a varint, skipped
    std::string msg(raw, sizeof raw - 1);
    Reader r(msg);
    FieldKey key;
    std::string_view text;
    ASSERT_TRUE(r.read_key(key));
    EXPECT_EQ(key.number, 1u);
    EXPECT_EQ(key.wire_type, WireType::LengthDelimited);
    ASSERT_TRUE(r.read_string(key, text));
    EXPECT_EQ(text, "abc");
    std::int64_t number;
    ASSERT_TRUE(r.read_key(key));
    // Negative int64 values are sign-extended to 64 bits before varint encoding, which is why -1
    // takes ten bytes.
    ASSERT_TRUE(r.read_int64_field(key, number));
    EXPECT_EQ(number, -1);
    EXPECT_EQ(decode_all(msg), "ok");
    EXPECT_EQ(decode_all(""), "ok");
    // Nesting exactly kMaxGroupDepth deep with nothing inside is still accepted. ErrorTexts shows
    // that one more level, or any field inside, fails.
    EXPECT_EQ(decode_all(groups(kMaxGroupDepth)), "ok");
}

TEST(Protobuf, ErrorTexts) {
    const std::string prefix = "failed to decode Protobuf message: ";
    // A key is the field number shifted left by 3, or'ed with the wire type. 0x0e is field 1 with
    // wire type 6, and \x00 or \x02 give field number 0, which is rejected as a tag. 0x80 0x80
    // 0x80 0x80 0x10 decodes to 0x10 << 28 = 4294967296, which is too large for a key. Errors met
    // while skipping a group report the inner cause.
    struct Case {
        std::string bytes;
        std::string error;
    } cases[] = {
        {"\x80", "invalid varint"},
        {"\x80\x80\x80\x80\x10", "invalid key value: 4294967296"},
        {std::string("\xf8\xff\xff\xff\x0f\x00", 6), "ok"},  // the largest key: field 536870911, varint
        {"\x0e", "invalid wire type value: 6"},
        {"\x0f", "invalid wire type value: 7"},
        {std::string("\x00", 1), "invalid tag value: 0"},
        {"\x02\x00", "invalid tag value: 0"},
        {"\x08\x01", "Test.name: invalid wire type: Varint (expected LengthDelimited)"},
        {"\x12\x00", "Test.count: invalid wire type: LengthDelimited (expected Varint)"},
        {"\x1d" "abcd", "Test.blob: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
        {"\x19" "abcdefgh", "Test.blob: invalid wire type: SixtyFourBit (expected LengthDelimited)"},
        {"\x1b\x1c", "Test.blob: invalid wire type: StartGroup (expected LengthDelimited)"},
        {"\x1c", "Test.blob: invalid wire type: EndGroup (expected LengthDelimited)"},
        {"\x0a\x05" "abc", "Test.name: buffer underflow"},
        {"\x0a", "Test.name: invalid varint"},
        {"\x10", "Test.count: invalid varint"},
        {"\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", "Test.count: invalid varint"},
        {"\x0a\x02\xc3\x28", "Test.name: invalid string value: data is not UTF-8 encoded"},
        {"\x0a\x01\x80\x0a\x01" "a", "Test.name: invalid string value: data is not UTF-8 encoded"},
        {"\x1a\x02\xc3\x28", "ok"},  // bytes need not be UTF-8
        {"\x22\x05" "abc", "buffer underflow"},
        {"\x25" "abc", "buffer underflow"},
        {"\x21" "abcdefg", "buffer underflow"},
        {"\x20", "invalid varint"},
        {"\x24", "unexpected end group tag"},
        {"\x23\x2c", "unexpected end group tag"},
        {"\x23", "invalid varint"},
        {"\x23\x08", "invalid varint"},
        {"\x23\x0e", "invalid wire type value: 6"},
        {groups(kMaxGroupDepth + 1), "recursion limit reached"},
        {groups(kMaxGroupDepth, "\x08\x01"), "recursion limit reached"},
        {groups(kMaxGroupDepth - 1, "\x08\x01"), "ok"},
    };
    for (const Case& c : cases) {
        // Cases marked "ok" expect decode_all to succeed. Every other expected text is the error
        // behind the common prefix that to_string puts before a failure's description.
        std::string expected = c.error == "ok" ? "ok" : prefix + c.error;
        EXPECT_EQ(decode_all(c.bytes), expected) << testing::PrintToString(c.bytes);
    }
}
