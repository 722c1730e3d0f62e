#include "platform/multimatch.hpp"

#include <algorithm>
#include <deque>
#include <numeric>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

namespace kestrune::multimatch {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Build-time ids: the dead state and the start state come first.
constexpr std::uint32_t kDead = 0;
constexpr std::uint32_t kStart = 1;

// The trie as first-child / next-sibling lists. Patterns are inserted in byte
// order, so siblings are appended in ascending byte order.
struct Trie {
    std::vector<std::uint32_t> first_child{kNone, kNone};
    std::vector<std::uint32_t> last_child{kNone, kNone};
    std::vector<std::uint32_t> next_sibling{kNone, kNone};
    std::vector<std::uint8_t> byte{0, 0};
    std::vector<std::uint32_t> own{0, 0};  // pattern index + 1 ending here, or 0
    std::vector<std::uint32_t> start_row = std::vector<std::uint32_t>(256, kNone);

    std::uint32_t size() const { return static_cast<std::uint32_t>(byte.size()); }

    std::uint32_t add_child(std::uint32_t parent, std::uint8_t b) {
        std::uint32_t id = size();
        first_child.push_back(kNone);
        last_child.push_back(kNone);
        next_sibling.push_back(kNone);
        byte.push_back(b);
        own.push_back(0);
        if (last_child[parent] == kNone) first_child[parent] = id;
        else next_sibling[last_child[parent]] = id;
        last_child[parent] = id;
        if (parent == kStart) start_row[b] = id;
        return id;
    }

    std::uint32_t child(std::uint32_t state, std::uint8_t b) const {
        if (state == kStart) return start_row[b];
        for (std::uint32_t c = first_child[state]; c != kNone; c = next_sibling[c]) {
            if (byte[c] == b) return c;
            if (byte[c] > b) break;
        }
        return kNone;
    }
};

bool has_avx2() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

#if defined(__x86_64__)
#define KESTRUNE_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Each block of 32 bytes is loaded once and looked up in every table; the
// lookups of byte k of a fingerprint are shifted to line up with its last
// byte, bringing in the end of the previous block. A set byte j of the
// result marks the end of a candidate, which starts at j - (W - 1).

template <int N>
KESTRUNE_AVX2 __m256i shift_in(__m256i previous, __m256i current) {
    // Bytes 32 - N .. 31 of previous, then bytes 0 .. 31 - N of current.
    return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 16 - N);
}

template <unsigned W>
KESTRUNE_AVX2 void lookups(const unsigned char* at, const __m256i (&low)[W], const __m256i (&high)[W],
                           __m256i (&out)[W]) {
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i lo = _mm256_and_si256(v, low4);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
    _Pragma("GCC unroll 3") for (unsigned k = 0; k < W; ++k)
        out[k] = _mm256_and_si256(_mm256_shuffle_epi8(low[k], lo), _mm256_shuffle_epi8(high[k], hi));
}

template <unsigned W>
KESTRUNE_AVX2 __m256i candidate_ends(const __m256i (&current)[W], const __m256i (&previous)[W]) {
    __m256i ends = current[W - 1];
    if constexpr (W >= 2) ends = _mm256_and_si256(ends, shift_in<1>(previous[W - 2], current[W - 2]));
    if constexpr (W >= 3) ends = _mm256_and_si256(ends, shift_in<2>(previous[W - 3], current[W - 3]));
    return ends;
}

KESTRUNE_AVX2 std::uint32_t candidate_bits(__m256i ends) {
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ends, _mm256_setzero_si256())));
}

