/*
 * Tests json::parse, which returns a value or an error string ending in a line and column, against
 * the Json library it builds on. The library must accept and refuse the same texts, and numbers
 * must keep the same kind. Options cap nesting depth and can refuse duplicate keys. An
 * ElementTexts argument collects the raw source text of each element of a named array. The tests
 * also cover dump_compact, which sorts keys and replaces bad UTF-8, and json::Record, which reads
 * object or positional array fields with errors naming the field and record type.
 */
#include <gtest/gtest.h>

#include "platform/json.hpp"

using namespace kestrune;
using json::Json;

namespace {
// nested(3) is "[[[]]]", three arrays deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }
}  // namespace

TEST(Json, ParsesOneValueWithWhiteSpace) {
    // Surrounding white space is allowed, and objects compare equal whatever their key order.
    EXPECT_EQ(*json::parse(" \t\r\n{\"b\":1,\"a\":[true,null]} \n"), Json::parse(R"({"a":[true,null],"b":1})"));
    EXPECT_EQ(*json::parse("\"x\""), Json("x"));
    EXPECT_EQ(*json::parse("[1,2]"), Json::parse("[1,2]"));
    EXPECT_TRUE(json::parse("null")->is_null());
}

TEST(Json, RefusesWhatIsNotOneValue) {
    struct Case {
        const char* text;
        const char* message_part;
    };
    const Case cases[] = {
        {"", "at line 1 column"},
        {"{} x", "at line 1 column 4"},
        {"{\"a\":1,}", "at line 1 column"},
        {"[1,\n2,\n]", "at line 3 column 1"},
        {"\xEF\xBB\xBF{}", "byte-order mark at line 1 column 1"},
        {"// c\n{}", "at line 1 column"},
        {"01", "at line 1 column"},
        {"1e400", "at line 1 column"},
        {"\"\xff\"", "at line 1 column"},
    };
    for (const auto& c : cases) {
        auto r = json::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.text << ": " << r.error();
    }
}

TEST(Json, DepthLimit) {
    // The default limit allows 128 nested arrays; the 129th "[" sits at column 129 and is refused.
    EXPECT_TRUE(json::parse(nested(128)));
    auto deep = json::parse(nested(129));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
    // Refused at the depth limit, before nesting grows with the input.
    auto objects = json::parse(std::string(200000, '[') + std::string(200000, ']'));
    EXPECT_FALSE(objects);  // refused early, no deep recursion
    EXPECT_TRUE(json::parse(nested(3), {.max_depth = 3}));
    // A smaller max_depth counts the same way: three levels pass, four fail.
    EXPECT_FALSE(json::parse(nested(4), {.max_depth = 3}));
}

TEST(Json, DuplicateKeys) {
    // By default a repeated key keeps its last value.
    EXPECT_EQ(*json::parse(R"({"a":1,"a":{"b":2}})"), Json::parse(R"({"a":{"b":2}})"));
    auto strict = json::parse("{\"a\":1,\n \"a\":2}", {.reject_duplicate_keys = true});
    ASSERT_FALSE(strict);
    EXPECT_EQ(strict.error(), "duplicate key `a` at line 2 column 4");
    // Duplicates are checked per object, so the same key in sibling objects is allowed.
    EXPECT_TRUE(json::parse(R"([{"a":1},{"a":2}])", {.reject_duplicate_keys = true}));
}

