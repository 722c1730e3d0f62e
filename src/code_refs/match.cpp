// Key matching: preparing the keys, finding and classifying hits, context
// lines, and the sorted, capped list of references.
#include "code_refs/scan_detail.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "platform/unicode_regex.hpp"

namespace kestrune::code_refs {

namespace {

// Backtick counts as a quote too; a quoted hit needs the same character right after the key.
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// A blank of any kind may end the tested text: ASCII blanks, or the last byte
// of a multi-byte character (which might be Unicode white space).
bool may_be_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c >= 0x80; }

// Cheap exact preconditions: each shape can only match a text ending in one
// of these characters, so most hits skip the regular expressions.
bool cli_may_match(std::string_view before) {
    // An empty prefix means the key starts the line, so no CLI shape can precede it.
    if (before.empty()) return false;
    auto c = static_cast<unsigned char>(before.back());
    return c == '=' || c == '"' || c == '\'' || may_be_blank(c);
}

// The same set as may_be_blank, but without the non-ASCII bytes.
bool ascii_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bytes read backwards as the yaml name: quotes, dots and dashes are included, so quoted and
// dotted names count.
bool ascii_name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '"' || c == '\'' || c == '-';
}

// A necessary condition for the yaml shape, read from the end of the text so
// that the many hits of a long line do not each rescan it: the shape is a
// blank run, then a dash, a name and a separator, or a dash, blanks, a name
// and a colon, then blanks. A non-ASCII byte on the way (maybe a Unicode
// blank or word character) leaves the answer to the regular expression.
bool yaml_may_match(std::string_view before) {
    // Unknown is returned on the first non-ASCII byte, and callers treat it as "may match".
    enum { No, Yes, Unknown };
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(before[k]); };
    // Whether before[0, end) holds only ASCII blanks, read from its end; an empty range gives Yes.
    auto blank_to_start = [&](std::size_t end) {
        for (std::size_t k = end; k > 0; --k) {
            if (at(k - 1) >= 0x80) return Unknown;
            if (!ascii_blank(at(k - 1))) return No;
        }
        return Yes;
    };
    // Trailing blanks are trimmed first. For example, "  - " stops at the dash, and blank_to_start
    // over "  " gives Yes, so the result is true.
    std::size_t i = before.size();
    while (i > 0 && ascii_blank(at(i - 1))) --i;
    // Nothing but blanks: there is no dash or separator for the shape.
    if (i == 0) return false;
    const unsigned char last = at(i - 1);
    // A non-ASCII byte here could be a Unicode blank or word character, so only the regular
    // expression can decide.
    if (last >= 0x80) return true;
    if (last == '-') return blank_to_start(i - 1) != No;
    // Apart from a dash, only ":" or "=" can end the name form.
    if (last != ':' && last != '=') return false;
    std::size_t j = i - 1;
    while (j > 0 && ascii_blank(at(j - 1))) --j;
    const std::size_t name_end = j;
    while (j > 0 && ascii_name_char(at(j - 1))) --j;
    if (j > 0 && at(j - 1) >= 0x80) return true;
    // No name bytes before the separator: the shape needs a name.
    if (j == name_end) return false;
    // The name starts the line, or only blanks precede it.
    if (blank_to_start(j) != No) return true;
    if (last != ':') return false;
    std::size_t k = j;
    while (k > 0 && ascii_blank(at(k - 1))) --k;
    if (k > 0 && at(k - 1) >= 0x80) return true;
    // A dash right before the name was already taken into the name, so this form needs at least
    // one blank between them. Tracing "- name: ": the name is read back to index 2, one blank is
    // skipped, and the dash at 0 is followed by blank_to_start(0) = Yes.
    if (k == j || k == 0 || at(k - 1) != '-') return false;
    return blank_to_start(k - 1) != No;
}

