/*
 * Tests Glob compilation and matching in the two syntaxes, Path and Gitignore. Each case compiles
 * its own pattern and matches one path. Path syntax adds brace alternatives and counts "?" as one
 * UTF-8 character, and it refuses inverted ranges. Gitignore syntax reads braces literally,
 * accepts POSIX class names and counts bytes. Every compile error is checked by its exact message.
 * GlobSet matches when any member does, and a star-heavy pattern must fail quickly on a long
 * input.
 */
#include "platform/glob.hpp"

#include <gtest/gtest.h>

namespace kestrune::glob {
namespace {

struct Case {
    std::string glob;
    std::string path;
    bool matches;
};

// A compile failure stops the test at once with the pattern and its error, since matching would be
// meaningless.
void check(Syntax syntax, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto g = Glob::compile(c.glob, syntax);
        ASSERT_TRUE(g) << c.glob << ": " << g.error();
        EXPECT_EQ(g->matches(c.path), c.matches) << "glob " << c.glob << " path " << c.path;
    }
}

TEST(Glob, PathDialect) {
    check(Syntax::Path, {
        {"*.ts", "app.ts", true},
        {"*.ts", "src/app.ts", false},
        {"**/*.ts", "app.ts", true},
        {"**/*.ts", "src/deep/app.ts", true},
        {"src/**", "src/a/b.c", true},
        {"src/**", "src", false},
        {"src/**/test.js", "src/test.js", true},
        {"src/**/test.js", "src/a/b/test.js", true},
        {"src/**/test.js", "srcx/test.js", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"a?c", "a\xC3\xA9""c", true},
        {"*.{js,ts}", "x.ts", true},
        {"*.{js,ts}", "x.rs", false},
        {"{src,lib}/**/*.go", "lib/x/y.go", true},
        {"[abc].txt", "b.txt", true},
        {"[!abc].txt", "d.txt", true},
        {"[!abc].txt", "a.txt", false},
        {"[^abc].txt", "d.txt", true},
        {"x[!a]y", "x/y", false},
        {"[a-c]z", "bz", true},
        {"[]]", "]", true},
        {"\\*", "*", true},
        {"\\*", "x", false},
        {"Services/**", "services/a", false},
        {"a**b", "axxb", true},
        {"a**b", "ax/xb", false},
        {"**", "any/thing", true},
        {"", "", true},
    });
}

TEST(Glob, GitignoreDialect) {
    // Here "?" takes one byte, so the two-byte "é" fails. "[z-a]" compiles instead of failing as
    // in Path syntax, and "/" never matches even inside a class.
    check(Syntax::Gitignore, {
        {"*.o", "x.o", true},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"**/foo", "foo", true},
        {"**/foo", "x/foo", true},
        {"{a,b}", "{a,b}", true},
        {"{a,b}", "a", false},
        {"[[:digit:]]x", "5x", true},
        {"[[:digit:]]x", "ax", false},
        {"[!a]", "\xff", true},
        {"?", "\xC3\xA9", false},  // one byte, not one character
        {"[z-a]", "m", false},     // an inverted range holds only its first character
        {"[/]", "/", false},
        {"a*", "ab/c", false},
    });
}

TEST(Glob, Errors) {
    struct Bad {
        std::string glob;
        Syntax syntax;
        std::string reason;
    };
    // Messages are compared exactly; the same unclosed class gives the same text in both syntaxes.
    std::vector<Bad> bad = {
        {"[abc", Syntax::Path, "unclosed character class; missing ']'"},
        {"[abc", Syntax::Gitignore, "unclosed character class; missing ']'"},
        {"abc\\", Syntax::Path, "dangling '\\'"},
        {"{a,b", Syntax::Path, "unclosed alternate group; missing '}'"},
        {"a}", Syntax::Path, "unopened alternate group; missing '{'"},
        {"{a,{b}}", Syntax::Path, "nested alternate groups are not allowed"},
        {"[z-a]", Syntax::Path, "invalid range; 'z' > 'a'"},
        {"[[:nope:]]", Syntax::Gitignore, "invalid character class name 'nope'"},
    };
    for (const auto& b : bad) {
        auto g = Glob::compile(b.glob, b.syntax);
        ASSERT_FALSE(g) << b.glob;
        EXPECT_EQ(g.error(), b.reason) << b.glob;
    }
}

TEST(Glob, SetMatchesAnyMember) {
    GlobSet set;
    // An empty set matches nothing.
    EXPECT_FALSE(set.matches("a"));
    set.add(*Glob::compile("web/**", Syntax::Path));
    set.add(*Glob::compile("*.md", Syntax::Path));
    EXPECT_TRUE(set.matches("web/x.js"));
    EXPECT_TRUE(set.matches("README.md"));
    EXPECT_FALSE(set.matches("docs/README.md"));
}

TEST(Glob, LongInputsStayLinear) {
    // The input has no 'b', so every placement of the ten stars fails; the test expects the match
    // to finish quickly on 100000 bytes.
    auto g = Glob::compile("*a*a*a*a*a*a*a*a*a*a*b", Syntax::Path);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->matches(std::string(100000, 'a')));
}

}  // namespace
}  // namespace kestrune::glob
