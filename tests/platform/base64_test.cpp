/*
 * Checks the base64 codec in both alphabets and both padding modes. A table of decode cases pairs
 * each text with the bytes it must give, or with nullopt when decode must refuse it. The encode
 * test pins the canonical output for a few inputs and then round-trips prefixes of every byte
 * value through encode and decode under all four settings.
 */
#include <gtest/gtest.h>

#include "platform/base64.hpp"

using namespace kestrune::base64;

namespace {

// One decode expectation: the text, the alphabet and padding mode it is read under, and the bytes
// it must yield, or nullopt when it must be rejected.
struct DecodeCase {
    const char* text;
    Alphabet alphabet;
    Padding padding;
    std::optional<std::string> bytes;
};

}  // namespace

TEST(Base64, Decode) {
    using std::nullopt;
    // Under Padding::None a single leftover character ("Z", "Zm9vY") cannot carry a whole byte, so
    // it is refused. "Zh==" fails because 'f' is 0x66, whose last two bits end up in the second
    // character as 100000 ('g'), while 'h' is 100001 and sets a bit that no byte uses.
    const DecodeCase cases[] = {
        {"", Alphabet::Standard, Padding::Required, ""},
        {"Zg==", Alphabet::Standard, Padding::Required, "f"},
        {"Zm8=", Alphabet::Standard, Padding::Required, "fo"},
        {"Zm9v", Alphabet::Standard, Padding::Required, "foo"},
        {"Zm9vYmFy", Alphabet::Standard, Padding::Required, "foobar"},
        {"+/8=", Alphabet::Standard, Padding::Required, "\xfb\xff"},
        {"-_8", Alphabet::UrlSafe, Padding::None, "\xfb\xff"},
        {"Zg", Alphabet::UrlSafe, Padding::None, "f"},
        {"", Alphabet::UrlSafe, Padding::None, ""},
        // Padding must be there, complete, and only at the end.
        {"Zg", Alphabet::Standard, Padding::Required, nullopt},
        {"Zg=", Alphabet::Standard, Padding::Required, nullopt},
        {"Zg===", Alphabet::Standard, Padding::Required, nullopt},
        {"Z===", Alphabet::Standard, Padding::Required, nullopt},
        {"====", Alphabet::Standard, Padding::Required, nullopt},
        {"Zg==Zg==", Alphabet::Standard, Padding::Required, nullopt},
        {"Z=g=", Alphabet::Standard, Padding::Required, nullopt},
        {"Zg==", Alphabet::UrlSafe, Padding::None, nullopt},
        {"Z", Alphabet::UrlSafe, Padding::None, nullopt},
        {"Zm9vY", Alphabet::UrlSafe, Padding::None, nullopt},
        // Non-zero leftover bits.
        {"Zh==", Alphabet::Standard, Padding::Required, nullopt},
        {"Zm9=", Alphabet::Standard, Padding::Required, nullopt},
        {"Zh", Alphabet::UrlSafe, Padding::None, nullopt},
        // Characters of the other alphabet, white space, junk.
        {"+/8=", Alphabet::UrlSafe, Padding::Required, nullopt},
        {"-_8=", Alphabet::Standard, Padding::Required, nullopt},
        {"+/8", Alphabet::UrlSafe, Padding::None, nullopt},
        {"Zm9v\n", Alphabet::Standard, Padding::Required, nullopt},
        {" Zm9v", Alphabet::Standard, Padding::Required, nullopt},
        {"Zm9\xc3\xa9", Alphabet::Standard, Padding::Required, nullopt},
    };
    // The comparison is on optional<string>, so bytes returned where nullopt is expected also
    // fail; the streamed text names the failing case.
    for (const DecodeCase& c : cases) EXPECT_EQ(decode(c.text, c.alphabet, c.padding), c.bytes) << '"' << c.text << '"';
}

TEST(Base64, EncodeRoundTrips) {
    // Each output is the exact canonical text; padded standard output and unpadded URL-safe output
    // of the same bytes differ only in the alphabet and the trailing '='.
    EXPECT_EQ(encode("", Alphabet::Standard, Padding::Required), "");
    EXPECT_EQ(encode("f", Alphabet::Standard, Padding::Required), "Zg==");
    EXPECT_EQ(encode("fo", Alphabet::Standard, Padding::Required), "Zm8=");
    EXPECT_EQ(encode("foo", Alphabet::Standard, Padding::Required), "Zm9v");
    EXPECT_EQ(encode("\xfb\xff", Alphabet::Standard, Padding::Required), "+/8=");
    EXPECT_EQ(encode("\xfb\xff", Alphabet::UrlSafe, Padding::None), "-_8");
    std::string all;
    // all holds each byte value 0 through 255 exactly once, high bytes included.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Prefix lengths 0, 37, 74, 111, 148, 185, 222 leave remainders 0, 1, 2, 0, 1, 2, 0 mod 3, so
    // every kind of final group is covered; 259 exceeds 256 and stops the loop.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        std::string bytes = all.substr(0, n);
        for (Alphabet a : {Alphabet::Standard, Alphabet::UrlSafe})
            for (Padding p : {Padding::Required, Padding::None})
                EXPECT_EQ(decode(encode(bytes, a, p), a, p), bytes) << n;
    }
}