// Here the prefix is the text before the opening quote of a quoted hit.
bool call_or_field_may_match(std::string_view prefix) {
    if (prefix.empty()) return false;
    auto c = static_cast<unsigned char>(prefix.back());
    return c == '(' || c == ',' || c == ':' || c == '=' || may_be_blank(c);
}

// Whether the text, trimmed of white space, is empty or starts with "#".
// Only its start is read: a long line costs nothing extra.
bool blank_or_comment(std::string_view text) {
    // Reads whole scalars, so a multi-byte white space character is skipped as one. The first
    // other scalar decides, by its first byte.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        if (!unicode::is_white_space(unicode::next_scalar(text, next))) return text[i] == '#';
        i = next;
    }
    return true;
}

// Unanchored: the shape may match anywhere in the text unless it anchors itself.
bool search(const RE2& shape, std::string_view text) {
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), shape);
}

// Orders by path, then line, then the Order value; both the heap and admission use this order.
bool held_before(std::string_view path_a, std::uint32_t line_a, ReferenceCollector::Order order_a,
                 std::string_view path_b, std::uint32_t line_b, ReferenceCollector::Order order_b) {
    if (int c = path_a.compare(path_b); c != 0) return c < 0;
    if (line_a != line_b) return line_a < line_b;
    return order_a < order_b;
}

}  // namespace

std::string_view reference_kind_name(ReferenceKind kind) {
    switch (kind) {
    case ReferenceKind::SdkCall: return "sdk_call";
    case ReferenceKind::Literal: return "literal";
    case ReferenceKind::Alias: return "alias";
    }
    // Reached only for a value outside the listed enumerators.
    return "";
}

// Drops empty and stoplisted keys, sorts them and removes duplicates. Positions map each key to
// its index in the sorted list. For example, keys {"b","a","b",""} give ["a","b"] with a→0 and
// b→1.
std::pair<PreparedKeys, std::optional<std::string>> prepare_keys(std::span<const std::string> keys,
                                                                 std::span<const std::string> stoplist) {
    std::unordered_set<std::string_view> stop(stoplist.begin(), stoplist.end());
    PreparedKeys prepared;
    for (const auto& key : keys)
        if (!key.empty() && !stop.count(key)) prepared.keys.push_back(key);
    std::sort(prepared.keys.begin(), prepared.keys.end());
    prepared.keys.erase(std::unique(prepared.keys.begin(), prepared.keys.end()), prepared.keys.end());
    std::string short_keys;
    for (std::size_t i = 0; i < prepared.keys.size(); ++i) {
        prepared.positions.emplace(prepared.keys[i], i);
        // Length is counted in Unicode scalars, not bytes; classify_hit never reports such keys as
        // Literal.
        if (unicode::count_scalars(prepared.keys[i]) < min_literal_key_chars) {
            if (!short_keys.empty()) short_keys += ", ";
            short_keys += prepared.keys[i];
        }
    }
    std::optional<std::string> warning;
    if (!short_keys.empty())
        warning = fmt::format("keys shorter than {} characters match only SDK calls: {}", min_literal_key_chars,
                              short_keys);
    return {std::move(prepared), std::move(warning)};
}

