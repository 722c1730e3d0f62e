/*
 * Tests rendering of command output. value_text turns one JSON value into cell text, pretty_json
 * formats JSON, and render_output picks a layout from the RenderKind and OutputFormat. Tables are
 * drawn by layout_table, with columns chosen by row_columns and titled by header_from_key. The
 * helpers parse a JSON literal, render it and compare against an expected string, which table()
 * builds from content lines so rule widths need not be typed by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render.hpp"

using namespace kestrune;

namespace {

// Builds an expected table from its content lines; "-" and "=" stand for the
// thin and double rules, as long as the first content line (ASCII).
std::string table(const std::vector<std::string>& lines) {
    // Width is the byte length of the first non-rule line, equal to display width only for ASCII;
    // with no such line it stays 0 and rules come out empty.
    std::size_t width = 0;
    for (const auto& line : lines)
        if (line != "-" && line != "=") {
            width = line.size();
            break;
        }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Newlines go between lines, none after the last.
        if (i) out += '\n';
        // The box character is multi-byte in UTF-8, so a rule's byte length is a multiple of
        // width.
        if (lines[i] == "-") for (std::size_t k = 0; k < width; ++k) out += "\u2500";
        else if (lines[i] == "=") for (std::size_t k = 0; k < width; ++k) out += "\u2550";
        else out += lines[i];
    }
    return out;
}

// Each column pairs a header with a JSON pointer into an item: NAME reads /name and ID reads /id.
const RenderKind kNameColumns = RenderKind::columns_of({{"NAME", "/name"}, {"ID", "/id"}});

std::string render(const char* json, const RenderKind& kind, OutputFormat format) {
    return render_output(Json::parse(json), kind, format);
}

struct Case {
    const char* label;
    const char* output;
    RenderKind kind;
    OutputFormat format;
    std::string expected;
};

void run_cases(const std::vector<Case>& cases) {
    // The label is streamed with a failure to name the broken case.
    for (const Case& c : cases) EXPECT_EQ(render(c.output, c.kind, c.format), c.expected) << c.label;
}

}  // namespace

// Null shows as "-" and strings lose their quotes. Arrays flatten at any depth and join with ", ",
// with empty inner arrays adding nothing. Objects become compact JSON with sorted keys.
TEST(ValueText, ConvertsEachShape) {
    EXPECT_EQ(value_text(nullptr), "-");
    const std::pair<const char*, const char*> cases[] = {
        {"null", "-"},
        {R"("plain \"text\"")", "plain \"text\""},
        {"[]", ""},
        {R"([null, 1, "x"])", "-, 1, x"},
        {"[[1, 2], [3]]", "1, 2, 3"},
        {R"([[], "a", [[true]]])", "a, true"},
        {R"([{"b": 1, "a": [1, 2]}])", R"({"a":[1,2],"b":1})"},
        {R"({"z": null, "a": "s"})", R"({"a":"s","z":null})"},
        {"true", "true"},
        {"12", "12"},
        {"-3", "-3"},
        {"1.5", "1.5"},
    };
    for (auto [json, expected] : cases) EXPECT_EQ(value_text(Json::parse(json)), expected) << json;
}

TEST(PrettyJson, TwoSpaceIndentByteOrderedKeysAndEmptyContainers) {
    Json value = Json::parse(R"({"b": [], "B": {}, "a": [1, {"y": 2, "x": "é"}]})");
    // Keys sort by byte value, so "B" (0x42) precedes "a" and "b", and empty containers stay on
    // one line. Below, the stray 0xff byte comes out as U+FFFD, bytes EF BF BD.
    EXPECT_EQ(pretty_json(value),
              "{\n  \"B\": {},\n  \"a\": [\n    1,\n    {\n      \"x\": \"é\",\n      \"y\": 2\n    }\n  ],\n  \"b\": []\n}");
    // Invalid UTF-8 in a string never throws.
    EXPECT_EQ(pretty_json(Json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

// Only a string renders under the text kind, whatever the format. Trailing whitespace (blank
// lines, tabs, U+3000) is trimmed while leading spaces stay, and any non-string gives "".
TEST(Render, TextKindIsTheRawStringInEveryFormat) {
    for (OutputFormat format : {OutputFormat::Json, OutputFormat::Table, OutputFormat::Text}) {
        EXPECT_EQ(render(R"("  line one\nline two \n\t \u3000\n")", RenderKind::text(), format), "  line one\nline two");
        EXPECT_EQ(render(R"(" \n ")", RenderKind::text(), format), "");
        EXPECT_EQ(render(R"({"message": "x"})", RenderKind::text(), format), "");
        EXPECT_EQ(render("42", RenderKind::text(), format), "");
    }
}

// In the Json format every kind but text prints the whole output as pretty JSON, ignoring columns,
// pointers and messages.
TEST(Render, JsonFormatIsPrettyJsonForEveryOtherKind) {
    const char* output = R"({"items": [{"name": "a"}], "meta": {"total": 9}, "message": "m"})";
    std::string expected = pretty_json(Json::parse(output));
    for (const RenderKind& kind : {RenderKind::key_value(), RenderKind::json(), RenderKind::message(),
                                   RenderKind::field_at("/message"), kNameColumns, RenderKind::rows()})
        EXPECT_EQ(render(output, kind, OutputFormat::Json), expected);
    EXPECT_EQ(render("[]", RenderKind::rows(), OutputFormat::Json), "[]");
    EXPECT_EQ(render("{}", RenderKind::key_value(), OutputFormat::Json), "{}");
}

// The message kind prints a string "message" member untouched, trailing newline included, and ""
// for anything else. field_at takes a JSON pointer with ~1 for "/" and ~0 for "~". A missing
// member, an index past the end, or a pointer without a leading slash all show "-".
TEST(Render, JsonMessageAndFieldKinds) {
    const auto T = OutputFormat::Table;
    const auto X = OutputFormat::Text;
    run_cases({
        {"json kind stays json in table", R"({"b": 1, "a": []})", RenderKind::json(), T, "{\n  \"a\": [],\n  \"b\": 1\n}"},
        {"json kind stays json in text", "[1]", RenderKind::json(), X, "[\n  1\n]"},
        {"message", R"({"message": "done.\n", "x": 1})", RenderKind::message(), T, "done.\n"},
        {"message text", R"({"message": "done"})", RenderKind::message(), X, "done"},
        {"message number", R"({"message": 3})", RenderKind::message(), T, ""},
        {"message missing", R"({"msg": "x"})", RenderKind::message(), X, ""},
        {"message non-object", R"("message")", RenderKind::message(), T, ""},
        {"field string", R"({"sdkKey": "abc"})", RenderKind::field_at("/sdkKey"), T, "abc"},
        {"field nested", R"({"a": {"b": [1, [2]]}})", RenderKind::field_at("/a/b"), X, "1, 2"},
        {"field object", R"({"a": {"y": 1, "x": 2}})", RenderKind::field_at("/a"), X, R"({"x":2,"y":1})"},
        {"field null", R"({"sdkKey": null})", RenderKind::field_at("/sdkKey"), T, "-"},
        {"field missing", R"({"other": 1})", RenderKind::field_at("/sdkKey"), X, "-"},
        {"field on array", "[1, 2]", RenderKind::field_at("/sdkKey"), T, "-"},
        {"field beyond array", "[1, 2]", RenderKind::field_at("/5"), T, "-"},
        {"field array index", "[1, 2]", RenderKind::field_at("/1"), T, "2"},
        {"field escaped pointer", R"({"a/b": {"~c": 7}})", RenderKind::field_at("/a~1b/~0c"), T, "7"},
        {"field bad pointer", R"({"a": 1})", RenderKind::field_at("a"), T, "-"},
    });
}

// Keys are listed sorted. Cells are padded to their column, with one space at each edge and three
// spaces between columns: " id     7     " is 1 + 4 ("tags") + 3 + 5 ("VALUE") + 1 characters. A
// non-object becomes one row keyed "value".
TEST(Render, KeyValueKind) {
    const auto T = OutputFormat::Table;
    const auto X = OutputFormat::Text;
    const std::string header_only = table({"-", " KEY   VALUE ", "=", "-"});
    run_cases({
        {"example table", R"({"tags": ["a", "b"], "id": 7})", RenderKind::key_value(), T,
         table({"-", " KEY    VALUE ", "=", " id     7     ", "-", " tags   a, b  ", "-"})},
        {"text lines", R"({"b": {"y": 1, "x": null}, "a": null, "c": "s"})", RenderKind::key_value(), X,
         "a: -\nb: {\"x\":null,\"y\":1}\nc: s"},
        {"string in text", R"("hello")", RenderKind::key_value(), X, "value: hello"},
        {"null in text", "null", RenderKind::key_value(), X, "value: -"},
        {"array in text", "[1, \"a\"]", RenderKind::key_value(), X, "value: 1, a"},
        {"empty object text", "{}", RenderKind::key_value(), X, ""},
        {"empty object table", "{}", RenderKind::key_value(), T, header_only},
        {"string in table", R"("hi")", RenderKind::key_value(), T,
         table({"-", " KEY     VALUE ", "=", " value   hi    ", "-"})},
    });
}

// The footer appears only when meta.total is an integer above the item count that fits in a signed
// 64-bit value; equal, fractional, string, negative or larger totals give none. Non-object items
// show "-" in every column. Text is tab-separated rows with no header, with multi-line cells kept
// as they are.
TEST(Render, ColumnsKind) {
    const auto T = OutputFormat::Table;
    const auto X = OutputFormat::Text;
    const char* three = R"({"items": [{"name": "a", "id": 1}, {"name": "bb"}, 5], "meta": {"total": 10}})";
    const std::string table3 =
        table({"-", " NAME   ID ", "=", " a      1  ", "-", " bb     -  ", "-", " -      -  ", "-"});
    const std::string header_only = table({"-", " NAME   ID ", "=", "-"});
    run_cases({
        {"footer", three, kNameColumns, T, table3 + "\n3 of 10 shown; use --all or --offset for more"},
        {"text never has a footer", three, kNameColumns, X, "a\t1\nbb\t-\n-\t-"},
        {"total equal", R"({"items": [{"name": "a"}], "meta": {"total": 1}})", kNameColumns, T,
         table({"-", " NAME   ID ", "=", " a      -  ", "-"})},
        {"total fraction", R"({"items": [{"name": "a"}], "meta": {"total": 2.5}})", kNameColumns, T,
         table({"-", " NAME   ID ", "=", " a      -  ", "-"})},
        {"total string", R"({"items": [{"name": "a"}], "meta": {"total": "10"}})", kNameColumns, T,
         table({"-", " NAME   ID ", "=", " a      -  ", "-"})},
        {"total beyond signed 64 bits", R"({"items": [], "meta": {"total": 9223372036854775808}})", kNameColumns, T,
         header_only},
        {"largest signed total", R"({"items": [], "meta": {"total": 9223372036854775807}})", kNameColumns, T,
         header_only + "\n0 of 9223372036854775807 shown; use --all or --offset for more"},
        {"negative total", R"({"items": [], "meta": {"total": -4}})", kNameColumns, T, header_only},
        {"no items, positive total", R"({"meta": {"total": 4}})", kNameColumns, T,
         header_only + "\n0 of 4 shown; use --all or --offset for more"},
        {"no items", R"({"x": 1})", kNameColumns, T, header_only},
        {"items not an array", R"({"items": {"name": "a"}})", kNameColumns, T, header_only},
        {"not an object", "[1]", kNameColumns, T, header_only},
        {"no items text", R"({"meta": {"total": 4}})", kNameColumns, X, ""},
        {"empty items text", R"({"items": []})", kNameColumns, X, ""},
        {"multi-line cell text", R"({"items": [{"name": "a\nb", "id": 2}]})", kNameColumns, X, "a\nb\t2"},
    });
}

// An empty list, or one whose first element is not an object, gives "(no items)" in a table and ""
// as text. An object without an items array falls back to the sorted key-value layout. Columns
// come from the first item, and only an items list inside an object gets a footer.
TEST(Render, RowsKindFindsTheList) {
    const auto T = OutputFormat::Table;
    const auto X = OutputFormat::Text;
    const std::string key_value_header_only = table({"-", " KEY   VALUE ", "=", "-"});
    run_cases({
        {"empty array table", "[]", RenderKind::rows(), T, "(no items)"},
        {"empty array text", "[]", RenderKind::rows(), X, ""},
        {"strings table", R"(["a", "b"])", RenderKind::rows(), T, "(no items)"},
        {"strings text", R"(["a", "b"])", RenderKind::rows(), X, ""},
        {"first not object", R"([1, {"id": 2}])", RenderKind::rows(), T, "(no items)"},
        {"empty items with total", R"({"items": [], "meta": {"total": 5}})", RenderKind::rows(), T, "(no items)"},
        {"object without items, text", R"({"b": 2, "a": [1]})", RenderKind::rows(), X, "a: 1\nb: 2"},
        {"items not an array", R"({"items": 3})", RenderKind::rows(), X, "items: 3"},
        {"empty object table", "{}", RenderKind::rows(), T, key_value_header_only},
        {"empty object text", "{}", RenderKind::rows(), X, ""},
        {"scalar", "true", RenderKind::rows(), X, "value: true"},
        {"array text", R"([{"name": "a", "id": 1}, {"id": 2, "extra": 1}, 7])", RenderKind::rows(), X,
         "1\ta\n2\t-\n-\t-"},
        {"items with footer",
         R"({"items": [{"id": 1}, {"id": 22}], "meta": {"total": 3}})", RenderKind::rows(), T,
         table({"-", " ID ", "=", " 1  ", "-", " 22 ", "-", "2 of 3 shown; use --all or --offset for more"})},
        {"array has no footer", R"([{"id": 1}])", RenderKind::rows(), T, table({"-", " ID ", "=", " 1  ", "-"})},
    });
}

// The six columns come out in this fixed order, not key order, and owner, tags, meta and
// environments are left out. Arrays holding arrays or objects are not columns, while empty arrays
// and null are. key and slug lead, then Z before empty and nul in byte order.
TEST(Render, RowsColumnChoice) {
    Json first = Json::parse(R"({
        "id": "f1", "name": "n", "owner": "o", "enabled": true, "tags": ["a", "b"], "description": "d",
        "featureKey": "k", "lifecycleStage": "live", "meta": {"x": 1}, "environments": [{"id": 1}]})");
    EXPECT_EQ(row_columns(first),
              (std::vector<std::string>{"id", "name", "description", "enabled", "featureKey", "lifecycleStage"}));
    Json eligible = Json::parse(R"({"slug": "s", "key": "k", "nested": [[1]], "mixed": [1, {}],
                                     "empty": [], "nul": null, "Z": 1})");
    EXPECT_EQ(row_columns(eligible), (std::vector<std::string>{"key", "slug", "Z", "empty", "nul"}));
    // A preferred key holding an object is not a column.
    EXPECT_EQ(row_columns(Json::parse(R"({"id": {"a": 1}, "b": 2})")), (std::vector<std::string>{"b"}));

    // Later items never add columns; a missing member shows "-".
    std::string rendered = render_output(Json::parse(R"([
        {"featureKey": "k1", "id": 1},
        {"id": 2, "late": "x"}])"), RenderKind::rows(), OutputFormat::Table);
    // ID is two wide from its header, so " ID   FEATURE KEY " is 1 + 2 + 3 + 11 + 1 characters.
    EXPECT_EQ(rendered, table({"-", " ID   FEATURE KEY ", "=", " 1    k1          ", "-", " 2    -           ", "-"}));
}

// A capital or an underscore starts a new word marked by a space, and all letters are upper-cased
// with full case mapping. "a_B" gets two spaces because both rules apply, "ß" becomes "SS", and É
// after é counts as a capital.
TEST(Render, HeaderFromKey) {
    const std::pair<const char*, const char*> cases[] = {
        {"featureKey", "FEATURE KEY"}, {"lifecycleStage", "LIFECYCLE STAGE"},
        {"team_id", "TEAM ID"},        {"id", "ID"},
        {"a_B", "A  B"},               {"Name", "NAME"},
        {"straße", "STRASSE"},         {"_x", " X"},
        {"éÉ", "É É"},                 {"", ""},
    };
    for (auto [key, header] : cases) EXPECT_EQ(header_from_key(key), header) << key;
}

// Column A is two wide from "yy", so " x    1 " is 1 + 2 + 3 + 1 + 1. Lines of one row have no
// rule between them, rows are split by thin rules, and a double rule follows the header.
TEST(Render, TableLayout) {
    // Multi-line cells make a row taller; shorter cells get blank, padded lines.
    EXPECT_EQ(layout_table({"A", "B"}, {{"x\nyy", "1"}, {"", "2\n\n3"}}),
              table({"-", " A    B ", "=", " x    1 ", " yy     ", "-", "      2 ", "        ", "      3 ", "-"}));
    // Wide characters count two columns, combining marks none.
    EXPECT_EQ(layout_table({"N"}, {{"日本"}, {"e\u0301"}}),
              table({"-", " N    ", "=", " 日本 ", "-", " e\u0301    ", "-"}));
    // Header only.
    EXPECT_EQ(layout_table({"LONG HEADER"}, {}), table({"-", " LONG HEADER ", "=", "-"}));
    // Missing cells are blank; no columns at all still yields the frame.
    EXPECT_EQ(layout_table({"A", "B"}, {{"x"}}), table({"-", " A   B ", "=", " x     ", "-"}));
    // Five empty lines (top rule, header, double rule, the one row, bottom rule) give four
    // newlines.
    EXPECT_EQ(layout_table({}, {{}}), "\n\n\n\n");
}

// The text becomes {"message": text} with the Message tag, exit code 0 and no notices, so the text
// format prints it back unchanged.
TEST(Render, MessageOutcome) {
    CommandOutcome outcome = message_outcome("saved");
    EXPECT_EQ(outcome.render.tag, RenderKind::Tag::Message);
    EXPECT_TRUE(outcome.notices.empty());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.output, Json::parse(R"({"message": "saved"})"));
    EXPECT_EQ(render_output(outcome.output, outcome.render, OutputFormat::Text), "saved");
}
