/*
 * Tests gzip::compress by its bytes: a fixed 10-byte header with zero modification time and 0xff
 * operating system byte, and a body equal to zlib's raw deflate at level 6 with default settings.
 * It also checks a trailer of CRC-32 and input length, both little-endian, and a round trip
 * through the gunzip test helper. A global test hook makes zlib allocation fail, and compress must
 * then throw std::bad_alloc.
 */
#include <gtest/gtest.h>

#include <new>
#include <random>

#include "platform/gzip.hpp"
#include "support/gunzip.hpp"

namespace kestrune {
namespace {

// Reads four bytes least significant first: the loop starts at the highest byte and shifts it up,
// so bytes 01 02 03 04 give 0x04030201.
std::uint32_t le32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

TEST(Gzip, FixedHeaderAndTrailer) {
    std::random_device device;
    std::mt19937 random(device());
    // Random bytes barely compress; the seed comes from random_device, so the data differs on each
    // run.
    std::string noise(300000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::vector<std::string> inputs = {"", "{\"a\":1}", std::string(200000, 'x'), noise};
    for (const std::string& input : inputs) {
        auto packed = gzip::compress(input);
        ASSERT_TRUE(packed) << packed.error().message();
        // 18 bytes is the 10-byte header plus the 8-byte trailer, the least even an empty input
        // produces.
        ASSERT_GE(packed->size(), 18u);
        const unsigned char header[10] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff};
        EXPECT_EQ(packed->substr(0, 10), std::string(reinterpret_cast<const char*>(header), 10));
        std::size_t n = packed->size();
        EXPECT_EQ(le32(*packed, n - 8),
                  crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size())));
        // The length field holds the size modulo 2^32, hence the narrowing cast.
        EXPECT_EQ(le32(*packed, n - 4), static_cast<std::uint32_t>(input.size()));
        EXPECT_EQ(testing::gunzip(*packed), input);
    }
}

TEST(Gzip, LevelSixDeflateAsZlibMakesIt) {
    // The deflate stream is zlib's own at level 6 with the default settings.
    std::string input;
    for (int i = 0; i < 2000; ++i) input += "{\"key\":\"flag-" + std::to_string(i % 37) + "\",\"line\":" + std::to_string(i) + "}";
    auto packed = gzip::compress(input);
    ASSERT_TRUE(packed);
    z_stream s{};
    // Window bits of -15 select raw deflate with no zlib wrapper, and 8 is zlib's default memory
    // level, so this stream is what the gzip body should equal.
    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives room enough for the single Z_FINISH call to finish the stream.
    std::string raw(deflateBound(&s, input.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(input.data());
    s.avail_in = static_cast<uInt>(input.size());
    s.next_out = reinterpret_cast<Bytef*>(raw.data());
    s.avail_out = static_cast<uInt>(raw.size());
    ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    raw.resize(s.total_out);
    deflateEnd(&s);
    // The body is everything between the 10-byte header and the 8-byte trailer.
    EXPECT_EQ(packed->substr(10, packed->size() - 18), raw);
}

TEST(Gzip, ZlibRunningOutOfMemoryIsThrown) {
    // zlib's Z_MEM_ERROR is memory running out, not a failure to compress.
    gzip::test_hooks::set_allocation_fault(true);
    EXPECT_THROW((void)gzip::compress("{\"a\":1}"), std::bad_alloc);
    // The hook is global, so it is turned off again; EXPECT_THROW does not abort, so this line
    // runs even when the check fails.
    gzip::test_hooks::set_allocation_fault(false);
}

}  // namespace
}  // namespace kestrune