// line_starts[k] is the offset just after the k-th line feed, with 0 first. A text ending in a
// line feed therefore gets a last, empty line that starts at n.
LineIndex build_line_index(std::string_view text) {
    LineIndex index;
    index.text = text;
    const char* p = text.data();
    const std::size_t n = text.size();
    // Lines are short: masks of 64 bytes beat a memchr per line. Each mask's
    // first four line starts are written unconditionally (the slack stays
    // past the end), which spares a branch per line.
    std::vector<std::uint32_t>& starts = index.line_starts;
    // An initial guess of one line per 32 bytes; take grows the vector when needed.
    starts.resize(n / 32 + 8);
    std::size_t count = 0;
    starts[count++] = 0;
    auto take = [&](std::uint64_t mask, std::size_t base) {
        // Keeps 64 free slots, the most one mask can add, which also covers the four unconditional
        // writes.
        if (count + 64 > starts.size()) starts.resize(std::max(starts.size() * 2, count + 64));
        std::uint32_t* out = starts.data() + count;
        std::size_t lines = 0;
        // For a zero mask, countr_zero is 64, so the slot gets base + 65; lines counts only real
        // bits. With bits 3 and 10 at base 0 it writes 4, 11 and two junk values, then advances
        // count by 2.
        for (int k = 0; k < 4; ++k) {
            out[k] = static_cast<std::uint32_t>(base + static_cast<std::size_t>(std::countr_zero(mask)) + 1);
            lines += mask != 0;
            mask &= mask - 1;
        }
        for (; mask; mask &= mask - 1)
            out[lines++] = static_cast<std::uint32_t>(base + static_cast<std::size_t>(std::countr_zero(mask)) + 1);
        count += lines;
    };
    // Bit j: byte at + j is a line feed (j < length <= 64).
    auto mask_of = [&](std::size_t at, std::size_t length) {
        std::uint64_t mask = 0;
#if defined(__SSE2__)
        // Only full blocks take the vector path, so the tail loop never reads past the text.
        if (length == 64) {
            const __m128i newline = _mm_set1_epi8('\n');
            for (unsigned k = 0; k < 4; ++k) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 16 * k));
                mask |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)))} << (16 * k);
            }
            return mask;
        }
#endif
        for (std::size_t j = 0; j < length; ++j)
            if (p[at + j] == '\n') mask |= std::uint64_t{1} << j;
        return mask;
    };
    for (std::size_t i = 0; i < n; i += 64) take(mask_of(i, std::min<std::size_t>(64, n - i)), i);
    // Drops the slack written past the last real line start.
    starts.resize(count);
    return index;
}

std::size_t line_of_offset(const LineIndex& index, std::size_t offset) {
    auto it = std::upper_bound(index.line_starts.begin(), index.line_starts.end(), offset);
    return static_cast<std::size_t>(it - index.line_starts.begin()) - 1;
}

std::string_view line_text(const LineIndex& index, std::size_t line) {
    std::size_t begin = index.line_starts[line];
    // The line ends before its line feed, and the last line runs to the end of the text; trailing
    // carriage returns are then stripped.
    std::size_t end = line + 1 < index.line_starts.size() ? index.line_starts[line + 1] - 1 : index.text.size();
    std::string_view text = index.text.substr(begin, end - begin);
    while (text.ends_with('\r')) text.remove_suffix(1);
    return text;
}

std::vector<ContextLine> context_window(LineIndex& index, std::size_t line, std::uint8_t count,
                                        const RegexList& redactions, std::string_view key) {
    std::vector<ContextLine> window;
    if (count == 0) return window;
    std::size_t first = line >= count ? line - count : 0;
    std::size_t last = std::min(index.line_count() - 1, line + count);
    for (std::size_t j = first; j <= last; ++j) window.push_back(redact_line(index, j, redactions, key));
    return window;
}

// start and end are byte offsets in the line. Checks run in order: the ofrep path prefix and the
// CLI shape give SdkCall; a quoted hit needs a matching closing quote, and the call or field
// shapes before the quote give SdkCall; an unquoted hit needs the yaml shape. Anything else that
// passes ends as Literal.
std::optional<ReferenceKind> classify_hit(std::string_view line, std::size_t start, std::size_t end,
                                          std::string_view key) {
    const KeyShapes& shapes = key_shapes();
    std::string_view before = line.substr(0, start);
    std::string_view after = line.substr(end);
    if (start >= ofrep_path_prefix.size() && before.ends_with(ofrep_path_prefix)) return ReferenceKind::SdkCall;
    if (cli_may_match(before) && search(shapes.cli, before)) return ReferenceKind::SdkCall;
    if (!before.empty() && is_quote(before.back())) {
        // An opening quote without the same quote right after the key is no reference at all.
        if (after.empty() || after.front() != before.back()) return std::nullopt;
        std::string_view prefix = before.substr(0, start - 1);
        if (call_or_field_may_match(prefix) && (search(shapes.call, prefix) || search(shapes.field, prefix)))
            return ReferenceKind::SdkCall;
    } else {
        // An unquoted hit counts only as a yaml-style value, with nothing after it but blanks or a
        // comment.
        if (!(yaml_may_match(before) && blank_or_comment(after) && search(shapes.yaml, before)))
            return std::nullopt;
    }
    // Keys under min_literal_key_chars scalars can only be SDK calls.
    if (unicode::count_scalars(key) < min_literal_key_chars) return std::nullopt;
    return ReferenceKind::Literal;
}