// The first candidate at or after `from`, 64 then 32 positions at a time
// while whole blocks remain; otherwise the first place not yet ruled out.
template <unsigned W>
__attribute__((target("avx2"))) std::size_t next_candidate_avx2(const unsigned char* text, std::size_t size,
                                                                std::size_t from, const std::uint8_t (&low)[3][32],
                                                                const std::uint8_t (&high)[3][32]) {
    // The tables stay in registers for the whole search.
    __m256i low_table[W], high_table[W];
    _Pragma("GCC unroll 3") for (unsigned k = 0; k < W; ++k) {
        low_table[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(low[k]));
        high_table[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(high[k]));
    }
    // Nothing before `from` may end up a candidate.
    __m256i previous[W], a[W], b[W];
    _Pragma("GCC unroll 3") for (unsigned k = 0; k < W; ++k) previous[k] = _mm256_setzero_si256();
    std::size_t i = from;
    for (; i + 64 <= size; i += 64) {
        lookups<W>(text + i, low_table, high_table, a);
        lookups<W>(text + i + 32, low_table, high_table, b);
        const __m256i ends_a = candidate_ends<W>(a, previous), ends_b = candidate_ends<W>(b, a);
        const __m256i any = _mm256_or_si256(ends_a, ends_b);
        if (!_mm256_testz_si256(any, any)) {
            const std::uint64_t bits = std::uint64_t{candidate_bits(ends_a)} | (std::uint64_t{candidate_bits(ends_b)} << 32);
            return i + static_cast<std::size_t>(__builtin_ctzll(bits)) - (W - 1);
        }
        _Pragma("GCC unroll 3") for (unsigned k = 0; k < W; ++k) previous[k] = b[k];
    }
    for (; i + 32 <= size; i += 32) {
        lookups<W>(text + i, low_table, high_table, a);
        if (const std::uint32_t bits = candidate_bits(candidate_ends<W>(a, previous)))
            return i + static_cast<std::size_t>(__builtin_ctz(bits)) - (W - 1);
        _Pragma("GCC unroll 3") for (unsigned k = 0; k < W; ++k) previous[k] = a[k];
    }
    // Fingerprints that end past i are not yet tested.
    return i >= from + (W - 1) ? i - (W - 1) : from;
}
#undef KESTRUNE_AVX2

// The same 64 bytes at a time, where the processor has AVX-512BW. GCC 12's
// AVX-512 headers start some results from an undefined vector, which its
// own warnings then report.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define KESTRUNE_AVX512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline

template <int N>
KESTRUNE_AVX512 __m512i shift_in_512(__m512i previous, __m512i current) {
    // Each 16-byte lane next to the lane before it (the first next to the
    // previous block's last), then shifted by N bytes within the lanes.
    const __m512i lane_before = _mm512_alignr_epi64(current, previous, 6);
    return _mm512_alignr_epi8(current, lane_before, 16 - N);
}

template <unsigned W>
KESTRUNE_AVX512 void lookups_512(const unsigned char* at, const __m512i (&low)[W], const __m512i (&high)[W],
                                 __m512i (&out)[W]) {
    const __m512i low4 = _mm512_set1_epi8(0x0F);
    const __m512i v = _mm512_loadu_si512(at);
    const __m512i lo = _mm512_and_si512(v, low4);
    const __m512i hi = _mm512_and_si512(_mm512_srli_epi16(v, 4), low4);
    _Pragma("GCC unroll 3") for (unsigned k = 0; k < W; ++k)
        out[k] = _mm512_and_si512(_mm512_shuffle_epi8(low[k], lo), _mm512_shuffle_epi8(high[k], hi));
}

template <unsigned W>
KESTRUNE_AVX512 std::uint64_t candidate_ends_512(const __m512i (&current)[W], const __m512i (&previous)[W]) {
    __m512i ends = current[W - 1];
    if constexpr (W >= 2) ends = _mm512_and_si512(ends, shift_in_512<1>(previous[W - 2], current[W - 2]));
    if constexpr (W >= 3) ends = _mm512_and_si512(ends, shift_in_512<2>(previous[W - 3], current[W - 3]));
    return _mm512_test_epi8_mask(ends, ends);
}

template <unsigned W>
__attribute__((target("avx512f,avx512bw"))) std::size_t next_candidate_avx512(
    const unsigned char* text, std::size_t size, std::size_t from, const std::uint8_t (&low)[3][32],
    const std::uint8_t (&high)[3][32], bool& found) {
    __m512i low_table[W], high_table[W], previous[W], current[W];
    _Pragma("GCC unroll 3") for (unsigned k = 0; k < W; ++k) {
        low_table[k] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(low[k])));
        high_table[k] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(high[k])));
        previous[k] = _mm512_setzero_si512();
    }
    std::size_t i = from;
    for (; i + 64 <= size; i += 64) {
        lookups_512<W>(text + i, low_table, high_table, current);
        if (const std::uint64_t bits = candidate_ends_512<W>(current, previous)) {
            found = true;
            return i + static_cast<std::size_t>(__builtin_ctzll(bits)) - (W - 1);
        }
        _Pragma("GCC unroll 3") for (unsigned k = 0; k < W; ++k) previous[k] = current[k];
    }
    return i >= from + (W - 1) ? i - (W - 1) : from;
}
#undef KESTRUNE_AVX512
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool has_avx512bw() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}
#endif

}  // namespace

