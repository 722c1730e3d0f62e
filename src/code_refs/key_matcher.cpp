// Finding keys in a file's text: the automaton for any key set, and the
// token index for key sets made only of the bytes the boundary rule tests.
#include "code_refs/scan_detail.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

namespace kestrune::code_refs {

namespace {

constexpr std::array<bool, 256> token_bytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = is_key_continuation(static_cast<unsigned char>(c));
    return table;
}();

std::uint64_t load_partial(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, std::min<std::size_t>(n, 8));
    return v;
}

std::uint64_t load8(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The hash of the filter: a token's first eight bytes and its length.
std::uint64_t filter_hash(std::uint64_t prefix, std::size_t length) {
    return (prefix ^ length) * 0x9E3779B97F4A7C15ull;
}

// A hash of a token from at most three 8-byte words and its length: keys
// that agree on those words only cost a longer probe.
std::uint64_t token_hash(const unsigned char* p, std::size_t n) {
    std::uint64_t a, b, c;
    if (n <= 8) {
        a = load_partial(p, n);
        b = c = 0;
    } else {
        a = load8(p);
        b = load8(p + n - 8);
        c = n > 16 ? load8(p + n / 2 - 4) : 0;
    }
    std::uint64_t h = (a ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    h ^= (b + n) * 0x94D049BB133111EBull;
    h ^= std::rotl(c * 0xD6E8FEB86659FD93ull, 29);
    h ^= h >> 31;
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}


#if defined(__x86_64__)
// The same by nibble lookups: the high nibble picks a row of the table
// ("-", digits, upper-case letters and "_", lower-case letters), the low
// nibble must be in that row.
__attribute__((target("avx2"))) std::uint32_t token_mask_avx2_half(const unsigned char* at) {
    const __m256i hi_rows = _mm256_setr_epi8(0, 0, 1, 2, 4, 8, 4, 16, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             0, 0, 1, 2, 4, 8, 4, 16, 0, 0, 0, 0, 0, 0, 0, 0);
    // Per low nibble: bit 0 "-" (0x2D), bit 1 digits, bit 2 letters 0x41-0x4F
    // and 0x61-0x6F, bit 3 0x50-0x5A and "_", bit 4 0x70-0x7A.
    constexpr char all = 2 | 4 | 8 | 16;
    const __m256i lo_rows = _mm256_setr_epi8(2 | 8 | 16, all, all, all, all, all, all, all, all, all, 4 | 8 | 16, 4,
                                             4, 1 | 4, 4, 4 | 8,  //
                                             2 | 8 | 16, all, all, all, all, all, all, all, all, all, 4 | 8 | 16, 4,
                                             4, 1 | 4, 4, 4 | 8);
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i lo = _mm256_shuffle_epi8(lo_rows, _mm256_and_si256(v, low4));
    const __m256i hi = _mm256_shuffle_epi8(hi_rows, _mm256_and_si256(_mm256_srli_epi16(v, 4), low4));
    const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), _mm256_setzero_si256());
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(none));
}

__attribute__((target("avx2"))) std::uint64_t token_mask_avx2(const unsigned char* block) {
    return std::uint64_t{token_mask_avx2_half(block)} | (std::uint64_t{token_mask_avx2_half(block + 32)} << 32);
}
#endif

using TokenMaskFunction = std::uint64_t (*)(const unsigned char*);

TokenMaskFunction token_mask_function() {
#if defined(__x86_64__)
    static const TokenMaskFunction chosen = __builtin_cpu_supports("avx2") ? token_mask_avx2 : token_mask_portable;
    return chosen;
#else
    return token_mask_portable;
#endif
}

}  // namespace

std::uint64_t token_mask_portable(const unsigned char* block) {
    std::uint64_t m = 0;
    for (unsigned i = 0; i < 64; ++i) m |= std::uint64_t{token_bytes[block[i]]} << i;
    return m;
}

std::uint64_t token_mask(const unsigned char* block) { return token_mask_function()(block); }

std::optional<TokenKeyIndex> TokenKeyIndex::build(const std::vector<std::string>& keys) {
    TokenKeyIndex index;
    std::size_t total = 0;
    for (const auto& key : keys) {
        if (key.empty()) return std::nullopt;
        for (unsigned char c : key)
            if (!token_bytes[c]) return std::nullopt;
        total += key.size();
    }
    if (total > 0xFFFFFFFFu || keys.size() >= 0xFFFFFFFFu) return std::nullopt;
    index.bytes_.reserve(total);
    index.offsets_.reserve(keys.size() + 1);
    for (const auto& key : keys) {
        index.offsets_.push_back(static_cast<std::uint32_t>(index.bytes_.size()));
        index.bytes_ += key;
        if (key.size() < 64) index.short_lengths_ |= std::uint64_t{1} << key.size();
        else index.long_keys_ = true;
    }
    index.offsets_.push_back(static_cast<std::uint32_t>(index.bytes_.size()));
    const std::size_t filter_bits = std::bit_ceil(std::max<std::size_t>(4096, keys.size() * 16));
    index.filter_.assign(filter_bits / 64, 0);
    index.filter_shift_ = 64 - static_cast<unsigned>(std::countr_zero(filter_bits));
    for (const auto& key : keys) {
        const std::uint64_t bit = index.filter_bit(reinterpret_cast<const unsigned char*>(key.data()), key.size());
        index.filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, keys.size() * 2));
    index.slots_.assign(slots, 0);
    index.slot_mask_ = slots - 1;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(keys[i].data());
        const std::uint64_t h = token_hash(p, keys[i].size());
        // Equal keys keep the first (prepared keys are distinct anyway).
        if (index.lookup(p, keys[i].size()) != 0) continue;
        for (std::uint64_t s = h & index.slot_mask_;; s = (s + 1) & index.slot_mask_) {
            if (index.slots_[s] == 0) {
                index.slots_[s] = (h >> 32 << 32) | (i + 1);
                break;
            }
        }
    }
    return index;
}