ReferenceCollector::ReferenceCollector(std::size_t key_count, std::size_t cap) : cap_(cap), slots_(key_count) {}

// A cheap check under the key's lock before building a reference. The heap's front is its latest
// entry, and a full heap admits only earlier ones; a rejection counts as dropped.
bool ReferenceCollector::admit(std::size_t key, std::string_view path, std::uint32_t line, Order order) {
    Slot& slot = slots_[key];
    std::lock_guard lock(slot.mutex);
    if (slot.heap.size() < cap_) return true;
    const Held& worst = slot.heap.front();
    if (held_before(path, line, order, worst.reference.path, worst.reference.line, worst.order)) return true;
    ++slot.dropped;
    return false;
}

// Each slot is a max-heap under held_before that keeps the cap_ earliest references. A newcomer
// replaces the front only if it sorts earlier, and every rejection or eviction counts as dropped.
// It re-checks the bound, since another thread may fill the slot after admit.
void ReferenceCollector::add(std::size_t key, CodeReference reference, Order order) {
    auto less = [](const Held& a, const Held& b) {
        return held_before(a.reference.path, a.reference.line, a.order, b.reference.path, b.reference.line, b.order);
    };
    Slot& slot = slots_[key];
    std::lock_guard lock(slot.mutex);
    if (cap_ == 0) {
        ++slot.dropped;
        return;
    }
    Held held{std::move(reference), order};
    if (slot.heap.size() == cap_) {
        if (!less(held, slot.heap.front())) {
            ++slot.dropped;
            return;
        }
        std::pop_heap(slot.heap.begin(), slot.heap.end(), less);
        slot.heap.pop_back();
        ++slot.dropped;
    }
    slot.heap.push_back(std::move(held));
    std::push_heap(slot.heap.begin(), slot.heap.end(), less);
}

// Output is grouped by key position, each group ascending by path, line and order. The drop counts
// are summed and reset, as are the heaps.
std::vector<CodeReference> ReferenceCollector::finish(std::uint64_t& truncated) {
    auto less = [](const Held& a, const Held& b) {
        return held_before(a.reference.path, a.reference.line, a.order, b.reference.path, b.reference.line, b.order);
    };
    std::vector<CodeReference> out;
    truncated = 0;
    for (Slot& slot : slots_) {
        std::sort_heap(slot.heap.begin(), slot.heap.end(), less);
        for (Held& held : slot.heap) out.push_back(std::move(held.reference));
        slot.heap.clear();
        truncated += slot.dropped;
        slot.dropped = 0;
    }
    return out;
}