std::size_t Matcher::next_candidate(const unsigned char* text, std::size_t size, std::size_t from) const {
    const unsigned width = prefilter_width_;
    std::size_t i = from;
#if defined(__x86_64__)
    if (prefilter_wide_) {
        bool found = false;
        switch (width) {
        case 1: i = next_candidate_avx512<1>(text, size, i, low_nibbles_, high_nibbles_, found); break;
        case 2: i = next_candidate_avx512<2>(text, size, i, low_nibbles_, high_nibbles_, found); break;
        default: i = next_candidate_avx512<3>(text, size, i, low_nibbles_, high_nibbles_, found); break;
        }
        if (found) return i;
    }
    // The rest that fills 32 bytes, or all of it without the wide form.
    switch (width) {
    case 1: i = next_candidate_avx2<1>(text, size, i, low_nibbles_, high_nibbles_); break;
    case 2: i = next_candidate_avx2<2>(text, size, i, low_nibbles_, high_nibbles_); break;
    default: i = next_candidate_avx2<3>(text, size, i, low_nibbles_, high_nibbles_); break;
    }
#endif
    for (; i + width <= size; ++i) {
        std::uint8_t buckets = 0xFF;
        for (unsigned k = 0; k < width; ++k)
            buckets &= low_nibbles_[k][text[i + k] & 0x0Fu] & high_nibbles_[k][text[i + k] >> 4];
        if (buckets) return i;
    }
    return size;
}

