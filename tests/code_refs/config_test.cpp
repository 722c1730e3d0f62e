/*
 * Tests the scanner's TOML configuration and the parts compiled from it. parse_scanner_config must
 * read every key and report structure errors as a located excerpt with carets. load_scanner_config
 * must resolve the path, read the file and apply range and content rules as Usage errors. The
 * tests also cover scanner_config_path joining, and how compile_patterns, compile_projects and
 * assign_project turn pattern and project entries into RE2 regexes and globs. error_of is shared
 * by every case that must fail to parse.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "code_refs/scan.hpp"
#include "platform/temp_tree.hpp"

namespace kestrune::code_refs {
namespace {

using testing::TempTree;

// Asserts that the text fails to parse and returns the message. If it parsed, it returns an empty
// string so the caller's comparison fails too.
std::string error_of(std::string_view toml) {
    auto parsed = parse_scanner_config(toml);
    EXPECT_FALSE(parsed) << toml;
    return parsed ? "" : parsed.error();
}

TEST(ScannerConfig, ReadsEveryKeyInOrder) {
    auto c = parse_scanner_config(R"toml(
exclude = ["a/**", "*.md", "a/**"]
stoplist = ["old-flag"]
context_lines = 3
redact = ["secret-\\d+"]
alias_styles = ["SCREAMING_SNAKE", "camelCase", "PascalCase", "snake_case"]
patterns = [{ files = "**/*.ts", regex = "f\\({key}\\)" }]

[[projects]]
name = "web"
paths = ["web/**"]

[[projects]]
name = "api"
paths = []
)toml");
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->exclude, (std::vector<std::string>{"a/**", "*.md", "a/**"}));
    EXPECT_EQ(c->stoplist, std::vector<std::string>{"old-flag"});
    EXPECT_EQ(c->context_lines, 3);
    EXPECT_EQ(c->redact, std::vector<std::string>{"secret-\\d+"});
    EXPECT_EQ(c->alias_styles.size(), 4u);
    // Style strings map to enum values in order, so 'camelCase' becomes CamelCase at index 1.
    EXPECT_EQ(c->alias_styles[1], AliasStyle::CamelCase);
    ASSERT_EQ(c->patterns.size(), 1u);
    EXPECT_EQ(c->patterns[0].regex, "f\\({key}\\)");
    ASSERT_EQ(c->projects.size(), 2u);
    EXPECT_EQ(c->projects[1].name, "api");
    // A file holding only a comment parses to defaults: unset context_lines and empty lists.
    auto empty = parse_scanner_config("# only a comment\n");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->context_lines);
    EXPECT_TRUE(empty->exclude.empty());
}

TEST(ScannerConfig, StructureErrorsPointAtTheirPlace) {
    struct Case {
        std::string toml;
        std::string description;
    };
    std::vector<Case> cases = {
        {"excludes = [\"a\"]\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | excludes = [\"a\"]\n"
         "  | ^^^^^^^^\n"
         "unknown field `excludes`, expected one of `exclude`, `stoplist`, `context_lines`, `redact`, `patterns`, "
         "`projects`, `alias_styles`\n"},
        {"exclude = \"a/**\"\n",
         "TOML parse error at line 1, column 11\n"
         "  |\n"
         "1 | exclude = \"a/**\"\n"
         "  |           ^^^^^^\n"
         "invalid type: string \"a/**\", expected a sequence\n"},
        {"context_lines = 300\n",
         "TOML parse error at line 1, column 17\n"
         "  |\n"
         "1 | context_lines = 300\n"
         "  |                 ^^^\n"
         "invalid value: integer `300`, expected u8\n"},
        {"context_lines = -1\n",
         "TOML parse error at line 1, column 17\n"
         "  |\n"
         "1 | context_lines = -1\n"
         "  |                 ^^\n"
         "invalid value: integer `-1`, expected u8\n"},
        {"context_lines = 1.0\n",
         "TOML parse error at line 1, column 17\n"
         "  |\n"
         "1 | context_lines = 1.0\n"
         "  |                 ^^^\n"
         "invalid type: floating point `1.0`, expected u8\n"},
        {"stoplist = [\"ok\", true]\n",
         "TOML parse error at line 1, column 19\n"
         "  |\n"
         "1 | stoplist = [\"ok\", true]\n"
         "  |                   ^^^^\n"
         "invalid type: boolean `true`, expected a string\n"},
        {"alias_styles = [\"CamelCase\"]\n",
         "TOML parse error at line 1, column 17\n"
         "  |\n"
         "1 | alias_styles = [\"CamelCase\"]\n"
         "  |                 ^^^^^^^^^^^\n"
         "unknown variant `CamelCase`, expected one of `SCREAMING_SNAKE`, `camelCase`, `PascalCase`, `snake_case`\n"},
        {"[[patterns]]\nfiles = \"*\"\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | [[patterns]]\n"
         "  | ^^^^^^^^^^^^\n"
         "missing field `regex`\n"},
        {"patterns = [{ regex = \"{key}\", file = \"x\" }]\n",
         "TOML parse error at line 1, column 32\n"
         "  |\n"
         "1 | patterns = [{ regex = \"{key}\", file = \"x\" }]\n"
         "  |                                ^^^^\n"
         "unknown field `file`, expected `files` or `regex`\n"},
        {"patterns = [\"x\"]\n",
         "TOML parse error at line 1, column 13\n"
         "  |\n"
         "1 | patterns = [\"x\"]\n"
         "  |             ^^^\n"
         "invalid type: string \"x\", expected struct PatternConfig\n"},
        {"[patterns]\nfiles = 1\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | [patterns]\n"
         "  | ^^^^^^^^^^\n"
         "invalid type: map, expected a sequence\n"},
        {"\n\n\n\n\n\n\n\n\n\nprojects = [{ paths = [], name = \"x\", owner = 1 }]\n",
         "TOML parse error at line 11, column 39\n"
         "   |\n"
         "11 | projects = [{ paths = [], name = \"x\", owner = 1 }]\n"
         "   |                                       ^^^^^\n"
         "unknown field `owner`, expected `name` or `paths`\n"},
        {"projects = [{ name = \"x\" }]\n",
         "TOML parse error at line 1, column 13\n"
         "  |\n"
         "1 | projects = [{ name = \"x\" }]\n"
         "  |             ^^^^^^^^^^^^^^\n"
         "missing field `paths`\n"},
        {"projects = [{ name = \"\u00e9\", paths = \"w\\t\" }]\n",
         "TOML parse error at line 1, column 35\n"
         "  |\n"
         "1 | projects = [{ name = \"\u00e9\", paths = \"w\\t\" }]\n"
         "  |                                   ^^^^^\n"
         "invalid type: string \"w\\t\", expected a sequence\n"},
        // Entries are checked in the order the file gives them.
        {"stoplist = 1\nexclude = 2\n",
         "TOML parse error at line 1, column 12\n"
         "  |\n"
         "1 | stoplist = 1\n"
         "  |            ^\n"
         "invalid type: integer `1`, expected a sequence\n"},
    };
    // Each case's TOML is streamed on failure so the broken input is shown.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.toml), c.description) << c.toml;
}