void match_file(const ScanFile& file, const PreparedKeys& keys, const KeyMatcher& matcher,
                const ScanOptions& options, ReferenceCollector& references,
                std::vector<AliasDefinition>& definitions) {
    // Static, so the reference below stays valid when the file has no project.
    static const std::optional<std::string> no_project;
    const std::optional<std::string>& project = file.project ? *file.project : no_project;
    const std::string_view text = file.text;
    // Most files hold no key at all: the line table and the go marks are made
    // on the first hit that needs them.
    LineIndex index;
    std::vector<bool> go_marks;
    bool indexed = false;
    auto ensure_index = [&] {
        if (indexed) return;
        indexed = true;
        index = build_line_index(text);
        if (file.path.ends_with(".go")) go_marks = mark_go_const_lines(file.path, index);
    };

    // Key position in the high 32 bits, line in the low ones: one reference per key and line, even
    // when a hit and a pattern both find it.
    std::unordered_set<std::uint64_t> seen;  // (key position, line)
    std::uint32_t appended = 0;
    auto record = [&](std::size_t key, std::size_t line, ReferenceKind kind) {
        if (!seen.insert((static_cast<std::uint64_t>(key) << 32) | line).second) return;
        // A per-file counter is the last tie-breaker after path and line.
        ReferenceCollector::Order order{file.order, appended++};
        const auto line_number = static_cast<std::uint32_t>(line + 1);
        // Checked before context_window, the costly step of building a reference.
        if (!references.admit(key, file.path, line_number, order)) return;
        CodeReference ref{keys.keys[key], std::string(file.path),
                          context_window(index, line, options.context_lines, options.redactions, keys.keys[key]),
                          std::nullopt, project, line_number, file.is_test, kind};
        references.add(key, std::move(ref), order);
    };

    // Key hits, in text order.
    std::vector<KeyHit> found;
    if (!file.hits) matcher.find(text, found);
    for (const KeyHit& hit : file.hits ? *file.hits : found) {
        const std::size_t s = hit.start, e = hit.end;
        ensure_index();
        const std::size_t line = line_of_offset(index, s);
        const std::string_view l = line_text(index, line);
        const std::size_t start = s - index.line_starts[line], end = e - index.line_starts[line];
        // A hit that runs past the line's text, over a line feed or a stripped carriage return, is
        // skipped.
        if (end > l.size()) continue;
        const std::string& key = keys.keys[hit.key];
        auto kind = classify_hit(l, start, end, key);
        if (!kind) continue;
        // A quoted literal may define an alias. The matcher gets the text before the opening quote
        // and whether mark_go_const_lines flagged the line.
        if (*kind == ReferenceKind::Literal && start > 0 && is_quote(l[start - 1])) {
            bool in_block = line < go_marks.size() && go_marks[line];
            if (auto def = match_alias_definition(l.substr(0, start - 1), key, file.path, line, in_block))
                definitions.push_back(std::move(*def));
        }
        record(hit.key, line, *kind);
    }

    // Custom patterns that apply to this file, in configured order.
    for (const auto& pattern : options.patterns) {
        // Patterns without a positive capture group yield no key.
        if (!pattern.files_glob.matches(file.path) || pattern.key_group <= 0) continue;
        unicode_regex::for_each_match(*pattern.regex, text, pattern.key_group, [&](std::string_view key) {
            // The captured text must equal a prepared key exactly; this runs before ensure_index,
            // so captures that are not keys never build the line table.
            auto found = keys.positions.find(std::string(key));
            if (found == keys.positions.end()) return;
            ensure_index();
            // The capture's offset comes from pointer arithmetic, since the match is a view into
            // text.
            record(found->second, line_of_offset(index, static_cast<std::size_t>(key.data() - text.data())),
                   ReferenceKind::SdkCall);
        });
    }
}

// Merges the report's references with alias references into one sorted list per key, re-applying
// the collector's cap. Report references get order group 0 and alias references group 1, so on the
// same path and line the report's come first.
void finish_report(ScanReport& report, std::vector<CodeReference> alias_references) {
    std::vector<std::string> keys;
    for (const auto* list : {&report.references, &alias_references})
        for (const auto& r : *list) keys.push_back(r.key);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    auto position = [&](const std::string& key) {
        return static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    };
    ReferenceCollector collector(keys.size());
    std::uint32_t i = 0;
    for (auto& r : report.references) collector.add(position(r.key), std::move(r), {0, i++});
    i = 0;
    for (auto& r : alias_references) collector.add(position(r.key), std::move(r), {1, i++});
    std::uint64_t truncated = 0;
    report.references = collector.finish(truncated);
    report.truncated_count += truncated;
}

}  // namespace kestrune::code_refs
