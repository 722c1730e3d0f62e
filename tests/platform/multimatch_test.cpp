/*
 * Tests Matcher, a search for many byte-string patterns at once that reports leftmost-longest
 * matches as pattern index, start and end. Matches are collected by calling find again from each
 * match's end. The results are compared with a brute-force reference across builds with the DFA,
 * without it, and with wider, narrower or no prefilter. Further cases cover every byte value, a
 * start offset, and the build errors for an empty pattern or too many states.
 */
#include "platform/multimatch.hpp"

#include <gtest/gtest.h>

#include <random>

namespace kestrune::multimatch {
namespace {

// Each search resumes at the previous match's end, so matches never overlap; patterns are never
// empty, so the position always moves forward.
std::vector<Match> all_matches(const Matcher& m, std::string_view text) {
    std::vector<Match> out;
    std::size_t at = 0;
    while (auto hit = m.find(text, at)) {
        out.push_back(*hit);
        at = hit->end;
    }
    return out;
}

// The definition: at the leftmost start, the longest pattern; resume after it.
std::vector<Match> reference(const std::vector<std::string>& patterns, std::string_view text) {
    std::vector<Match> out;
    std::size_t at = 0;
    while (at < text.size()) {
        bool found = false;
        // Tries each start from the current position; the strict ">" keeps the lower index among
        // equally long patterns, so {"same","same"} reports pattern 0.
        for (std::size_t s = at; s < text.size() && !found; ++s) {
            std::size_t best_len = 0;
            std::uint32_t best = 0;
            for (std::uint32_t i = 0; i < patterns.size(); ++i) {
                const auto& p = patterns[i];
                if (p.size() > best_len && text.substr(s, p.size()) == p) {
                    best_len = p.size();
                    best = i;
                }
            }
            if (best_len) {
                out.push_back({best, s, s + best_len});
                at = s + best_len;
                found = true;
            }
        }
        // No pattern starts anywhere after the position, so nothing more can match.
        if (!found) break;
    }
    return out;
}

std::string show(const std::vector<Match>& ms) {
    std::string s;
    // Renders each match as "(pattern,start,end)" so a mismatch prints readably.
    for (auto m : ms) s += "(" + std::to_string(m.pattern) + "," + std::to_string(m.start) + "," + std::to_string(m.end) + ")";
    return s;
}

TEST(MultiMatch, LeftmostLongestExamples) {
    struct Case {
        std::vector<std::string> patterns;
        std::string text;
        std::string expected;
    };
    // {"a","aa"} on "aaa": at 0 the longer "aa" wins (1,0,2), then "a" from 2 gives (0,2,3).
    // {"abcd","bc"} on "abcx": "abcd" fails at 0, so the leftmost start is 1 with "bc".
    std::vector<Case> cases = {
        {{"new-ui", "new-ui-beta"}, "x = 'new-ui-beta'", "(1,5,16)"},
        {{"new-ui", "new-ui-beta"}, "x = 'new-ui-bet'", "(0,5,11)"},
        {{"abcd", "bc"}, "abcx", "(1,1,3)"},
        {{"abcd", "bc"}, "abcd", "(0,0,4)"},
        {{"xabcd", "b", "abq"}, "xabq", "(2,1,4)"},
        {{"abcd", "b", "cx"}, "abcx", "(1,1,2)(2,2,4)"},
        {{"a", "aa"}, "aaa", "(1,0,2)(0,2,3)"},
        {{"he", "she", "his", "hers"}, "ushers", "(1,1,4)"},
        {{"k"}, "", ""},
        {{"same", "same"}, "same", "(0,0,4)"},
    };
    for (const auto& c : cases) {
        auto m = Matcher::build(c.patterns);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(show(all_matches(*m, c.text)), c.expected) << c.text;
        // A DFA budget of zero forces the build without a DFA, which must give the same matches.
        auto nfa = Matcher::build(c.patterns, {.dfa_budget_bytes = 0});
        ASSERT_FALSE(nfa->uses_dfa());
        EXPECT_EQ(show(all_matches(*nfa, c.text)), c.expected) << c.text;
    }
}

TEST(MultiMatch, RandomAgainstDefinition) {
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(12345);
    auto word = [&](std::size_t min, std::size_t max, std::string_view alphabet) {
        std::string w(std::uniform_int_distribution<std::size_t>(min, max)(rng), ' ');
        for (auto& c : w) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        return w;
    };
    for (int round = 0; round < 400; ++round) {
        // Odd rounds use two letters for dense overlaps; even rounds add a newline and the byte
        // 0xff.
        std::string_view alphabet = round % 2 ? "ab" : "abc\n\xff";
        std::vector<std::string> patterns;
        int count = std::uniform_int_distribution<int>(1, 12)(rng);
        for (int i = 0; i < count; ++i) patterns.push_back(word(1, 5, alphabet));
        std::string text = word(0, 60, alphabet);
        auto dfa = Matcher::build(patterns);
        auto nfa = Matcher::build(patterns, {.dfa_budget_bytes = 0});
        ASSERT_TRUE(dfa && nfa);
        auto expected = show(reference(patterns, text));
        ASSERT_EQ(show(all_matches(*dfa, text)), expected) << "round " << round;
        ASSERT_EQ(show(all_matches(*nfa, text)), expected) << "round " << round;
    }
}

// Long texts, so that the vector scan of the start state runs over whole
// blocks and stops at every offset within them; pattern sets of one to 64
// patterns, shortest pattern one to three bytes, with shared first bytes.
TEST(MultiMatch, PrefilterAgainstDefinition) {
    std::mt19937 rng(777);
    auto word = [&](std::size_t min, std::size_t max, std::string_view alphabet) {
        std::string w(std::uniform_int_distribution<std::size_t>(min, max)(rng), ' ');
        for (auto& c : w) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(rng)];
        return w;
    };
    const std::string_view alphabets[] = {"ab", "abcdefgh\n\xff\x80", "pqrstuvwxyz-_0123456789PQ\xc3\xa9"};
    for (int round = 0; round < 600; ++round) {
        std::string_view alphabet = alphabets[round % 3];
        std::vector<std::string> patterns;
        // Every fifth round allows up to 64 patterns; the shortest allowed length cycles through
        // 1, 2 and 3 bytes.
        int count = std::uniform_int_distribution<int>(1, round % 5 == 0 ? 64 : 10)(rng);
        for (int i = 0; i < count; ++i) patterns.push_back(word(1 + round % 3, 7, alphabet));
        std::string text = word(0, 300, alphabet);
        if (round % 4 == 3) {
            // Sparse: a few patterns in a filler no fingerprint holds, so
            // that whole blocks are skipped and a candidate may straddle two.
            text.assign(std::uniform_int_distribution<std::size_t>(0, 300)(rng), '~');
            for (int k = 0; k < 3 && !text.empty(); ++k)
                text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(rng), patterns[k % count]);
        }
        auto fast = Matcher::build(patterns);
        // The narrow build caps the prefilter vector at 256 bits, and zero prefilter patterns
        // turns the prefilter off.
        auto narrow = Matcher::build(patterns, {.prefilter_max_vector_bits = 256});
        auto plain = Matcher::build(patterns, {.prefilter_max_patterns = 0});
        ASSERT_TRUE(fast && narrow && plain);
        ASSERT_FALSE(plain->uses_prefilter());
        auto expected = show(reference(patterns, text));
        ASSERT_EQ(show(all_matches(*fast, text)), expected) << "round " << round;
        ASSERT_EQ(show(all_matches(*narrow, text)), expected) << "round " << round;
        ASSERT_EQ(show(all_matches(*plain, text)), expected) << "round " << round;
        // Searches starting mid-text must agree between the prefilter build and the plain one; an
        // empty Match stands for no match on both sides.
        for (std::size_t from : {std::size_t{1}, text.size() / 2}) {
            if (from >= text.size()) continue;
            ASSERT_EQ(show({fast->find(text, from).value_or(Match{})}), show({plain->find(text, from).value_or(Match{})}));
        }
    }
}

