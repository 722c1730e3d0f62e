// Control characters from outside input never reach the terminal raw.
#include <gtest/gtest.h>

#include <string>

#include "render.hpp"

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

}  // namespace
}  // namespace kestrune