std::expected<Matcher, std::string> Matcher::build(const std::vector<std::string>& patterns,
                                                  const BuildOptions& options) {
    Matcher m;
    m.lengths_.reserve(patterns.size());
    for (const auto& p : patterns) {
        if (p.empty()) return std::unexpected(std::string("empty pattern"));
        if (p.size() > 0xFFFFFFFFu) return std::unexpected(std::string("pattern too long"));
        m.lengths_.push_back(static_cast<std::uint32_t>(p.size()));
    }

    // Insert in byte order (stable, so the first of equal patterns wins),
    // reusing the path of the previous pattern for the common prefix.
    std::vector<std::uint32_t> order(patterns.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return patterns[a] < patterns[b]; });
    Trie trie;
    std::vector<std::uint32_t> path{kStart};  // path[i] = state after i bytes of the previous pattern
    std::string_view previous;
    for (std::uint32_t index : order) {
        std::string_view p = patterns[index];
        std::size_t common = 0;
        while (common < p.size() && common < previous.size() && p[common] == previous[common]) ++common;
        path.resize(common + 1);
        std::uint32_t state = path.back();
        for (std::size_t i = common; i < p.size(); ++i) {
            if (trie.size() >= options.max_states)
                return std::unexpected(fmt::format("more than {} automaton states", options.max_states));
            state = trie.add_child(state, static_cast<std::uint8_t>(p[i]));
            path.push_back(state);
        }
        if (trie.own[state] == 0) trie.own[state] = index + 1;
        previous = p;
    }

    // Failure links in breadth-first order, with the leftmost rule: a state
    // that completes a pattern, and everything below it, fails to the dead
    // state, so once a match is seen only longer matches from the same start
    // are pursued.
    const std::uint32_t n = trie.size();
    std::vector<std::uint32_t> fail(n, kDead);
    std::vector<std::uint32_t> out(n, 0);
    std::vector<std::uint32_t> bfs;
    bfs.reserve(n);
    fail[kStart] = kStart;
    bfs.push_back(kStart);
    for (std::size_t qi = 0; qi < bfs.size(); ++qi) {
        std::uint32_t id = bfs[qi];
        for (std::uint32_t next = trie.first_child[id]; next != kNone; next = trie.next_sibling[next]) {
            bfs.push_back(next);
            if (trie.own[next] != 0) {
                fail[next] = kDead;
                out[next] = trie.own[next];
                continue;
            }
            std::uint8_t b = trie.byte[next];
            std::uint32_t f = id == kStart ? kStart : fail[id];
            std::uint32_t target;
            if (id == kStart) {
                target = kStart;
            } else {
                while (f != kDead && f != kStart && trie.child(f, b) == kNone) f = fail[f];
                if (f == kDead) target = kDead;
                else {
                    std::uint32_t c = trie.child(f, b);
                    target = c != kNone ? c : kStart;
                }
            }
            fail[next] = target;
            out[next] = (target == kDead || target == kStart) ? 0 : out[target];
        }
    }

    // Renumber: dead 0, reporting states 1..M, then the rest in BFS order.
    std::vector<std::uint32_t> final_id(n, 0);
    std::uint32_t next_id = 1;
    for (std::uint32_t id : bfs)
        if (out[id] != 0) final_id[id] = next_id++;
    m.max_special_ = next_id - 1;
    for (std::uint32_t id : bfs)
        if (out[id] == 0) final_id[id] = next_id++;
    final_id[kDead] = 0;
    m.state_count_ = next_id;
    m.start_ = final_id[kStart];
    m.output_.assign(next_id, 0);
    for (std::uint32_t id : bfs) m.output_[final_id[id]] = out[id];

    // Byte classes: one per byte used by a pattern, plus one shared by all
    // unused bytes when there are any.
    bool used[256] = {};
    for (const auto& p : patterns)
        for (unsigned char c : p) used[c] = true;
    const bool have_unused = std::find(std::begin(used), std::end(used), false) != std::end(used);
    std::vector<std::uint8_t> representative;
    if (have_unused) {
        for (int b = 0; b < 256; ++b)
            if (!used[b]) { representative.push_back(static_cast<std::uint8_t>(b)); break; }
    }
    for (int b = 0; b < 256; ++b) {
        if (used[b]) {
            m.classes_[b] = static_cast<std::uint8_t>(representative.size());
            representative.push_back(static_cast<std::uint8_t>(b));
        } else {
            m.classes_[b] = 0;
        }
    }
    const auto classes = static_cast<std::uint32_t>(representative.size());

    const std::size_t table_bytes = std::size_t{m.state_count_} * classes * sizeof(std::uint32_t);
    if (table_bytes <= options.dfa_budget_bytes && !patterns.empty() &&
        patterns.size() <= options.prefilter_max_patterns && has_avx2()) {
        std::size_t width = 3;
        for (const auto& p : patterns) width = std::min(width, p.size());
        m.prefilter_width_ = static_cast<unsigned>(width);
#if defined(__x86_64__)
        m.prefilter_wide_ = options.prefilter_max_vector_bits >= 512 && has_avx512bw();
#endif
        // A bucket passes the nibbles of any of its fingerprints in any mix,
        // so each bucket holds fingerprints that are alike: the distinct
        // ones in byte order, split into eight runs (one each when there
        // are at most eight).
        std::vector<std::string_view> prints;
        for (const auto& p : patterns) prints.push_back(std::string_view(p).substr(0, width));
        std::sort(prints.begin(), prints.end());
        prints.erase(std::unique(prints.begin(), prints.end()), prints.end());
        for (std::size_t i = 0; i < prints.size(); ++i) {
            const auto bucket = static_cast<std::uint8_t>(1u << (i * 8 / prints.size()));
            for (std::size_t k = 0; k < width; ++k) {
                const auto c = static_cast<unsigned char>(prints[i][k]);
                // Both 16-byte lanes of a vector look up the same table.
                for (unsigned lane : {0u, 16u}) {
                    m.low_nibbles_[k][lane + (c & 0x0F)] |= bucket;
                    m.high_nibbles_[k][lane + (c >> 4)] |= bucket;
                }
            }
        }
    }
    if (table_bytes <= options.dfa_budget_bytes) {
        m.stride_ = classes;
        m.dfa_.assign(std::size_t{m.state_count_} * classes, 0);  // the dead row stays all dead
        for (std::uint32_t id : bfs) {
            std::uint32_t row = final_id[id] * classes;
            for (std::uint32_t c = 0; c < classes; ++c) {
                std::uint8_t b = representative[c];
                std::uint32_t child = trie.child(id, b);
                std::uint32_t to;
                if (child != kNone) to = final_id[child] * classes;
                else if (id == kStart) to = m.start_ * classes;
                else if (fail[id] == kDead) to = 0;
                else to = m.dfa_[final_id[fail[id]] * classes + c];
                m.dfa_[row + c] = to;
            }
        }
        return m;
    }

    // Trie form in final numbering.
    m.fail_.assign(m.state_count_, 0);
    m.edge_begin_.assign(m.state_count_ + 1, 0);
    std::vector<std::uint32_t> by_final(m.state_count_, kDead);
    for (std::uint32_t id : bfs) by_final[final_id[id]] = id;
    for (std::uint32_t f = 1; f < m.state_count_; ++f) {
        std::uint32_t id = by_final[f];
        m.fail_[f] = final_id[fail[id]];
        m.edge_begin_[f] = static_cast<std::uint32_t>(m.edge_bytes_.size());
        for (std::uint32_t c = trie.first_child[id]; c != kNone; c = trie.next_sibling[c]) {
            m.edge_bytes_.push_back(trie.byte[c]);
            m.edge_next_.push_back(final_id[c]);
        }
    }
    m.edge_begin_[m.state_count_] = static_cast<std::uint32_t>(m.edge_bytes_.size());
    m.start_row_.assign(256, m.start_);
    for (int b = 0; b < 256; ++b)
        if (trie.start_row[b] != kNone) m.start_row_[b] = final_id[trie.start_row[b]];
    return m;
}

