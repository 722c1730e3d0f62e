/*
 * Decodes, validates, escapes, measures and case-maps UTF-8 text. Every decoding path goes through
 * sequence_length, which accepts only well-formed sequences (no overlong forms, surrogates or
 * values past U+10FFFF) and reports the maximal invalid subpart. As a result next_scalar,
 * lossy_utf8, trim, count_scalars and take_scalars all treat each maximal invalid subpart as one
 * U+FFFD. ASCII is answered inline where a function is hot. Anything else asks ICU for a property
 * (White_Space, general category, East Asian width, Hangul syllable type) or for full case
 * mapping, and ICU allocation failures are thrown rather than returned.
 */
#include "platform/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <new>
#include <vector>

#include "platform/memory.hpp"

namespace kestrune::unicode {

namespace {

// Length of the valid sequence starting at s[i], or 0 when s[i] starts an
// invalid one. `maximal` receives the length of the maximal invalid subpart.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& maximal) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    maximal = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // lo and hi bound only the first continuation byte; the lead bytes E0, ED, F0 and F4 narrow it
    // so overlong forms, surrogates (ED A0 to BF) and values above U+10FFFF fail right there.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0, C1 and F5 to FF never lead a sequence, and 80 to BF cannot start one; all of them reach
    // the final return 0 with maximal 1.
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) { need = 2; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) { need = 2; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) { need = 3; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) { need = 3; hi = 0x8F; }
    else return 0;
    // maximal grows by one per accepted continuation byte, so a broken sequence reports how many
    // bytes to skip: for E2 82 41, k=2 fails on 0x41 with maximal 2, the two bytes become one
    // U+FFFD and "A" is decoded next.
    for (std::size_t k = 1; k <= need; ++k) {
        // Input that ends mid-sequence is invalid too, with the bytes seen so far as the maximal
        // subpart.
        if (i + k >= s.size()) return 0;
        unsigned char x = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        maximal = k + 1;
    }
    return need + 1;
}

}  // namespace

