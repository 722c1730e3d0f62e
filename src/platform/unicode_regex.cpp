/*
 * Builds RE2 class bodies for Unicode \s, \w and \d from ICU set patterns once, then splices them
 * into pattern text wherever those escapes occur. with_unicode_classes only rewrites text and
 * leaves compiling to RE2. for_each_match then walks a compiled RE2 over text one match after
 * another, stepping over whole UTF-8 characters after empty matches.
 */
#include "platform/unicode_regex.hpp"

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/memory.hpp"
#include "platform/unicode.hpp"

namespace kestrune::unicode_regex {

namespace {

// The members of an ICU set pattern as an RE2 class body (no brackets). The
// properties the patterns below name are compiled into ICU's code: no data
// file is read.
// ICU reports a failed allocation as a status or a "bogus" object; either
// is thrown, since an empty class would match nothing in silence.
std::string class_body(const char* pattern, bool complement) {
    // Each code-point range becomes \x{lo} or \x{lo}-\x{hi} in lower-case hex: the range 0x9 to
    // 0xD becomes \x{9}-\x{d}.
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(pattern);
    if (text.isBogus()) memory::throw_out_of_memory();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set(text, status);
    if (status == U_MEMORY_ALLOCATION_ERROR) memory::throw_out_of_memory();
    // Any failure other than allocation yields an empty body.
    if (U_FAILURE(status)) return {};
    if (complement) set.complement();
    // Surrogates go after complementing, since the complement would otherwise take in D800 to
    // DFFF, which no UTF-8 text can hold.
    set.remove(0xD800, 0xDFFF);
    if (set.isBogus()) memory::throw_out_of_memory();
    std::string out;
    for (int32_t i = 0; i < set.getRangeCount(); ++i) {
        UChar32 lo = set.getRangeStart(i), hi = set.getRangeEnd(i);
        // Doubled braces are literal braces in fmt, so the output reads \x{...}.
        out += lo == hi ? fmt::format("\\x{{{:x}}}", lo) : fmt::format("\\x{{{:x}}}-\\x{{{:x}}}", lo, hi);
    }
    return out;
}

constexpr const char* kSpace = "[[:White_Space:]]";
constexpr const char* kWord = "[[:Alphabetic:][:M:][:Nd:][:Pc:][:Join_Control:]]";
constexpr const char* kDigit = "[[:Nd:]]";

// All six bodies are built together on first use; the function-local static in bodies() is
// initialised once even with several threads.
struct Bodies {
    std::string s = class_body(kSpace, false), S = class_body(kSpace, true);
    std::string w = class_body(kWord, false), W = class_body(kWord, true);
    std::string d = class_body(kDigit, false), D = class_body(kDigit, true);
};

const Bodies& bodies() {
    static const Bodies b;
    return b;
}

// Null for any other letter, which sends that escape through unchanged.
const std::string* body_for(char c) {
    const Bodies& b = bodies();
    switch (c) {
    case 's': return &b.s;
    case 'S': return &b.S;
    case 'w': return &b.w;
    case 'W': return &b.W;
    case 'd': return &b.d;
    case 'D': return &b.D;
    default: return nullptr;
    }
}

}  // namespace

// Outside a bracket class \w becomes a class of its own; inside one, the body is spliced into the
// enclosing class, so "[^\d]" becomes "[^" plus the digit body plus "]". Any other escape pair is
// copied as two characters, so "\\s" stays an escaped backslash followed by s.
std::string with_unicode_classes(std::string_view p) {
    std::string out;
    out.reserve(p.size());
    bool in_class = false;
    std::size_t class_start = 0;  // index just after "[" or "[^"
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[i + 1];
            // Text from \Q up to and including \E, or to the end when \E is missing, is copied
            // verbatim; it is recognised only outside classes.
            if (n == 'Q' && !in_class) {
                std::size_t end = p.find("\\E", i + 2);
                std::size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i, stop - i));
                i = stop - 1;
                continue;
            }
            if (const std::string* body = body_for(n)) {
                if (in_class) out += *body;
                else out += "[" + *body + "]";
            } else {
                out += c;
                out += n;
            }
            ++i;
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            if (i + 1 < p.size() && p[i + 1] == '^') {
                out += '^';
                ++i;
            }
            // class_start marks the first member position, where "]" is a literal member rather
            // than the end, as in "[]a]" or "[^]a]".
            class_start = i + 1;
            continue;
        }
        if (in_class) {
            // A [:name:] class is copied whole so its "]" does not close the enclosing class; a
            // "[:" with no ":]" after it is an ordinary character.
            if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
                std::size_t end = p.find(":]", i + 2);
                if (end != std::string_view::npos) {
                    out.append(p.substr(i, end + 2 - i));
                    i = end + 1;
                    continue;
                }
            }
            if (c == ']' && i != class_start) in_class = false;
        }
        out += c;
    }
    return out;
}

// Matching always runs on the whole text from a start position, so anchors and \b see what
// precedes pos. After an empty match pos moves past one whole scalar, or past the end to stop the
// loop. "a*" over "baa" reports "" at 0, then "aa" at 1 to 3; the empty match at 3 touches that
// end and is skipped.
void for_each_match(const RE2& re, std::string_view text, int group,
                    const std::function<void(std::string_view captured)>& on_match) {
    // group must be zero or more; found[0] is always the whole match.
    const int groups = group + 1;
    std::vector<re2::StringPiece> found(static_cast<std::size_t>(groups));
    const re2::StringPiece whole(text.data(), text.size());
    std::size_t pos = 0, last_end = std::string_view::npos;
    while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, found.data(), groups)) {
        const auto ms = static_cast<std::size_t>(found[0].data() - text.data());
        const std::size_t me = ms + found[0].size();
        if (ms == me) {
            // Step over one whole character, so a match never starts inside one.
            std::size_t next = me;
            if (me < text.size()) unicode::next_scalar(text, next);
            pos = me < text.size() ? std::max(next, me + 1) : text.size() + 1;
            if (me == last_end) continue;
        } else {
            pos = me;
        }
        last_end = me;
        const re2::StringPiece& captured = found[static_cast<std::size_t>(group)];
        // A group that took no part has a null data pointer, while an empty group that matched
        // points into the text.
        if (captured.data() == nullptr) continue;
        on_match(std::string_view(captured.data(), captured.size()));
    }
}

}  // namespace kestrune::unicode_regex