TEST(ScannerConfig, SyntaxErrorsCarryTheReadersReason) {
    // An unclosed array is a syntax error, and it still gets the same header and trailing newline
    // as structure errors.
    std::string e = error_of("exclude = [\"a\"\n");
    EXPECT_TRUE(e.starts_with("TOML parse error at line ")) << e;
    EXPECT_TRUE(e.ends_with("\n"));
    // A repeated key is reported at its second occurrence, with that line quoted.
    std::string dup = error_of("context_lines = 1\ncontext_lines = 2\n");
    EXPECT_TRUE(dup.starts_with("TOML parse error at line 2, column ")) << dup;
    EXPECT_NE(dup.find("\n2 | context_lines = 2\n"), std::string::npos) << dup;
}

TEST(ScannerConfig, LoadFindsChecksAndNamesTheFile) {
    TempTree t;
    std::string dir = t.root();
    // Missing: the empty configuration, default path or not.
    EXPECT_TRUE(load_scanner_config(dir, std::string(default_config_path)));
    EXPECT_TRUE(load_scanner_config(dir, "nope.toml"));

    auto usage = [&](std::string_view config) {
        auto r = load_scanner_config(dir, config);
        EXPECT_FALSE(r) << config;
        if (r) return std::string();
        // Every load failure here is a Usage error, shaped as 'invalid <path>: reason' or 'cannot
        // read <path>: reason'.
        EXPECT_EQ(r.error().kind(), CliError::Kind::Usage);
        return r.error().message();
    };
    // Both context_lines and the pattern are wrong, but only the range rule is reported, so it is
    // checked first.
    t.file("ctx.toml", "context_lines = 9\npatterns = [{ files = \"*\", regex = \"no key\" }]\n");
    EXPECT_EQ(usage("ctx.toml"), "invalid " + dir + "/ctx.toml: context_lines must be 0 to 5");
    // 5 is the top of the accepted range.
    t.file("five.toml", "context_lines = 5\n");
    EXPECT_EQ(load_scanner_config(dir, "five.toml")->context_lines, 5);
    // The file has an unclosed glob, a regex without {key} and an empty project name. Only the
    // {key} rule is reported.
    t.file("pat.toml", "patterns = [{ files = \"[\", regex = \"(\" }]\nprojects = [{ name = \"\", paths = [] }]\n");
    EXPECT_EQ(usage("pat.toml"), "invalid " + dir + "/pat.toml: pattern regex '(' must contain {key} exactly once");
    t.file("proj.toml", "projects = [{ name = \"\", paths = [] }]\n");
    EXPECT_EQ(usage("proj.toml"), "invalid " + dir + "/proj.toml: project name '' must be 1 to 100 characters");
    t.file("bad.toml", "x = 1\n");
    EXPECT_TRUE(usage("bad.toml").starts_with("invalid " + dir + "/bad.toml: TOML parse error at line 1, column 1\n"));
    // A byte that is not valid UTF-8 fails while reading, before any parsing.
    t.file("latin1.toml", "exclude = [\"\xe9\"]\n");
    EXPECT_EQ(usage("latin1.toml"), "cannot read " + dir + "/latin1.toml: stream did not contain valid UTF-8");
    // A directory at the config path fails at read time with the operating system's error text.
    t.dir("adir.toml");
    EXPECT_EQ(usage("adir.toml"), "cannot read " + dir + "/adir.toml: Is a directory (os error 21)");
    // An absolute path stands alone; an empty file is the empty configuration.
    t.file("sub/empty.toml", "");
    // An absolute config path ignores the base directory, and an empty file is accepted.
    EXPECT_TRUE(load_scanner_config("/nonexistent", t.path("sub/empty.toml")));
    EXPECT_TRUE(load_scanner_config(t.path("sub"), "empty.toml"));
}

