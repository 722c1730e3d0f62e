/*
 * Checks UTF-8 validation and lossy repair, trimming of ASCII and Unicode white space, and
 * counting, truncating, measuring and upper-casing by scalar value.
 */
#include <gtest/gtest.h>

#include "platform/unicode.hpp"

using namespace kestrune::unicode;

TEST(Unicode, ValidationAndLossy) {
    EXPECT_TRUE(is_valid_utf8("héllo €𝄞"));
    const char* bad[] = {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"};
    for (const char* b : bad) EXPECT_FALSE(is_valid_utf8(b)) << b;
    // A cut-short sequence becomes a single U+FFFD, while each stray byte that cannot start a
    // sequence gets one of its own.
    EXPECT_EQ(lossy_utf8("a\xe2\x82z"), "a\xef\xbf\xbdz");  // one U+FFFD for the truncated sequence
    EXPECT_EQ(lossy_utf8("\xff\xfe"), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Unicode, TrimCountWidthUpper) {
    // Unicode spaces such as U+3000, U+00A0 and U+0085 are trimmed along with ASCII ones. Invalid
    // bytes count as text and stop the trim.
    EXPECT_EQ(trim("\u3000 \t abc \u00a0\n"), "abc");
    EXPECT_EQ(trim("   "), "");
    // ASCII ends and Unicode ends, next to text that is not UTF-8.
    for (auto [in, out] : std::vector<std::pair<std::string_view, std::string_view>>{
             {"", ""}, {"\t x y \r", "x y"}, {"  a\xff b \t", "a\xff b"}, {"\xff  ", "\xff"},
             {" \u0085x", "x"}, {"x\u00a0", "x"}, {"\u00a0 \u00a0", ""}, {" \xc2", "\xc2"}})
        EXPECT_EQ(trim(in), out) << in;
    EXPECT_EQ(count_scalars("a€𝄞"), 3u);
    EXPECT_EQ(take_scalars("a€𝄞b", 2), "a€");
    EXPECT_EQ(display_width("ab"), 2u);
    EXPECT_EQ(display_width("日本"), 4u);
    // A combining accent takes no column, so e plus U+0301 is width 1, while each of the two
    // ideographs above takes two.
    EXPECT_EQ(display_width("e\u0301"), 1u);
    // Upper-casing can lengthen text, as ß becomes SS. ascii_iequals folds only ASCII letters, so
    // ß does not match SS.
    EXPECT_EQ(to_upper("straße"), "STRASSE");
    EXPECT_TRUE(ascii_iequals("Shop", "sHOP"));
    EXPECT_FALSE(ascii_iequals("ß", "SS"));
}
