/*
 * Tests alias detection in the code-refs scanner. It checks how flag keys become candidate
 * identifier names in each AliasStyle, how constant definitions whose value is a key are
 * recognised, and how Go const blocks are marked. It also checks the full scan, which reports uses
 * of those names as Alias references. The first three tests call key_style_names,
 * match_alias_definition and mark_go_const_lines directly. The AliasPass tests write files into a
 * TempTree, scan them through the Tree helper and filter the report with alias_refs. One test
 * calls build_alias_matcher directly with its own inputs.
 */
#include <gtest/gtest.h>

#include "code_refs/scan_detail.hpp"
#include "platform/temp_tree.hpp"

namespace kestrune::code_refs {
namespace {

using testing::TempTree;
using Names = std::vector<std::string>;

// The style-name cases list their expected outputs in this order: screaming snake, camel, Pascal,
// then snake.
const std::vector<AliasStyle> kAllStyles = {AliasStyle::ScreamingSnake, AliasStyle::CamelCase, AliasStyle::PascalCase,
                                            AliasStyle::SnakeCase};

TEST(AliasStyles, NamesOfKeys) {
    struct Case {
        std::string key;
        Names names;
    };
    // Keys split on '-', '.', '/', ':' and '_' and runs of them. An inner capital does not split
    // ('newCheckout' gives 'NEWCHECKOUT'), and a space stays inside its word ('v 2--x'). Case
    // mapping is full Unicode: 'ß' upper-cases to 'SS' and 'é' to 'É'. 'beta' expects no names
    // while 'beta1' and 'checkout' do. Keys that start with a digit or '$', or hold only
    // separators, expect none.
    const std::vector<Case> cases = {
        {"new-checkout-flow", {"NEW_CHECKOUT_FLOW", "newCheckoutFlow", "NewCheckoutFlow", "new_checkout_flow"}},
        {"checkout", {"CHECKOUT", "checkout", "Checkout", "checkout"}},
        {"newCheckout", {"NEWCHECKOUT", "newcheckout", "Newcheckout", "newcheckout"}},
        {"a.b/c:d_e", {"A_B_C_D_E", "aBCDE", "ABCDE", "a_b_c_d_e"}},
        {"straße-mode", {"STRASSE_MODE", "straßeMode", "StraßeMode", "straße_mode"}},
        {"beta1", {"BETA1", "beta1", "Beta1", "beta1"}},
        {"beta", {}},
        {"2fa-login", {}},
        {"-----", {}},
        {"$cash-flow", {}},
        {"élan-vital", {"ÉLAN_VITAL", "élanVital", "ÉlanVital", "élan_vital"}},
        {"v 2--x", {"V 2_X", "v 2X", "V 2X", "v 2_x"}},
    };
    // Streaming the key into the failure message names the case that broke.
    for (const auto& c : cases) EXPECT_EQ(key_style_names(c.key, kAllStyles), c.names) << c.key;
    // Consecutive repeats collapse; separated ones do not.
    const std::vector<AliasStyle> camel_twice = {AliasStyle::CamelCase, AliasStyle::CamelCase};
    // For a one-word key, camel and snake both give 'checkout'. They sit next to each other here,
    // so the list keeps one.
    const std::vector<AliasStyle> same_name_apart = {AliasStyle::CamelCase, AliasStyle::SnakeCase,
                                                     AliasStyle::PascalCase};
    // The two 'checkout' results are separated by 'Checkout', so all three entries stay.
    const std::vector<AliasStyle> camel_apart = {AliasStyle::CamelCase, AliasStyle::PascalCase, AliasStyle::CamelCase};
    EXPECT_EQ(key_style_names("new-flow", camel_twice), Names{"newFlow"});
    EXPECT_EQ(key_style_names("checkout", same_name_apart), (Names{"checkout", "Checkout"}));
    EXPECT_EQ(key_style_names("checkout", camel_apart), (Names{"checkout", "Checkout", "checkout"}));
    // An empty style list yields no names, even for a key that would otherwise produce four.
    EXPECT_TRUE(key_style_names("new-checkout-flow", {}).empty());
    // Leading, repeated and mixed separators never produce empty words.
    EXPECT_EQ(key_words("--a..b//c"), (Names{"a", "b", "c"}));
    // The first character is upper-cased with full mapping and the rest is lower-cased: 'ßIG'
    // becomes 'SS' + 'ig'.
    EXPECT_EQ(capitalize_word("ßIG"), "SSig");
    EXPECT_EQ(capitalize_word(""), "");
}

// Each prefix is the text before the key's string literal on a line. go_block says whether that
// line lies inside a Go const block.
TEST(AliasDefinitions, Shapes) {
    struct Case {
        std::string prefix;
        std::optional<std::string> name;
        bool go_block = false;
    };
    // Declarations from many languages match, along with a bare assignment at column zero, with or
    // without an annotation. The same bare assignment indented does not match unless go_block is
    // set, which also admits a trailing Go type. 'let', a name starting with a digit, a call, and
    // an empty prefix never match.
    const std::vector<Case> cases = {
        {"public static final String NEW_CHECKOUT = ", "NEW_CHECKOUT"},
        {"  private final static String NEW_CHECKOUT=", "NEW_CHECKOUT"},
        {"final String x$ = ", "x$"},
        {"const val NEW_CHECKOUT = ", "NEW_CHECKOUT"},
        {"internal const val NEW_CHECKOUT: String = ", "NEW_CHECKOUT"},
        {"export const NEW_CHECKOUT: string = ", "NEW_CHECKOUT"},
        {"const NEW_CHECKOUT = ", "NEW_CHECKOUT"},
        {"NEW_CHECKOUT = ", "NEW_CHECKOUT"},
        {"NEW_CHECKOUT=", "NEW_CHECKOUT"},
        {"NEW_CHECKOUT: str = ", "NEW_CHECKOUT"},
        {"const NEW_CHECKOUT string = ", "NEW_CHECKOUT"},
        {"pub const NEW_CHECKOUT: &'static str = ", "NEW_CHECKOUT"},
        {"pub(crate) const NEW_CHECKOUT: &str = ", "NEW_CHECKOUT"},
        {"internal static const string NEW_CHECKOUT = ", "NEW_CHECKOUT"},
        {"const checkout = ", "checkout"},
        {"\u00a0const NEW_CHECKOUT = ", "NEW_CHECKOUT"},  // Unicode white space
        {"    NEW_CHECKOUT = ", std::nullopt},
        {"    NewCheckout = ", "NewCheckout", true},
        {"    NewCheckout string = ", "NewCheckout", true},
        {"let NEW_CHECKOUT = ", std::nullopt},
        {"const 9X = ", std::nullopt},
        {"x = f(", std::nullopt},
        {"", std::nullopt},
        {"", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // Key, path and line index stay fixed across cases, so any match must carry all three back
        // unchanged.
        auto d = match_alias_definition(c.prefix, "new-checkout-flow", "src/a.ts", 4, c.go_block);
        EXPECT_EQ(d ? std::optional<std::string>(d->name) : std::nullopt, c.name) << c.prefix;
        if (d) {
            EXPECT_EQ(d->key, "new-checkout-flow");
            EXPECT_EQ(d->path, "src/a.ts");
            EXPECT_EQ(d->line_index, 4u);
        }
    }
}

// Opener and closer lines are themselves unmarked, and the lines between them are marked, blank
// ones included. Openers and closers are found despite leading spaces, no space before '(',
// trailing blanks, or text after ')'.
TEST(AliasDefinitions, GoConstBlocks) {
    const std::string text =
        "package flags\n"
        "const (\n"
        "\tA = \"x\"\n"
        "\n"
        ")\n"
        "var b = 1\n"
        "  const(   \n"
        "  B\n"
        "  ) trailing\n"
        "constant (\n"
        "x\n";
    // The text ends with a newline, so the index holds twelve lines, the last one empty, and
    // expected has twelve entries.
    LineIndex index = build_line_index(text);
    std::vector<bool> expected = {false, false, true, true, false, false, false, true, false, false, true, true};
    EXPECT_EQ(mark_go_const_lines("pkg/flags.go", index), expected);
    // Only a lowercase '.go' suffix turns marking on. Any other path gets an all-false vector of
    // the same length.
    EXPECT_EQ(mark_go_const_lines("pkg/flags.GO", index), std::vector<bool>(expected.size(), false));
    EXPECT_EQ(mark_go_const_lines("pkg/flags.ts", index), std::vector<bool>(expected.size(), false));
}

// Fixture that pairs a temporary directory with scan options. It defaults to one thread and no
// context lines, and tests change options before calling scan.
struct Tree {
    TempTree tree;
    ScanOptions options;
    Tree() {
        options.threads = 1;
        options.context_lines = 0;
    }
    // A failed scan is recorded as a test failure and returns an empty report. Later expectations
    // then fail on content instead of dereferencing an error.
    ScanReport scan(std::vector<std::string> keys) {
        auto r = scan_code_refs(tree.root(), keys, options);
        EXPECT_TRUE(r);
        return r ? *r : ScanReport{};
    }
};

// Keeps only Alias references, in report order, each formatted as 'key path:line name'. '?' stands
// in when the reference has no alias name.
std::vector<std::string> alias_refs(const ScanReport& r) {
    std::vector<std::string> out;
    for (const auto& ref : r.references)
        if (ref.kind == ReferenceKind::Alias)
            out.push_back(ref.key + " " + ref.path + ":" + std::to_string(ref.line) + " " + ref.alias.value_or("?"));
    return out;
}

TEST(AliasPass, DefinitionsAndTheirUses) {
    Tree t;
    t.tree.file("src/flags.ts",
                "export const NEW_CHECKOUT_FLOW = \"new-checkout-flow\";\n"
                "const checkout = 'checkout-legacy';\n"
                "if (isEnabled(NEW_CHECKOUT_FLOW)) {}\n");
    t.tree.file("src/use.ts",
                "a(NEW_CHECKOUT_FLOW); b(NEW_CHECKOUT_FLOW)\n"
                "cfg.NEW_CHECKOUT_FLOW-1\n"
                "MY_NEW_CHECKOUT_FLOW NEW_CHECKOUT_FLOW2 $NEW_CHECKOUT_FLOW éNEW_CHECKOUT_FLOW NEW_CHECKOUT_FLOW٣\n"
                "// NEW_CHECKOUT_FLOW in a comment\n"
                "checkout(x)\n");
    t.tree.file("test/use.test.ts", "\"NEW_CHECKOUT_FLOW\"\n");
    ScanReport r = t.scan({"new-checkout-flow", "checkout-legacy"});
    EXPECT_EQ(alias_refs(r), (std::vector<std::string>{
                                 "new-checkout-flow src/flags.ts:3 NEW_CHECKOUT_FLOW",
                                 "new-checkout-flow src/use.ts:1 NEW_CHECKOUT_FLOW",
                                 "new-checkout-flow src/use.ts:2 NEW_CHECKOUT_FLOW",
                                 "new-checkout-flow src/use.ts:4 NEW_CHECKOUT_FLOW",
                                 "new-checkout-flow test/use.test.ts:1 NEW_CHECKOUT_FLOW",
                             }));
    EXPECT_TRUE(r.warnings.empty());
    // files_scanned counts every file read, and keys_searched counts both keys even though the
    // second produced no alias.
    EXPECT_EQ(r.files_scanned, 3u);
    EXPECT_EQ(r.keys_searched, 2u);
    // The declaring line keeps its literal reference; the test mark travels.
    ASSERT_GE(r.references.size(), 2u);
    EXPECT_EQ(r.references[1].key, "new-checkout-flow");
    EXPECT_EQ(r.references[1].kind, ReferenceKind::Literal);
    EXPECT_EQ(r.references[1].line, 1u);
    // The test file's alias reference is expected to come last in the report.
    EXPECT_TRUE(r.references.back().is_test);
}

TEST(AliasPass, StylesConflictsAndLongestNames) {
    Tree t;
    t.options.alias_styles = {AliasStyle::ScreamingSnake, AliasStyle::CamelCase};
    t.tree.file("a.py",
                "x = NEW_CHECKOUT + newCheckout\n"
                "y = NEW_CHECKOUT_FLOW\n"
                "z = NEW_CHECKOUT_FLOW, NewCheckoutFlow\n");
    t.tree.file("b.py", "CHECKOUT = \"legacy-checkout\"\nuse(CHECKOUT)\n");
    ScanReport r = t.scan({"new-checkout", "new.checkout", "new-checkout-flow", "checkout", "legacy-checkout"});
    // Names come from each key's enabled styles and also from definitions such as b.py's. A name
    // that maps to two different keys is dropped, with one warning. 'CHECKOUT' clashes because it
    // is both the screaming-snake form of 'checkout' and the constant defined for
    // 'legacy-checkout'.
    EXPECT_EQ(r.warnings, (std::vector<std::string>{
                              "alias 'CHECKOUT' names two keys (checkout, legacy-checkout); skipped",
                              "alias 'NEW_CHECKOUT' names two keys (new-checkout, new.checkout); skipped",
                              "alias 'newCheckout' names two keys (new-checkout, new.checkout); skipped",
                          }));
    // 'NEW_CHECKOUT_FLOW' is matched as a whole name, not as the skipped 'NEW_CHECKOUT' plus a
    // suffix. 'NewCheckoutFlow' is not reported because PascalCase is off in this scan.
    EXPECT_EQ(alias_refs(r), (std::vector<std::string>{
                                 "new-checkout-flow a.py:2 NEW_CHECKOUT_FLOW",
                                 "new-checkout-flow a.py:3 NEW_CHECKOUT_FLOW",
                             }));
    // Two names on one line are two references.
    t.options.alias_styles = {AliasStyle::ScreamingSnake, AliasStyle::PascalCase};
    // Rescans the same tree with PascalCase enabled instead of camelCase.
    r = t.scan({"new-checkout-flow"});
    EXPECT_EQ(alias_refs(r), (std::vector<std::string>{
                                 "new-checkout-flow a.py:2 NEW_CHECKOUT_FLOW",
                                 "new-checkout-flow a.py:3 NEW_CHECKOUT_FLOW",
                                 "new-checkout-flow a.py:3 NewCheckoutFlow",
                             }));
}

// The same name defined for the same key in two files gives no clash warning and one alias.
TEST(AliasPass, SameNameForSameKeyTwiceIsOneAlias) {
    Tree t;
    t.options.alias_styles = {AliasStyle::ScreamingSnake};
    t.options.context_lines = 1;
    t.tree.file("a.js", "const NEW_FLOW = 'new-flow';\nuse(NEW_FLOW, password=hunter2)\n");
    t.tree.file("b.js", "const NEW_FLOW = 'new-flow';\n");
    ScanReport r = t.scan({"new-flow"});
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(alias_refs(r), (std::vector<std::string>{"new-flow a.js:2 NEW_FLOW"}));
    for (const auto& ref : r.references) {
        if (ref.kind != ReferenceKind::Alias) continue;
        EXPECT_EQ(ref.context, (std::vector<ContextLine>{{1, "const NEW_FLOW = 'new-flow';"},
                                                         {2, "use(NEW_FLOW, password=[REDACTED])"},
                                                         {3, ""}}));
    }
}

TEST(AliasPass, NothingToSearchReadsNothing) {
    Tree t;
    t.tree.file("a.js", "const checkout = 'checkout-x';\n");
    std::vector<std::string> warnings;
    // prepare_keys returns a pair, and only its first member, the prepared keys, is used here.
    PreparedKeys keys = prepare_keys(std::vector<std::string>{"checkout-x"}, {}).first;
    // ScannedFile fields are absolute path, relative path, project and test flag.
    std::vector<ScannedFile> files = {{t.tree.path("a.js"), "a.js", std::nullopt, false}};
    // A lower-case definition is never an alias.
    EXPECT_TRUE(build_alias_matcher(files, keys, {{"checkout", "checkout-x", "a.js", 0}}, t.options, warnings).empty());
    EXPECT_TRUE(warnings.empty());
    // A file that is gone by the second pass adds nothing and says nothing.
    std::vector<ScannedFile> gone = {{t.tree.path("missing.js"), "missing.js", std::string("web"), false},
                                     {t.tree.path("a.js"), "a.js", std::string("web"), true}};
    // a.js now holds only a use of the mixed-case name. Its definition is attributed to b.js,
    // which is not in the file list, so uses are matched across files.
    t.tree.file("a.js", "x(Check_X)\n");
    // missing.js cannot be read and is skipped with no reference and no warning.
    auto refs = build_alias_matcher(gone, keys, {{"Check_X", "checkout-x", "b.js", 0}}, t.options, warnings);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(refs.size(), 1u);
    // The reference takes its project and test flag from the ScannedFile entry, not from the
    // definition.
    EXPECT_EQ(refs[0].project, std::optional<std::string>("web"));
    EXPECT_TRUE(refs[0].is_test);
    // Lines are reported 1-based, while the definition's line_index is 0-based.
    EXPECT_EQ(refs[0].line, 1u);
}

// The same const-block definition counts only in the .go file. flags.txt adds no alias, and the
// definition line itself is not reported as a use.
TEST(AliasPass, GoConstBlockDefinitions) {
    Tree t;
    t.tree.file("flags.go", "const (\n\tNewCheckout = \"new-checkout\"\n)\nfunc f() { on(NewCheckout) }\n");
    t.tree.file("flags.txt", "const (\n\tOtherName = \"new-checkout\"\n)\nOtherName\n");
    ScanReport r = t.scan({"new-checkout"});
    EXPECT_EQ(alias_refs(r), (std::vector<std::string>{"new-checkout flags.go:4 NewCheckout"}));
}

}  // namespace
}  // namespace kestrune::code_refs