std::optional<Match> Matcher::find(std::string_view text, std::size_t from) const {
    if (from >= text.size() || lengths_.empty()) return std::nullopt;
    if (dfa_.empty()) return find_nfa(text, from);
    return prefilter_width_ != 0 ? find_dfa<true>(text, from) : find_dfa<false>(text, from);
}

// The skip is chosen at compile time so that the plain loop carries no test
// for it.
template <bool Skip>
std::optional<Match> Matcher::find_dfa(std::string_view text, std::size_t from) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::uint32_t* table = dfa_.data();
    const std::uint32_t special = max_special_ * stride_;
    const std::uint32_t start = start_ * stride_;
    std::uint32_t state = start;
    std::optional<Match> last;
    for (std::size_t i = from; i < n; ++i) {
        if constexpr (Skip) {
            // In the start state no match is under way (after a match the
            // automaton never returns to it), so the next match starts at the
            // next candidate or later.
            if (state == start) {
                i = next_candidate(bytes, n, i);
                if (i >= n) break;
            }
        }
        state = table[state + classes_[bytes[i]]];
        if (state <= special) [[unlikely]] {
            if (state == 0) return last;
            std::uint32_t pattern = output_[state / stride_] - 1;
            last = Match{pattern, i + 1 - lengths_[pattern], i + 1};
        }
    }
    return last;
}

std::uint32_t Matcher::nfa_next(std::uint32_t state, unsigned char byte) const {
    for (;;) {
        if (state == start_) return start_row_[byte];
        if (state == 0) return 0;
        const std::uint8_t* begin = edge_bytes_.data() + edge_begin_[state];
        const std::uint8_t* end = edge_bytes_.data() + edge_begin_[state + 1];
        const std::uint8_t* it = std::lower_bound(begin, end, byte);
        if (it != end && *it == byte) return edge_next_[static_cast<std::size_t>(it - edge_bytes_.data())];
        state = fail_[state];
    }
}

std::optional<Match> Matcher::find_nfa(std::string_view text, std::size_t from) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t state = start_;
    std::optional<Match> last;
    for (std::size_t i = from; i < text.size(); ++i) {
        state = nfa_next(state, bytes[i]);
        if (state <= max_special_) {
            if (state == 0) return last;
            std::uint32_t pattern = output_[state] - 1;
            last = Match{pattern, i + 1 - lengths_[pattern], i + 1};
        }
    }
    return last;
}

}  // namespace kestrune::multimatch
