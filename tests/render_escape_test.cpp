// Control characters from outside input never reach the terminal raw.
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.hpp"
#include "render.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune {
namespace {

TEST(JsonOutput, EscapesDelAndC1SoItDecodesToTheSameStrings) {
    struct Case {
        std::string raw;
        std::string written;
    };
    const Case cases[] = {
        {"a\x7f" "b", "\"a\\u007fb\""},
        {"\xc2\x9b" "31m", "\"\\u009b31m\""},
        {"\xc2\x80\xc2\x9f", "\"\\u0080\\u009f\""},
        {"\x1b[2J", "\"\\u001b[2J\""},             // C0 was escaped already
        {"\xc2\xa0\xc3\xa9", "\"\xc2\xa0\xc3\xa9\""},  // U+00A0 and é stay as they are
        {"plain", "\"plain\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_output(Json(c.raw), RenderKind::json(), OutputFormat::Json), c.written);
        EXPECT_EQ(Json::parse(pretty_json(Json(c.raw))).get<std::string>(), c.raw);
    }
    // Keys are strings too.
    EXPECT_EQ(pretty_json(Json{{"k\x7f", 1}}), "{\n  \"k\\u007f\": 1\n}");
}

TEST(EscapeControls, OneFormForEveryControl) {
    struct Case {
        std::string raw;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"tab\tand\nline", "tab\tand\nline"},  // kept: tables and text lay them out
        {"\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},
        {"cr\rback\b", "cr\\u{d}back\\u{8}"},
        {std::string("nul\0", 4), "nul\\u{0}"},
        {"del\x7f", "del\\u{7f}"},
        {"csi\xc2\x9b" "2J", "csi\\u{9b}2J"},
        {"c1 \xc2\x80 end", "c1 \\u{80} end"},
        {"\xc2\xa0\xe2\x80\x8b\xf0\x9f\x98\x80", "\xc2\xa0\xe2\x80\x8b\xf0\x9f\x98\x80"},  // not controls
    };
    for (const Case& c : cases) EXPECT_EQ(unicode::escape_controls(c.raw), c.shown);
}

// A hostile server's names, descriptions and messages reach the terminal
// escaped in every text form, and widths are measured on what is shown.
TEST(ServerText, IsShownEscapedInTablesTextAndErrors) {
    testing::FakeBackend backend;
    backend.on("GET", "/api/v1/health", testing::Reply::json(200, {{"status", "ok\x1b[2J"}, {"x\xc2\x9b", "\x7f"}}));
    backend.on("GET", "/api/v1/teams",
               testing::Reply::json(500, {{"message", "boom\x1b]0;title\x07"}, {"error", "e"}}));
    testing::TempHome home;
    EnvMap env = home.env();
    env["KESTRUNE_URL"] = backend.url("/api/v1");
    env["KESTRUNE_TOKEN"] = "t";

    auto text = testing::run_kestrune({"health", "--output", "text"}, env);
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("status: ok\\u{1b}[2J"), std::string::npos) << text.out;

    auto table = testing::run_kestrune({"health", "--output", "table"}, env);
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(table.out.find('\x7f'), std::string::npos);
    EXPECT_NE(table.out.find("ok\\u{1b}[2J"), std::string::npos) << table.out;
    // Every line of the table is as wide as the rules: the escape was measured.
    std::size_t first_width = std::string::npos;
    for (std::size_t start = 0; start < table.out.size();) {
        std::size_t end = table.out.find('\n', start);
        if (end == std::string::npos) end = table.out.size();
        std::size_t width = unicode::display_width(std::string_view(table.out).substr(start, end - start));
        if (first_width == std::string::npos) first_width = width;
        EXPECT_EQ(width, first_width) << table.out;
        start = end + 1;
    }

    auto failed = testing::run_kestrune({"teams", "list", "--output", "text"}, env);
    EXPECT_NE(failed.exit_code, 0);
    EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find('\x07'), std::string::npos) << failed.err;

    auto json_error = testing::run_kestrune({"teams", "list", "--output", "json"}, env);
    EXPECT_EQ(json_error.err.find('\x1b'), std::string::npos) << json_error.err;
}

}  // namespace
}  // namespace kestrune