std::uint64_t TokenKeyIndex::filter_bit(const unsigned char* token, std::size_t length) const {
    return filter_hash(load_partial(token, length), length) >> filter_shift_;
}

std::uint32_t TokenKeyIndex::lookup(const unsigned char* token, std::size_t length) const {
    const std::uint64_t h = token_hash(token, length);
    const std::uint64_t tag = h >> 32;
    for (std::uint64_t s = h & slot_mask_;; s = (s + 1) & slot_mask_) {
        const std::uint64_t slot = slots_[s];
        if (slot == 0) return 0;
        if (slot >> 32 != tag) continue;
        const auto key = static_cast<std::uint32_t>(slot) - 1;
        const std::uint32_t begin = offsets_[key], end = offsets_[key + 1];
        if (end - begin == length && std::memcmp(bytes_.data() + begin, token, length) == 0) return key + 1;
    }
}

void TokenKeyIndex::find(std::string_view text, std::vector<KeyHit>& hits) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const auto mask_of = token_mask_function();
    std::uint64_t carry = 0;  // 1 when the byte before the block is a token byte
    std::size_t token_start = 0;
    alignas(64) unsigned char tail[64];
    for (std::size_t base = 0; base < n + 1; base += 64) {
        // The last block is copied and padded with non-token bytes, which
        // also ends a token that reaches the end of the text.
        const unsigned char* block = p + base;
        if (n - base < 64) {
            std::memset(tail, 0, sizeof tail);
            if (base < n) std::memcpy(tail, p + base, n - base);
            block = tail;
        }
        const std::uint64_t m = mask_of(block);
        const std::uint64_t shifted = (m << 1) | carry;
        carry = m >> 63;
        std::uint64_t starts = m & ~shifted;
        std::uint64_t ends = ~m & shifted;
        while (ends) {
            const auto end_bit = static_cast<unsigned>(std::countr_zero(ends));
            ends &= ends - 1;
            // A start in this block before this end opens the token;
            // otherwise it opened in an earlier block.
            const std::uint64_t before = starts & ((std::uint64_t{1} << end_bit) - 1);
            if (before) {
                token_start = base + (63 - static_cast<unsigned>(std::countl_zero(before)));
                starts &= ~before;
            }
            const std::size_t end = base + end_bit;
            const std::size_t length = end - token_start;
            // One branch that is almost never taken, rather than a length
            // test that half the tokens pass.
            const std::uint64_t length_ok = length < 64 ? short_lengths_ >> length & 1 : long_keys_;
            std::uint64_t prefix;
            if (std::endian::native == std::endian::little && token_start + 8 <= n)
                prefix = load8(p + token_start) & (~std::uint64_t{0} >> (64 - 8 * std::min<std::size_t>(length, 8)));
            else
                prefix = load_partial(p + token_start, length);
            const std::uint64_t bit = filter_hash(prefix, length) >> filter_shift_;
            if (!(filter_[bit / 64] >> (bit % 64) & length_ok)) continue;
            if (std::uint32_t key = lookup(p + token_start, length)) hits.push_back({key - 1, token_start, end});
        }
        if (starts) token_start = base + (63 - static_cast<unsigned>(std::countl_zero(starts)));
    }
}

void KeyMatcher::find(std::string_view text, std::vector<KeyHit>& hits) const {
    if (tokens_) {
        tokens_->find(text, hits);
        return;
    }
    // A rejected match still consumes its span.
    std::size_t at = 0;
    while (auto hit = automaton_->find(text, at)) {
        const std::size_t s = hit->start, e = hit->end;
        at = e;
        if (s > 0 && is_key_continuation(static_cast<unsigned char>(text[s - 1]))) continue;
        if (e < text.size() && is_key_continuation(static_cast<unsigned char>(text[e]))) continue;
        hits.push_back({hit->pattern, s, e});
    }
}

bool KeyMatcher::may_hit(std::string_view window) const {
    // A token that is a key, wherever its ends lie, or any occurrence of a
    // key, before the boundary rule.
    if (tokens_) {
        std::vector<KeyHit> hits;
        tokens_->find(window, hits);
        return !hits.empty();
    }
    return automaton_->find(window, 0).has_value();
}

Result<KeyMatcher> build_key_matcher(const PreparedKeys& keys, KeyMethod method) {
    KeyMatcher matcher;
    std::size_t longest = 0;
    for (const auto& key : keys.keys) longest = std::max(longest, key.size());
    matcher.longest_key_ = longest;
    auto build_automaton = [&]() -> Result<KeyMatcher> {
        multimatch::BuildOptions options;
        if (method == KeyMethod::Automaton) options.prefilter_max_patterns = 0;
        auto automaton = multimatch::Matcher::build(keys.keys, options);
        if (!automaton)
            return fail(CliError::other(fmt::format("cannot build the key matcher: {}", automaton.error())));
        matcher.automaton_ = std::move(*automaton);
        return std::move(matcher);
    };
    // A few keys: skipping to the places where a key may start beats
    // looking at every token.
    if (method == KeyMethod::Best && keys.keys.size() <= multimatch::BuildOptions{}.prefilter_max_patterns) {
        auto built = build_automaton();
        if (!built || built->automaton_->uses_prefilter()) return built;
        matcher = KeyMatcher();
        matcher.longest_key_ = longest;
    }
    if (method != KeyMethod::Automaton) matcher.tokens_ = TokenKeyIndex::build(keys.keys);
    if (matcher.tokens_) return matcher;
    return build_automaton();
}

}  // namespace kestrune::code_refs
