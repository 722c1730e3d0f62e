/*
 * Tests gitignore rule parsing and matching: each check builds one Rules set from a whole text and
 * asks for the verdict on a path that is or is not a directory. A verdict is Ignore, None when no
 * line matched, or Include when a "!" line matched. The last matching line decides, so line order
 * matters as much as the patterns. The cases cover anchoring, directory-only lines, "**",
 * comments, escapes, trailing spaces and lines that fail to compile. They also cover "!" lines
 * added one by one, which a walker reads as exclusions.
 */
#include "platform/gitignore.hpp"

#include <gtest/gtest.h>

namespace kestrune::gitignore {
namespace {

// One expected verdict; is_dir matters because a line ending in "/" matches only directories, so
// "build" as a file gets None.
struct Case {
    std::string path;
    bool is_dir;
    Verdict verdict;
};

// The rules are built once per text and every case is matched against that same set; a failure
// prints the rules and the path.
void check(std::string_view text, const std::vector<Case>& cases) {
    Rules rules = Rules::from_text(text);
    for (const auto& c : cases)
        EXPECT_EQ(rules.match(c.path, c.is_dir), c.verdict) << "rules:\n" << text << "\npath " << c.path;
}

// I, N and W abbreviate the verdicts so the case tables stay one line each; W stands for Include.
constexpr auto I = Verdict::Ignore;
constexpr auto N = Verdict::None;
constexpr auto W = Verdict::Include;

TEST(GitignoreRules, NamesAnchoringAndDirectories) {
    // "*.o" has no slash and so matches at any depth; "/top" and "doc/frotz" hold a slash and
    // match only from the root, while "build/" keeps matching at depth because its only slash is
    // the trailing one.
    check("*.o\n/top\nbuild/\ndoc/frotz\n", {
        {"a.o", false, I},
        {"deep/x/a.o", false, I},
        {"top", false, I},
        {"sub/top", false, N},
        {"build", true, I},
        {"build", false, N},
        {"x/build", true, I},
        {"doc/frotz", false, I},
        {"a/doc/frotz", false, N},
    });
}

TEST(GitignoreRules, NegationLastLineWins) {
    check("*.log\n!keep.log\n", {{"a.log", false, I}, {"keep.log", false, W}, {"x/keep.log", false, W}});
    check("!keep.log\n*.log\n", {{"keep.log", false, I}});
    // For the file "x" the last matching line is "!x", giving Include; for the directory "x" the
    // later "x/" also matches, giving Ignore.
    check("x\n!x\nx/\n", {{"x", false, W}, {"x", true, I}, {"a/x", false, W}});
    // ".*" matches dot names only, so "src" matches no line and stays None.
    check(".*\n!.gitignore\n", {{".env", false, I}, {".gitignore", false, W}, {"src", true, N}});
}

TEST(GitignoreRules, DoubleStar) {
    check("**/logs\nfoo/**\na/**/b\n", {
        {"logs", true, I},
        {"x/y/logs", true, I},
        {"foo", true, N},
        {"foo/bar", false, I},
        {"foo/bar/baz", false, I},
        {"a/b", false, I},
        {"a/x/y/b", false, I},
    });
}

TEST(GitignoreRules, CommentsEscapesAndSpaces) {
    check("# comment\n\\#hash\n\\!bang\nspace\\ \ntrail   \r\n\n", {
        {"# comment", false, N},
        {"#hash", false, I},
        {"!bang", false, I},
        {"space ", false, I},
        {"trail", false, I},
        {"trail   ", false, N},
    });
}

TEST(GitignoreRules, InvalidLinesNeverMatch) {
    // from_text drops a line that fails to compile without failing the rest, while add_line
    // reports the compile error for the same kind of line.
    check("[abc\nok\n", {{"[abc", false, N}, {"ok", false, I}});
    Rules rules;
    auto bad = rules.add_line("!x[");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unclosed character class; missing ']'");
}

TEST(GitignoreRules, OverrideStyleExclusions) {
    Rules rules;
    // In "!!notes.md" only the first "!" negates, so the pattern is the literal name "!notes.md"
    // and plain "notes.md" gets None.
    for (auto line : {"!.git", "!**/build", "!**/*.lock", "!!notes.md", "!**/Build"}) ASSERT_TRUE(rules.add_line(line));
    // Every "!" line re-includes in gitignore terms; the walker reads it as "excluded".
    EXPECT_EQ(rules.match(".git", true), W);
    EXPECT_EQ(rules.match("x/.git", true), W);
    EXPECT_EQ(rules.match("a/build", true), W);
    EXPECT_EQ(rules.match("build", false), W);
    EXPECT_EQ(rules.match("Gemfile.lock", false), W);
    EXPECT_EQ(rules.match("!notes.md", false), W);
    EXPECT_EQ(rules.match("notes.md", false), N);
}

}  // namespace
}  // namespace kestrune::gitignore
