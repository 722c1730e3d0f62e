// Control characters shown as "\u{..}" so outside text cannot drive a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/unicode.hpp"

using kestrune::unicode::escape_controls;

TEST(EscapeControls, EscapesC0DelAndC1AndNothingElse) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"tab\tand\nline feed stay", "tab\tand\nline feed stay"},
        {"\x1b]0;title\x07", "\\u{1b}]0;title\\u{7}"},
        {std::string("nul\0end", 7), "nul\\u{0}end"},
        {"\r\b\x0b\x0c\x1f", "\\u{d}\\u{8}\\u{b}\\u{c}\\u{1f}"},
        {"del\x7f", "del\\u{7f}"},
        {"csi\xc2\x9b" "2J", "csi\\u{9b}2J"},
        {"\xc2\x80 and \xc2\x9f", "\\u{80} and \\u{9f}"},
        // The first characters past C1 are ordinary text.
        {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
        {"caf\xc3\xa9 \xe2\x80\x8b \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x80\x8b \xf0\x9f\x98\x80"},
        // U+2028 and U+202E are not controls of these ranges.
        {"\xe2\x80\xa8\xe2\x80\xae", "\xe2\x80\xa8\xe2\x80\xae"},
        // Invalid bytes are left alone, even in the C1 byte range.
        {"\x9b\xc2", "\x9b\xc2"},
        {"\xff\x1b", "\xff\\u{1b}"},
        // Already escaped text stays as it is: escaping twice changes nothing.
        {"\\u{1b}", "\\u{1b}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_controls(c.in), c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(escape_controls(escape_controls(c.in)), c.out) << testing::PrintToString(c.in);
    }
}

TEST(EscapeControls, EveryC0AndC1CodeHasItsForm) {
    for (unsigned code = 0; code < 0xA0; ++code) {
        if (code >= 0x20 && code < 0x7F) continue;
        std::string in;
        if (code < 0x80) in = std::string(1, static_cast<char>(code));
        else in = {'\xc2', static_cast<char>(code)};
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", code);
        std::string expected = code == '\t' || code == '\n' ? in : "\\u{" + std::string(hex) + "}";
        EXPECT_EQ(escape_controls(in), expected) << code;
    }
}
