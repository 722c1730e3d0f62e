// A multi-literal string searcher: one Aho-Corasick automaton over a set of
// byte strings that finds them all in a single pass over a text.
//
// Semantics are leftmost-longest and non-overlapping: of the patterns that
// match at the leftmost possible position, the longest wins, and the next
// search resumes at the end of that match. Matching is exact on bytes
// (case-sensitive, no normalisation). A caller that rejects a match still
// resumes after its end, so a rejected match consumes its span.
//
// The automaton is built once and is read-only afterwards: one Matcher can be
// searched from many threads at once. Small sets become a full DFA over byte
// classes; sets whose DFA would exceed the memory budget keep the trie with
// failure links (slower per byte, same results).
//
// For a few patterns, the DFA skips ahead while it is in its start state: a
// vector scan finds the next place where the first bytes of some pattern may
// begin (each byte tested by its two nibbles against eight buckets of
// patterns), and no match can start before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::multimatch {

struct Match {
    std::uint32_t pattern = 0;  // index into the pattern list given to build
    std::size_t start = 0;      // byte span [start, end) in the text
    std::size_t end = 0;
};

struct BuildOptions {
    // Upper bound for the DFA transition table; above it the trie is searched
    // through its failure links instead.
    std::size_t dfa_budget_bytes = 64u << 20;
    // Upper bound for the number of automaton states; above it build fails.
    std::size_t max_states = std::size_t{1} << 30;
    // Skip ahead in the start state when there are at most this many
    // patterns (and the processor has the vector instructions).
    // Beyond about 32, candidates come too often to pay for the scan.
    std::size_t prefilter_max_patterns = 32;
    // The widest vectors the skip may use, in bits (512, 256); the processor
    // may allow less.
    unsigned prefilter_max_vector_bits = 512;
};

class Matcher {
public:
    // Builds the automaton. Fails (with a reason) for an empty pattern or when
    // the automaton would be too large. Duplicate patterns are allowed; the
    // first of equal patterns is reported.
    static std::expected<Matcher, std::string> build(const std::vector<std::string>& patterns,
                                                    const BuildOptions& options = {});

    // The leftmost-longest match that starts at or after `from`.
    std::optional<Match> find(std::string_view text, std::size_t from = 0) const;

    std::size_t pattern_count() const { return lengths_.size(); }
    std::size_t state_count() const { return state_count_; }
    bool uses_dfa() const { return !dfa_.empty(); }
    bool uses_prefilter() const { return prefilter_width_ != 0; }

private:
    // With `Skip`, the start state skips ahead to the next candidate.
    template <bool Skip>
    std::optional<Match> find_dfa(std::string_view text, std::size_t from) const;
    std::optional<Match> find_nfa(std::string_view text, std::size_t from) const;
    std::uint32_t nfa_next(std::uint32_t state, unsigned char byte) const;
    // The first position at or after `from` where a pattern may start; the
    // text's size when there is none.
    std::size_t next_candidate(const unsigned char* text, std::size_t size, std::size_t from) const;

    // States are numbered so that 0 is the dead state and 1..max_special_ are
    // the states that report a match; every other state is above them.
    std::size_t state_count_ = 0;
    std::uint32_t max_special_ = 0;
    std::uint32_t start_ = 0;
    std::vector<std::uint32_t> lengths_;  // pattern lengths
    std::vector<std::uint32_t> output_;   // per state: pattern index + 1, or 0

    // DFA form: transitions premultiplied by the stride.
    std::uint8_t classes_[256] = {};
    std::uint32_t stride_ = 0;
    std::vector<std::uint32_t> dfa_;

    // Trie form: sorted sparse transitions, failure links, a dense start row.
    std::vector<std::uint32_t> fail_;
    std::vector<std::uint32_t> edge_begin_;  // per state, into edges_; size states+1
    std::vector<std::uint8_t> edge_bytes_;
    std::vector<std::uint32_t> edge_next_;
    std::vector<std::uint32_t> start_row_;  // 256 entries

    // Prefilter: the first prefilter_width_ bytes of every pattern, by low and
    // high nibble per byte offset; bit b stands for bucket b. 0 means none.
    unsigned prefilter_width_ = 0;
    bool prefilter_wide_ = false;  // 64 bytes at a time
    alignas(32) std::uint8_t low_nibbles_[3][32] = {};
    alignas(32) std::uint8_t high_nibbles_[3][32] = {};
};

}  // namespace kestrune::multimatch
