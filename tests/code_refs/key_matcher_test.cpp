// The token index and the automaton that skips ahead, against the plain
// automaton: the same hits and the same references on generated texts.
#include <gtest/gtest.h>

#include <random>

#include "code_refs/scan_detail.hpp"
#include "platform/temp_tree.hpp"

namespace kestrune::code_refs {
namespace {

using testing::TempTree;

std::string show(const std::vector<KeyHit>& hits) {
    std::string out;
    for (const auto& h : hits)
        out += "(" + std::to_string(h.key) + "," + std::to_string(h.start) + "," + std::to_string(h.end) + ")";
    return out;
}

std::vector<KeyHit> find(const KeyMatcher& matcher, std::string_view text) {
    std::vector<KeyHit> hits;
    matcher.find(text, hits);
    return hits;
}

// Every reference of one file, the alias pass's (all four styles) included,
// with the definitions and warnings, as text.
std::string references(const KeyMatcher& matcher, const PreparedKeys& keys, const TempTree& tree,
                       const std::string& path, std::string_view text) {
    ScanOptions options;
    options.context_lines = 1;
    options.alias_styles = {AliasStyle::ScreamingSnake, AliasStyle::CamelCase, AliasStyle::PascalCase,
                            AliasStyle::SnakeCase};
    ReferenceCollector collector(keys.keys.size());
    std::vector<AliasDefinition> definitions;
    match_file({text, path, false, nullptr, 0}, keys, matcher, options, collector, definitions);
    ScanReport report;
    report.references = collector.finish(report.truncated_count);
    std::vector<ScannedFile> files = {{tree.path(path), path, std::nullopt, false}};
    finish_report(report, build_alias_matcher(files, keys, definitions, options, report.warnings));
    std::string out;
    for (const auto& r : report.references) {
        out += r.key + "@" + std::to_string(r.line) + ":" + std::string(reference_kind_name(r.kind)) + ":" +
               r.alias.value_or("") + "[";
        for (const auto& c : r.context) out += c.text + "|";
        out += "] ";
    }
    for (const auto& d : definitions) out += "def " + d.name + "=" + d.key + "@" + std::to_string(d.line_index) + " ";
    for (const auto& w : report.warnings) out += w + " ";
    return out;
}

TEST(KeyMatcher, TokenIndexOnlyForTokenKeys) {
    auto tokens = [](std::vector<std::string> keys, KeyMethod method) {
        auto [prepared, warning] = prepare_keys(keys, {});
        auto matcher = build_key_matcher(prepared, method);
        EXPECT_TRUE(matcher);
        return matcher->uses_tokens();
    };
    EXPECT_TRUE(tokens({"new-ui", "new_ui-beta2", "-x-", "K9"}, KeyMethod::Tokens));
    EXPECT_FALSE(tokens({"foo", "x.foo"}, KeyMethod::Tokens));
    EXPECT_FALSE(tokens({"foo", "caf\u00e9"}, KeyMethod::Tokens));
    EXPECT_FALSE(tokens({"foo", "a b"}, KeyMethod::Tokens));
    EXPECT_FALSE(tokens({"foo"}, KeyMethod::Automaton));
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("flag-" + std::to_string(i));
    EXPECT_TRUE(tokens(many, KeyMethod::Best));
    many.push_back("x.foo");
    EXPECT_FALSE(tokens(many, KeyMethod::Best));
}

TEST(KeyMatcher, TokenMaskOfEveryByte) {
    std::mt19937 rng(64);
    unsigned char block[64];
    // The first four blocks hold the 256 byte values in order; then random ones.
    for (int round = 0; round < 204; ++round) {
        for (int i = 0; i < 64; ++i)
            block[i] = static_cast<unsigned char>(round < 4 ? round * 64 + i : rng() % 256);
        std::uint64_t expected = 0;
        for (int i = 0; i < 64; ++i) expected |= std::uint64_t{is_key_continuation(block[i])} << i;
        ASSERT_EQ(token_mask_portable(block), expected) << round;
        ASSERT_EQ(token_mask(block), expected) << round;
    }
}

TEST(KeyMatcher, TokenExamples) {
    struct Case {
        std::vector<std::string> keys;
        std::string text;
        std::string expected;  // hits as (key position, start, end)
    };
    const std::vector<Case> cases = {
        {{"new-ui", "new-ui-beta"}, "x = 'new-ui-beta'", "(1,5,16)"},
        {{"new-ui", "new-ui-beta"}, "x = 'new-ui-beta2'", ""},
        {{"new-ui", "new-ui-beta"}, "new-ui.new-ui-beta/new-ui", "(0,0,6)(1,7,18)(0,19,25)"},
        {{"-lead", "trail-"}, "a -lead -lead x-lead trail- trail-x", "(0,2,7)(0,8,13)(1,21,27)"},
        {{"key"}, "key\r\nkey\xc3\xa9key \xe6\x97\xa5key", "(0,0,3)(0,5,8)(0,10,13)(0,17,20)"},
        {{"abc"}, std::string(63, ' ') + "abc" + std::string(61, '.') + "abc", "(0,63,66)(0,127,130)"},
        {{"abc"}, std::string(62, ' ') + "abc", "(0,62,65)"},
        {{"k"}, "", ""},
    };
    for (const auto& c : cases) {
        auto [prepared, warning] = prepare_keys(c.keys, {});
        auto tokens = build_key_matcher(prepared, KeyMethod::Tokens);
        auto automaton = build_key_matcher(prepared, KeyMethod::Automaton);
        ASSERT_TRUE(tokens && automaton && tokens->uses_tokens());
        EXPECT_EQ(show(find(*tokens, c.text)), c.expected) << c.text;
        EXPECT_EQ(show(find(*automaton, c.text)), c.expected) << c.text;
    }
}

// Texts made of key fragments, boundary bytes, line ends, non-ASCII letters and
// the shapes that classify a hit; key sets with prefixes of one another,
// "-" at either end, and keys the token index cannot take.
TEST(KeyMatcher, SameHitsAndReferencesAsThePlainAutomaton) {
    const std::vector<std::string> token_keys = {"new-ui",   "new-ui-beta2", "new-ui-beta", "-lead",  "trail-",
                                                 "_under_", "K9",           "beta",        "a",      "ab-c",
                                                 "flag_one", "flag-one-more-than-eight-bytes-long"};
    const std::vector<std::string> other_keys = {"x.foo", "a/b", "\u00fc-key", "sp ace", "\u00e9t\u00e9"};
    const std::vector<std::string> fragments = {
        "new-ui", "new-ui-beta2", "new-ui-beta", "-lead", "trail-", "_under_", "K9", "beta", "a", "ab-c",
        "flag_one", "flag-one-more-than-eight-bytes-long", "x.foo", "foo", "a/b", "\u00fc-key", "sp ace",
        "\u00e9t\u00e9", "-", "_", ".", "/", " ", "\t", "\"", "'", "`", "(", ")", ":", "=", ",", "#", "$", "\n",
        "\r\n", "\r", "\u00e9", "\u00df", "\u65e5", "\uFFFD", "7", "z", "Q", "isEnabled(", "featureKey: ",
        "- ", "const NEW_UI = ", "export const FlagOne = ", "NEW_UI", "FlagOne", "FLAG_ONE", "flagOne", "x = ", "  ", "--flag=", "/ofrep/v1/evaluate/flags/"};
    TempTree tree;
    std::size_t with_references = 0, with_aliases = 0;
    std::mt19937 rng(20261212);
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 800; ++round) {
        std::vector<std::string> keys;
        const std::size_t count = 1 + pick(8);
        for (std::size_t i = 0; i < count; ++i) keys.push_back(token_keys[pick(token_keys.size())]);
        const bool mixed = round % 4 == 3;
        if (mixed) keys.push_back(other_keys[pick(other_keys.size())]);
        std::string text;
        const std::size_t length = pick(round % 10 == 0 ? 400 : 60);
        for (std::size_t i = 0; i < length; ++i) text += fragments[pick(fragments.size())];
        const std::string path = round % 3 == 0 ? "pkg/flags.go" : "src/a.ts";

        auto [prepared, warning] = prepare_keys(keys, {});
        auto tokens = build_key_matcher(prepared, KeyMethod::Tokens);
        auto best = build_key_matcher(prepared, KeyMethod::Best);
        auto automaton = build_key_matcher(prepared, KeyMethod::Automaton);
        ASSERT_TRUE(tokens && best && automaton);
        ASSERT_EQ(tokens->uses_tokens(), !mixed);
        const std::string expected_hits = show(find(*automaton, text));
        ASSERT_EQ(show(find(*tokens, text)), expected_hits) << "round " << round << ": " << text;
        ASSERT_EQ(show(find(*best, text)), expected_hits) << "round " << round << ": " << text;
        tree.file(path, text);
        const std::string expected = references(*automaton, prepared, tree, path, text);
        ASSERT_EQ(references(*tokens, prepared, tree, path, text), expected) << "round " << round << ": " << text;
        with_references += expected.find('@') != std::string::npos;
        with_aliases += expected.find(":alias:") != std::string::npos;
    }
    // The generated texts do exercise references and aliases.
    EXPECT_GT(with_references, 200u);
    EXPECT_GT(with_aliases, 20u);
}

}  // namespace
}  // namespace kestrune::code_refs