TEST(ScannerConfig, JoinedPath) {
    // A relative path is joined with one '/', a trailing slash on the base is not doubled, and an
    // absolute path is returned as is.
    EXPECT_EQ(scanner_config_path(".", default_config_path), "./.kestrune/code-refs.toml");
    EXPECT_EQ(scanner_config_path("src/", "other.toml"), "src/other.toml");
    EXPECT_EQ(scanner_config_path("src", "/etc/x.toml"), "/etc/x.toml");
}

TEST(Patterns, CompileErrors) {
    struct Case {
        std::vector<PatternConfig> patterns;
        std::string message;
    };
    // {key} must occur exactly once. It is then replaced by a named group that stops at whitespace
    // and quotes, and the expanded regex appears in compile errors. In the third case, the regex
    // error is reported although its glob '[' is also invalid. The last case shows a later entry's
    // glob is checked after an earlier valid entry.
    std::vector<Case> cases = {
        {{{"*", "no key here"}}, "pattern regex 'no key here' must contain {key} exactly once"},
        {{{"*", "{key}{key}"}}, "pattern regex '{key}{key}' must contain {key} exactly once"},
        {{{"[", "f({key}"}}, "invalid pattern regex 'f({key}': missing ): f((?P<kestrune_key>[^\\s\"'`]+)"},
        {{{"ok", "f{key}"}, {"{a", "g{key}"}}, "invalid pattern files glob '{a': unclosed alternate group; missing '}'"},
    };
    for (const auto& c : cases) {
        auto r = compile_patterns(c.patterns);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CliError::Kind::Usage);
        EXPECT_EQ(r.error().message(), c.message);
    }
    // A 100-character name passes, so the failure comes from the second project's glob.
    auto projects = compile_projects({{std::string(100, 'x'), {}}, {"ok", {"a", "[b"}}});
    ASSERT_FALSE(projects);
    EXPECT_EQ(projects.error().message(), "invalid project paths glob '[b': unclosed character class; missing ']'");
    EXPECT_FALSE(compile_projects({{std::string(101, 'x'), {}}}));
    // 100 'é' characters take 200 bytes yet pass, so the name limit counts characters.
    std::string wide;
    for (int i = 0; i < 100; ++i) wide += "\u00e9";
    EXPECT_TRUE(compile_projects({{wide, {}}}));
}

TEST(Patterns, AssignProjectFirstMatchCaseSensitive) {
    // Projects are tried in list order, and the first whose globs match wins.
    auto projects = compile_projects({{"svc", {"Services/**"}}, {"a", {"web/**", "*.md"}}, {"b", {"web/**"}}});
    ASSERT_TRUE(projects);
    EXPECT_EQ(assign_project(*projects, "web/x.ts"), "a");
    // 'web/x.ts' matches both 'a' and 'b' and goes to 'a'. '*.md' matches only at the top level,
    // so 'docs/README.md' gets no project.
    EXPECT_EQ(assign_project(*projects, "README.md"), "a");
    EXPECT_EQ(assign_project(*projects, "docs/README.md"), std::nullopt);
    EXPECT_EQ(assign_project(*projects, "services/x"), std::nullopt);
}

TEST(Patterns, KeyGroupStopsAtQuotesAndUnicodeBlanks) {
    auto p = compile_patterns({{"*", "flag\\(\"{key}"}});
    ASSERT_TRUE(p);
    std::string key;
    // The key group stops before the closing quote and captures 'my-flag'.
    EXPECT_TRUE(RE2::PartialMatch("flag(\"my-flag\")", *(*p)[0].regex, &key));
    EXPECT_EQ(key, "my-flag");
    // A non-breaking space also ends the key group, leaving 'a'.
    EXPECT_TRUE(RE2::PartialMatch("flag(\"a\u00a0b", *(*p)[0].regex, &key));
    EXPECT_EQ(key, "a");
}

}  // namespace
}  // namespace kestrune::code_refs