TEST(Json, NumbersKeepTheirKind) {
    // Non-negative integers read as unsigned, negative ones as signed, and anything with a
    // fraction as float; both extremes survive exactly.
    Json v = *json::parse(R"([1, -1, 1.0, 18446744073709551615, -9223372036854775808])");
    EXPECT_TRUE(v[0].is_number_unsigned());
    EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
    EXPECT_TRUE(v[2].is_number_float());
    EXPECT_EQ(v[3].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ(v[4].get<std::int64_t>(), INT64_MIN);
    // A float with a zero fraction keeps its ".0" when dumped.
    EXPECT_EQ(json::dump_compact(v[2]), "1.0");
}

TEST(Json, DumpCompactKeepsKeyOrderAndUtf8) {
    Json v = *json::parse(R"({"z":1,"a":{"y":"é","b":[1,2]}})");
    // Keys come out sorted at every level, "é" stays raw UTF-8, and the invalid byte 0xff becomes
    // U+FFFD (EF BF BD).
    EXPECT_EQ(json::dump_compact(v), R"({"a":{"b":[1,2],"y":"é"},"z":1})");
    EXPECT_EQ(json::dump_compact(Json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

TEST(JsonRecord, ObjectAndPositionalForms) {
    // Field order gives array positions: ["t1","Shop"] fills id and name, a missing trailing field
    // reads as absent, and unknown object keys such as "extra" are ignored.
    const std::vector<std::string> fields = {"id", "name", "description"};
    Json object = Json::parse(R"({"name":"Shop","id":"t1","extra":5})");
    Json array = Json::parse(R"(["t1","Shop"])");
    for (const Json* v : {&object, &array}) {
        auto r = json::Record::open(*v, "Team", fields);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r->string("id"), "t1");
        EXPECT_EQ(*r->string("name"), "Shop");
        EXPECT_EQ(*r->optional_string("description"), std::nullopt);
    }
    // An array longer than the field list is refused, quoting both lengths.
    auto too_long = json::Record::open(Json::parse(R"(["a","b","c","d"])"), "Team", fields);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "invalid length 4, expected Team with 3 fields");
    auto wrong = json::Record::open(Json("x"), "Team", fields);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "invalid type: string \"x\", expected Team");
}

TEST(JsonRecord, FieldErrorsNameTheRecord) {
    Json v = Json::parse(R"({"id":5,"active":null,"n":-1,"f":1.5,"big":18446744073709551615,"ok":true})");
    // Each accessor checks the field's type on its own, so one record yields a different error per
    // field.
    auto r = *json::Record::open(v, "Environment", {"id", "name", "active", "n", "f", "big", "ok"});
    EXPECT_EQ(r.string("id").error(), "invalid type: integer `5`, expected a string for `id` in Environment");
    EXPECT_EQ(r.string("name").error(), "missing field `name` in Environment");
    EXPECT_EQ(r.boolean("active").error(), "invalid type: null, expected a boolean for `active` in Environment");
    // The optional form reads null as absent where the plain form refuses it.
    EXPECT_EQ(*r.optional_boolean("active"), std::nullopt);
    EXPECT_EQ(r.uint64("n").error(), "invalid value: integer `-1`, expected u64 for `n` in Environment");
    // -1 fits int64 but not uint64; the maximum uint64 value fits only uint64, and a float fits
    // neither integer kind.
    EXPECT_EQ(*r.int64("n"), -1);
    EXPECT_EQ(r.int64("f").error(), "invalid type: floating point `1.5`, expected i64 for `f` in Environment");
    EXPECT_EQ(r.int64("big").error(),
              "invalid value: integer `18446744073709551615`, expected i64 for `big` in Environment");
    EXPECT_EQ(*r.uint64("big"), 18446744073709551615ull);
    EXPECT_TRUE(*r.boolean("ok"));
}

namespace {
// The value with the kind of every number spelled out, which == does not tell apart.
std::string typed(const Json& v) {
    // Tags each number with its kind so that 1 and 1.0, equal under ==, print differently; arrays
    // and objects recurse, with keys dumped as JSON strings.
    switch (v.type()) {
    case Json::value_t::number_unsigned: return "u" + v.dump();
    case Json::value_t::number_integer: return "i" + v.dump();
    case Json::value_t::number_float: return "f" + v.dump();
    case Json::value_t::array: {
        std::string s = "[";
        for (const Json& e : v) s += typed(e) + ",";
        return s + "]";
    }
    case Json::value_t::object: {
        std::string s = "{";
        for (const auto& [k, e] : v.items()) s += Json(k).dump() + ":" + typed(e) + ",";
        return s + "}";
    }
    default: return v.dump();
    }
}
}  // namespace

// Accepts what the library accepts and reads it to the same values, numbers
// of each kind included; refuses what it refuses.
TEST(Json, ReadsWhatTheLibraryReads) {
    // The list runs from accepted texts to refused ones; for each, acceptance is compared with the
    // library's accept, and accepted values must print the same through typed.
    const std::string cases[] = {
        "1.0", "1e2", "1E+2", "0.1e-2", "-0", "-0.0", "0", "-1", "18446744073709551615", "18446744073709551616",
        "9223372036854775808", "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
        "1.7976931348623157e308", "5e-324", "[1,2.5,-3,true,false,null]", " {\"b\" : [ ] , \"a\" : { } } ",
        R"({"a":1,"b":{"a":2,"a":[3]},"a":"x"})", R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")", R"("\u0000")",
        "\"\xc3\xa9\xf0\x9f\x98\x80\x7f\xef\xbf\xbf\xf4\x8f\xbf\xbf\"", R"({"":""})", "[[[[]]]]",
        // refused
        "", " ", "tru", "nul", "[1,]", "{\"a\":1,}", "-", "1.", ".5", "+1", "1e", "1e+", "01", "-01", "1e400",
        "-1e400", "\"\t\"", "\"\x01\"", "[", "{", "{\"a\"}", "{\"a\":}", "{1:2}", "[1 2]", "\"abc", R"("\x")",
        R"("\u12")", R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", "\"\xed\xa0\x80\"", "\"\xc0\xaf\"",
        "\"\xe0\x80\xaf\"", "\"\xf4\x90\x80\x80\"", "\"\x80\"", "\"\xc3\"", "\"\xff\"", "1 2", "[]]", "\"a\"\0",
        "true false", "{\"a\":1}}",
    };
    for (const std::string& text : cases) {
        auto ours = json::parse(text);
        bool library = Json::accept(text);
        ASSERT_EQ(ours.has_value(), library) << text << (ours ? "" : ": " + ours.error());
        if (ours) {
            EXPECT_EQ(typed(*ours), typed(Json::parse(text))) << text;
        }
        // The same checks where list elements are only checked, not read.
        const std::string listed = R"({"items":[0,)" + text + "]}";
        // The key to follow, the collected texts (empty), and the complete flag (false until a
        // parse succeeds).
        json::ElementTexts elements{"items", {}, false};
        EXPECT_EQ(json::parse(listed, {}, elements).has_value(), Json::accept(listed)) << listed;
    }
}

// An error found far into a long, otherwise well-formed document still names its place exactly.
TEST(Json, ErrorsDeepInLongInputKeepTheirPosition) {
    std::string items;
    for (int i = 0; i < 2000; ++i) items += "{\"k\":" + std::to_string(i) + ",\"s\":\"v\"},\n";
    auto duplicate = json::parse("[" + items + "{\"a\":1,\"a\":2}]", {.reject_duplicate_keys = true});
    ASSERT_FALSE(duplicate);
    // Column 10 is the closing quote of the second "a" key, as with the shorter duplicate test.
    EXPECT_EQ(duplicate.error(), "duplicate key `a` at line 2001 column 10");
    auto syntax = json::parse("[" + items + "{\"a\":tru}]");
    ASSERT_FALSE(syntax);
    // Column 9 is the "}" where the literal "tru" turns out to be incomplete.
    EXPECT_EQ(syntax.error(),
              "syntax error while parsing value - invalid literal; last read: '\"a\":tru}' at line 2001 column 9");
}

TEST(Json, TellsTheTextOfEachListElement) {
    struct Case {
        std::string text;
        std::vector<std::string> texts;
    };
    // Texts are raw slices with surrounding space trimmed and spelling kept ("2.50", "-0"). A
    // top-level array gives its own elements. Only a top-level "items" key counts, and of repeated
    // keys the last, which must hold an array.
    const Case cases[] = {
        {R"( [ 1 , {"a" : [2]} ,"x\"" ] )", {"1", R"({"a" : [2]})", R"("x\"")"}},
        {R"({"meta":{"items":[9]},"items":[ true,null ],"z":[3]})", {"true", "null"}},
        {R"({"items":[1],"items":[2.50, -0]})", {"2.50", "-0"}},  // the last of equal keys
        {R"({"items":[1],"items":{"a":[2]}})", {}},
        {R"({"items":[]})", {}},
        {R"({"other":[1]})", {}},
        {R"("items")", {}},
    };
    for (const Case& c : cases) {
        json::ElementTexts elements{"items", {}, false};
        ASSERT_TRUE(json::parse(c.text, {}, elements)) << c.text;
        // A successful parse sets complete even when no texts were found.
        EXPECT_TRUE(elements.complete) << c.text;
        EXPECT_EQ(std::vector<std::string>(elements.texts.begin(), elements.texts.end()), c.texts) << c.text;
    }
    json::ElementTexts broken{"items", {}, false};
    EXPECT_FALSE(json::parse(R"({"items":[1,]})", {}, broken));
    // A failed parse leaves complete false, so texts gathered before the error cannot pass for a
    // full list.
    EXPECT_FALSE(broken.complete);
}