TEST(MultiMatch, AllBytesAndFromOffset) {
    std::vector<std::string> patterns;
    // One two-byte pattern per byte value, so each pattern's index equals its first byte.
    for (int b = 0; b < 256; ++b) patterns.push_back(std::string(1, static_cast<char>(b)) + "z");
    auto m = Matcher::build(patterns);
    ASSERT_TRUE(m);
    // The explicit length keeps the leading NUL byte in the text.
    std::string text = std::string("\x00z\xffz", 4);
    EXPECT_EQ(show(all_matches(*m, text)), "(0,0,2)(255,2,4)");
    // From offset 1, the "z" there starts no pattern, so the next match is the one at 2.
    EXPECT_EQ(show({*m->find(text, 1)}), "(255,2,4)");
    // Starting at the end of the text finds nothing.
    EXPECT_FALSE(m->find(text, 4));
}

TEST(MultiMatch, BuildFailures) {
    // A single empty pattern fails the whole build.
    auto empty = Matcher::build({"ok", ""});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "empty pattern");
    // A limit of four states is too small for one six-byte pattern, and the error names the
    // automaton states.
    auto big = Matcher::build({"abcdef"}, {.max_states = 4});
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().find("automaton states"), std::string::npos);
    // Zero patterns is a valid build that never matches.
    auto none = Matcher::build({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->find("anything"));
}

}  // namespace
}  // namespace kestrune::multimatch
