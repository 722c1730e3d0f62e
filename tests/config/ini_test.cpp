/*
 * Tests the INI reader, merger and writer on their own. parse_ini turns text into sections in file
 * order or returns an error with a position; normalize_ini merges repeated sections and keys;
 * serialize_ini writes a document back; ini_set, ini_remove and ini_get edit and query it. The
 * read() helper chains parse_ini and normalize_ini, so tests that use it see the merged form.
 * Tests that call parse_ini directly see the sections exactly as parsed. dump() flattens a
 * document to one line per section, so a whole document compares as one string.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/ini.hpp"

namespace kestrune {
namespace {

// The document as "[name]key=value|key=value" lines, "[-]" for the unnamed section.
std::string dump(const IniDocument& doc) {
    std::string out;
    for (const auto& s : doc.sections) {
        // A section without a name holds the keys that come before any header.
        out += "[" + (s.name ? *s.name : std::string("-")) + "]";
        for (std::size_t i = 0; i < s.entries.size(); ++i)
            out += (i ? "|" : "") + s.entries[i].key + "=" + s.entries[i].value;
        out += "\n";
    }
    return out;
}

IniDocument read(std::string_view text) {
    auto parsed = parse_ini(text);
    EXPECT_TRUE(parsed) << (parsed ? "" : ini_error_text(parsed.error()));
    // On a parse error the test is already marked failed; an empty document lets the compare that
    // follows still run.
    return parsed ? normalize_ini(*parsed) : IniDocument{};
}

TEST(IniRead, Syntax) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Header names are trimmed and their inner whitespace collapsed, and ':' works like '='.
    // Values are trimmed unless quoted, and ';' or '#' start a comment only at the start of a
    // line. Single and double quotes both work, and adjacent quoted parts join. Backslash takes
    // C-style letters, \0, and \x with up to four hex digits. Any other escaped character stands
    // for itself, so C:\\dir\q reads as C:\dirq. A lone backslash at end of file is kept. U+3000
    // counts as whitespace.
    const std::vector<Case> cases = {
        {"", ""},
        {"[default]\nteam=shop\nsession=work\n", "[default]team=shop|session=work\n"},
        {"[default]\r\nteam = shop\r\n", "[default]team=shop\n"},
        {"[ profile   dev ]\nurl: http://x:1/a\n", "[profile dev]url=http://x:1/a\n"},
        {"k=v\n[a]\nx=1\n", "[-]k=v\n[a]x=1\n"},
        {"; comment\n# another\n\n[a]\nk=  spaced  \n", "[a]k=spaced\n"},
        {"[a]\nk=\n", "[a]k=\n"},
        {"[a]\nk=x;y#z\n", "[a]k=x;y#z\n"},
        {"[a]\nk=a=b:c\n", "[a]k=a=b:c\n"},
        {"[a]\nk=\"  quoted ; # \\n \"\n", "[a]k=  quoted ; # \\n \n"},
        {"[a]\nk='single'\n", "[a]k=single\n"},
        {"[a]\nk=\"a\"'b'c\n", "[a]k=abc\n"},
        {"[a]\nk=x\\0y\n", std::string("[a]k=x\0y\n", 9)},
        {"[a]\nk=\\a\\b\\t\\r\\n\\v\\f\n", "[a]k=\a\b\t\r\n\v\f\n"},
        {"[a]\nk=\\x41\\x00e9\\x263a!\n", "[a]k=A\u00e9\u263a!\n"},
        {"[a]\nk=C:\\\\dir\\q\n", "[a]k=C:\\dirq\n"},
        {"[a]\nk=\\ padded\\ \n", "[a]k= padded \n"},
        {"[a]\nk\\=x=1\n", "[a]k=x=1\n"},
        {"[a\\]b]\nk=1\n", "[a]b]k=1\n"},
        {"[a]\nk=trailing\\", "[a]k=trailing\\\n"},
        {"[a]\nk=no newline at end", "[a]k=no newline at end\n"},
        {"[a]\n\u3000k\u3000=\u3000v\u3000\n", "[a]k=v\n"},
        {"[a]\nk=\u00e9t\u00e9 \U0001F600\n", "[a]k=\u00e9t\u00e9 \U0001F600\n"},
    };
    // The input text is printed on failure to identify the case.
    for (const auto& c : cases) EXPECT_EQ(dump(read(c.text)), c.expected) << c.text;
}

TEST(IniRead, MergesSectionsAndKeys) {
    // Same-name sections merge at the first one's place; a repeated key keeps its
    // last value and moves to its last place; empty sections are dropped.
    auto doc = read(
        "[profile dev]\nurl=a\nteam=t\n"
        "[empty]\n"
        "[default]\nk=1\n"
        "[ profile  dev ]\nurl=b\nenv=e\n"
        "[Default]\nk=2\n");
    // [Default] stays separate because names compare case-sensitively, and the keyless [empty] is
    // gone.
    EXPECT_EQ(dump(doc), "[profile dev]team=t|url=b|env=e\n[default]k=1\n[Default]k=2\n");
    // A section takes its place with its first entry, not its first header.
    EXPECT_EQ(dump(read("[a]\n[b]\nk=1\n[a]\nk=2\nk=3\n[b]\nk=4\n")), "[b]k=4\n[a]k=3\n");
}

TEST(IniRead, ALargeFileMergesLikeASmallOne) {
    // 5,000 profiles, each given again later under another spelling of its
    // name, and one key repeated 10,000 times: 40,000 lines.
    constexpr int profiles = 5000;
    std::string text = "[default]\n";
    // The same key 10,000 times; only its last value, 9999, may remain.
    for (int i = 0; i < 10000; ++i) text += "k=" + std::to_string(i) + "\n";
    for (int i = 0; i < profiles; ++i) {
        std::string n = std::to_string(i);
        text += "[profile p" + n + "]\nteam=old\nurl=u" + n + "\n";
    }
    // The second spellings come in reverse order, to check that the merge keeps the order of the
    // first spellings.
    for (int i = profiles - 1; i >= 0; --i) {
        std::string n = std::to_string(i);
        // A tab and the spaces at the bracket edges normalise to "profile pN".
        text += "[ profile\tp" + n + " ]\nteam=t" + n + "\n";
    }
    std::string expected = "[default]k=9999\n";
    for (int i = 0; i < profiles; ++i) {
        std::string n = std::to_string(i);
        // team moves after url because its last occurrence is in the later section.
        expected += "[profile p" + n + "]url=u" + n + "|team=t" + n + "\n";
    }
    EXPECT_EQ(dump(read(text)), expected);
}

TEST(IniRead, SyntaxErrorsNameLineAndColumn) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Positions are line:column. A comment is reported at its comment character, and a tab counts
    // as one column. A missing separator is reported just past the key: "just a key" is 10
    // characters, so column 11. Stray header text is reported at its first character, and a bad
    // value at its opening quote or backslash. \xd800 is rejected as a surrogate.
    const std::vector<Case> cases = {
        {"[a]\n  ; indented comment\n", "2:3 doesn't support inline comment"},
        {"[a]\n\t#x\n", "2:2 doesn't support inline comment"},
        {"[a]\n=value\n", "2:1 missing key"},
        {"[a]\n  : value\n", "2:3 missing key"},
        {"[a]\njust a key\n", "2:11 expected '=' or ':' after the key"},
        {"\n\n[unterminated\n", "3:1 unterminated section header"},
        {"[a] trailing\n", "1:5 unexpected text after section header"},
        {"[a]\nk=\"open\n", "2:3 unterminated quoted value"},
        {"[a]\nk=\\xzz\n", "2:3 invalid \\x escape"},
        {"[a]\nk=\\xd800\n", "2:3 invalid \\x escape"},
        {"[\u00e9\u00e9]\r\n\u00e9=1\r\n  #\r\n", "3:3 doesn't support inline comment"},
    };
    // parse_ini is called directly, since these errors arise before any merge.
    for (const auto& c : cases) {
        auto parsed = parse_ini(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(ini_error_text(parsed.error()), c.message) << c.text;
    }
}

TEST(IniWrite, LayoutAndEmptySections) {
    IniDocument doc;
    // An empty document writes as empty text.
    EXPECT_EQ(serialize_ini(doc), "");
    // Sections are created in call order and written with one blank line between them.
    ini_set(doc, "default", "team", "shop");
    ini_set(doc, "default", "session", "work");
    ini_set(doc, "profile ci", "output", "json");
    ini_set(doc, "session work", "sso_provider", "corp");
    EXPECT_EQ(serialize_ini(doc),
              "[default]\nteam=shop\nsession=work\n\n[profile ci]\noutput=json\n\n[session work]\nsso_provider=corp\n");

    // Removing the only key leaves the header alone, with no blank line before it.
    EXPECT_EQ(ini_remove(doc, "profile ci", "output"), "json");
    EXPECT_EQ(serialize_ini(doc), "[default]\nteam=shop\nsession=work\n[profile ci]\n\n[session work]\nsso_provider=corp\n");
    // Removing again, or removing from a section that does not exist, gives nullopt.
    EXPECT_EQ(ini_remove(doc, "profile ci", "output"), std::nullopt);
    EXPECT_EQ(ini_remove(doc, "nope", "output"), std::nullopt);
    // ... and the next read drops it.
    EXPECT_EQ(dump(read(serialize_ini(doc))), "[default]team=shop|session=work\n[session work]sso_provider=corp\n");

    // The unnamed section comes first, without a header.
    IniDocument with_general;
    // The named section is pushed first, yet the writer puts the unnamed one before it.
    with_general.sections.push_back({"a", {{"k", "v"}}});
    with_general.sections.push_back({std::nullopt, {{"top", "1"}}});
    EXPECT_EQ(serialize_ini(with_general), "top=1\n\n[a]\nk=v\n");
}

TEST(IniWrite, SetMovesKeyToEnd) {
    IniDocument doc = read("[default]\nurl=a\nteam=t\n");
    ini_set(doc, "default", "url", "b");
    // Setting an existing key moves it to the end of its section.
    EXPECT_EQ(serialize_ini(doc), "[default]\nteam=t\nurl=b\n");
    // ini_set keeps edge spaces; only reading and ini_get trim them.
    ini_set(doc, "default", "new", " raw ");
    EXPECT_EQ(doc.sections[0].entries.back().value, " raw ");  // stored as given
}

TEST(IniWrite, EscapesAndRoundTrip) {
    struct Case {
        std::string value;
        std::string written;
    };
    // The writer escapes backslash, NUL, the C escape letters and other control bytes. \x is
    // always written with four digits, so a following digit is not absorbed, as the "2" case
    // shows. A leading quote of either kind and whitespace at either edge, including U+3000, are
    // also escaped. ';', '#', '=', ':' and inner quotes are written bare.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\0x"},
        {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
        {"\x01\x06\x0e\x1f\x7f", "\\x0001\\x0006\\x000e\\x001f\\x007f"},
        {"\x01" "2", "\\x00012"},
        {";#=:'\" \u00e9\u2603", ";#=:'\" \u00e9\u2603"},
        {"\"quoted\"", "\\\"quoted\""},
        {"'single'", "\\'single'"},
        {" edges ", "\\ edges\\ "},
        {"\u3000", "\\\u3000"},
        {"", ""},
        {"\\x41", "\\\\x41"},
    };
    for (const auto& c : cases) {
        IniDocument doc;
        ini_set(doc, "s", "k", c.value);
        EXPECT_EQ(serialize_ini(doc), "[s]\nk=" + c.written + "\n") << c.value;
        // parse_ini alone checks the escape round trip without any merging.
        auto back = parse_ini(serialize_ini(doc));
        ASSERT_TRUE(back) << c.value;
        ASSERT_EQ(back->sections.size(), 1u);
        EXPECT_EQ(back->sections[0].entries.at(0).value, c.value) << c.written;
    }
}

TEST(IniWrite, KeysAndNamesRoundTrip) {
    // Each pair is a section name and a key holding brackets, comment characters, separators, edge
    // spaces, control bytes or a newline. All of them must be escaped so that they parse back
    // unchanged.
    const std::vector<std::pair<std::string, std::string>> odd = {
        {"a]b", "k=x"}, {"tab\there", ";lead"}, {"back\\slash", "#hash"}, {"x", "[bracket"},
        {"name", " spaced key "}, {"\u00e9", "a:b=c"}, {"ctl\x01", "nl\nkey"},
    };
    IniDocument doc;
    for (const auto& [name, key] : odd) ini_set(doc, name, key, "v");
    std::string text = serialize_ini(doc);
    auto back = parse_ini(text);
    ASSERT_TRUE(back) << text;
    // The names all differ, so each pair stays its own section, in insertion order.
    ASSERT_EQ(back->sections.size(), odd.size());
    for (std::size_t i = 0; i < odd.size(); ++i) {
        EXPECT_EQ(back->sections[i].name, odd[i].first) << text;
        EXPECT_EQ(back->sections[i].entries.at(0).key, odd[i].second) << text;
    }
}

TEST(IniGet, TrimsAndTreatsBlankAsAbsent) {
    IniDocument doc;
    ini_set(doc, "default", "a", "  v  ");
    ini_set(doc, "default", "blank", " \t ");
    EXPECT_EQ(ini_get(doc, "default", "a"), "v");
    // A value made only of whitespace counts as absent.
    EXPECT_EQ(ini_get(doc, "default", "blank"), std::nullopt);
    EXPECT_EQ(ini_get(doc, "default", "missing"), std::nullopt);
    // Section lookup is case-sensitive.
    EXPECT_EQ(ini_get(doc, "Default", "a"), std::nullopt);
}

TEST(IniRead, HostileInputNeverCrashes) {
    // 1 MiB of 'x', used below as both a key and a value.
    std::string big(1 << 20, 'x');
    const std::vector<std::string> inputs = {
        "[", "]", "[]", "=", ":", "\\", "\"", "[a]\nk=\\x", "[a]\nk=\\x0", std::string("\0\0\0", 3),
        "[a]\n" + big + "=" + big, "\r\r\r\n\n", "[a]\r", "k=v\r", std::string(1000, '['),
    };
    for (const auto& input : inputs) {
        auto parsed = parse_ini(input);
        // Only the absence of a crash is checked; the writer runs only on input that parsed.
        if (parsed) (void)serialize_ini(normalize_ini(*parsed));
    }
    // An empty header is a named section whose name is "", printed as [] and distinct from the
    // unnamed section's [-].
    auto parsed = parse_ini("[]\nk=v\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(dump(normalize_ini(*parsed)), "[]k=v\n");
}

}  // namespace
}  // namespace kestrune