// i must be below s.size(). It always advances by at least one byte because maximal starts at 1,
// and every caller's loop relies on that to terminate.
char32_t next_scalar(std::string_view s, std::size_t& i) {
    std::size_t maximal;
    std::size_t n = sequence_length(s, i, maximal);
    if (n == 0) {
        i += maximal;
        return 0xFFFD;
    }
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    char32_t c;
    // Strips the length marker bits from the lead byte and keeps six bits from each continuation
    // byte: E2 82 AC gives (0x2<<12)|(0x2<<6)|0x2C = U+20AC.
    switch (n) {
    case 1: c = b(i); break;
    case 2: c = ((b(i) & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu); break;
    case 3: c = ((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu); break;
    default:
        c = ((b(i) & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
    }
    i += n;
    return c;
}

// The byte count follows the value: below 0x80 one, below 0x800 two, below 0x10000 three,
// otherwise four; U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Stops at the first invalid subpart; empty text is valid.
bool is_valid_utf8(std::string_view s) {
    std::size_t maximal;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = sequence_length(s, i, maximal);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The result can be longer than s, since one invalid byte becomes the three bytes of U+FFFD; the
// reserve covers only the common case.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) append_utf8(out, next_scalar(s, i));
    return out;
}

namespace {

// The length of the control character starting at s[i] that must be
// escaped (1 for C0 and DEL, 2 for the UTF-8 form of C1), or 0. Tab and line
// feed are escaped only when the text must stay on one line.
std::size_t control_at(std::string_view s, std::size_t i, bool one_line) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20) return !one_line && (b == '\t' || b == '\n') ? 0 : 1;
    if (b == 0x7F) return 1;
    // C1 controls U+0080 to U+009F are encoded as C2 80 to C2 9F, so both bytes must be present to
    // count as one.
    if (b == 0xC2 && i + 1 < s.size()) {
        auto next = static_cast<unsigned char>(s[i + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

std::string escape(std::string_view s, bool one_line) {
    // The prefix before the first control is copied in one piece and the slow loop starts there.
    std::size_t i = 0;
    while (i < s.size() && control_at(s, i, one_line) == 0) ++i;
    if (i == s.size()) return std::string(s);
    std::string out(s.substr(0, i));
    out.reserve(s.size() + 8);
    static constexpr char digits[] = "0123456789abcdef";
    while (i < s.size()) {
        std::size_t n = control_at(s, i, one_line);
        if (n == 0) {
            out += s[i++];
            continue;
        }
        unsigned code = n == 1 ? static_cast<unsigned char>(s[i]) : static_cast<unsigned char>(s[i + 1]);
        out += "\\u{";
        if (code >= 0x10) out += digits[code >> 4];
        out += digits[code & 0xF];
        out += '}';
        i += n;
    }
    return out;
}

}  // namespace

std::string escape_controls(std::string_view s) { return escape(s, false); }

std::string escape_controls_on_one_line(std::string_view s) { return escape(s, true); }

bool is_white_space(char32_t c) {
    // ASCII answers without a property lookup: tables and trims are hot paths.
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    // Non-ASCII answers come from ICU's White_Space property, which includes U+00A0 and U+3000.
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {
constexpr bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
}  // namespace

std::string_view trim(std::string_view s) {
    // Most lines are ASCII at both ends: an ASCII byte is a scalar of its own
    // even next to invalid UTF-8, so the ends can be found without decoding
    // the line. Anything else at an end takes the full path.
    {
        std::size_t start = 0, end = s.size();
        while (start < end && is_ascii_white_space(static_cast<unsigned char>(s[start]))) ++start;
        while (end > start && is_ascii_white_space(static_cast<unsigned char>(s[end - 1]))) --end;
        // The fast answer needs both remaining ends to be ASCII, since then each is a non-space
        // scalar by itself; empty or all-ASCII-space text yields an empty view here.
        if (start == end || (static_cast<unsigned char>(s[start]) < 0x80 && static_cast<unsigned char>(s[end - 1]) < 0x80))
            return s.substr(start, end - start);
    }
    // The full path skips leading White_Space scalars, then records end just past the last
    // non-space scalar, so trailing spaces are cut and all-space text leaves end equal to start.
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t j = start;
        if (!is_white_space(next_scalar(s, j))) break;
        start = j;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < s.size();) {
        char32_t c = next_scalar(s, i);
        if (!is_white_space(c)) end = i;
    }
    return s.substr(start, end - start);
}

// Each maximal invalid subpart counts as one, matching what lossy_utf8 would write.
std::size_t count_scalars(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_scalar(s, i);
    return n;
}

// The cut always lands on a scalar boundary; an n past the end returns all of s and n = 0 an empty
// view.
std::string_view take_scalars(std::string_view s, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < n && i < s.size(); ++k) next_scalar(s, i);
    return s.substr(0, i);
}

// Non-ASCII scalars take no column when they are controls, nonspacing or enclosing marks, format
// characters or Hangul vowel and trailing jamo. Otherwise they take two when ICU's East Asian
// width is Wide or Fullwidth and one else. "a한" gives 1 + 2 = 3, and invalid bytes decode to
// U+FFFD and count one.
std::size_t display_width(std::string_view s) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < s.size();) {
        auto byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) {  // ASCII fast path: printable characters are one column
            // ASCII controls and DEL take no column.
            width += (byte >= 0x20 && byte != 0x7F) ? 1 : 0;
            ++i;
            continue;
        }
        auto c = static_cast<UChar32>(next_scalar(s, i));
        if (u_iscntrl(c)) continue;
        int cat = u_charType(c);
        if (cat == U_NON_SPACING_MARK || cat == U_ENCLOSING_MARK || cat == U_FORMAT_CHAR) continue;
        if (u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE) == U_HST_VOWEL_JAMO ||
            u_getIntPropertyValue(c, UCHAR_HANGUL_SYLLABLE_TYPE) == U_HST_TRAILING_JAMO)
            continue;
        int eaw = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
        width += (eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) ? 2 : 1;
    }
    return width;
}

namespace {

// ICU's own allocation failure, thrown: the text unmapped would be a wrong answer.
void throw_if_out_of_memory(UErrorCode status) {
    if (status == U_MEMORY_ALLOCATION_ERROR) memory::throw_out_of_memory();
}

// Full case mapping of the whole text (one character may become several).
std::string map_case(std::string_view s, bool upper) {
    // ICU gets valid UTF-8 only, so invalid input maps as U+FFFD, and any ICU failure below
    // returns this repaired text unmapped.
    std::string valid = lossy_utf8(s);
    // One UTF-16 unit per UTF-8 byte always suffices, plus one for ICU's terminator.
    std::vector<UChar> src(valid.size() + 1);
    int32_t src_len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(src.data(), static_cast<int32_t>(src.size()), &src_len, valid.data(),
                  static_cast<int32_t>(valid.size()), &status);
    throw_if_out_of_memory(status);
    if (U_FAILURE(status)) return valid;
    // Full case mapping can turn one unit into up to three (ß into SS), hence three times the
    // source plus slack.
    std::vector<UChar> up(static_cast<std::size_t>(src_len) * 3 + 4);
    status = U_ZERO_ERROR;
    // The empty locale name selects the root locale, so the result does not depend on the user's
    // locale.
    int32_t up_len = upper ? u_strToUpper(up.data(), static_cast<int32_t>(up.size()), src.data(), src_len, "", &status)
                           : u_strToLower(up.data(), static_cast<int32_t>(up.size()), src.data(), src_len, "", &status);
    throw_if_out_of_memory(status);
    if (U_FAILURE(status)) return valid;
    // Each UTF-16 unit encodes as at most three UTF-8 bytes, and a surrogate pair as four.
    std::string out(static_cast<std::size_t>(up_len) * 3 + 4, '\0');
    int32_t out_len = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, up.data(), up_len, &status);
    throw_if_out_of_memory(status);
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<std::size_t>(out_len));
    return out;
}

}  // namespace

std::string to_upper(std::string_view s) { return map_case(s, true); }

std::string to_lower(std::string_view s) { return map_case(s, false); }

// Bytes outside A to Z, UTF-8 bytes included, are copied unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The length check comes first, so the loop never reads past either string; "É" and "é" compare
// unequal.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace kestrune::unicode
