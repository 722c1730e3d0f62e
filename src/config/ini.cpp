/*
 * Reads INI text into an ordered document, rebuilds it with sections merged and repeated keys
 * dropped, writes it back with escapes, and reads or changes single values. parse_ini cuts the
 * text into lines, decodes each to code points and hands it to Parser::parse_line, which sends
 * headers to parse_header and the text after a key's separator to parse_value. Entries wait in a
 * deque and are moved into the current section when the next header begins or when parse_ini ends,
 * so end_section has to run after the last line. DecodedText is shared by keys, names and values.
 * escape_text writes the escapes that these readers decode.
 */
#include "config/ini.hpp"

#include <deque>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace kestrune {

namespace {

using Line = std::u32string;

// Relies on unicode::next_scalar to advance i past each scalar it returns; the loop ends only
// because i grows.
Line decode_line(std::string_view text) {
    Line line;
    std::size_t i = 0;
    while (i < text.size()) line.push_back(unicode::next_scalar(text, i));
    return line;
}

bool is_space(char32_t c) { return unicode::is_white_space(c); }

// ASCII hex digits only, so a full-width or other Unicode digit ends a \x escape.
bool is_hex(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Precondition is_hex(c): any other character falls through to the last branch and gives a
// meaningless number; for example 'F' gives 15 and '7' gives 7.
unsigned hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Decoded text being built from raw characters. White space that was written
// as itself is trimmed at both ends; escaped or quoted characters are kept.
struct DecodedText {
    std::string text;
    std::size_t kept = 0;  // bytes up to the last character that is not bare white space

    // Interior bare white space is appended but only counted once a later kept character moves
    // `kept` past it. For example, " a b " added bare skips the first space, sets kept to 1 after
    // 'a' and to 3 after 'b', and finish cuts the text to "a b".
    void add(char32_t c, bool protect) {
        if (text.empty() && !protect && is_space(c)) return;  // leading bare white space
        unicode::append_utf8(text, c);
        if (protect || !is_space(c)) kept = text.size();
    }
    std::string finish() {
        text.resize(kept);
        return std::move(text);
    }
};

// Leaves i just past the escape. An error's column is the backslash's own 1-based column. Any
// character without a case stands for itself, so a backslash before a backslash, '=', ':', ']', a
// quote or a space yields that character.
std::expected<char32_t, IniSyntaxError> decode_escape(const Line& line, std::size_t& i, std::size_t line_no) {
    // line[i] is the backslash.
    std::size_t at = i;
    if (i + 1 >= line.size()) {
        ++i;
        return U'\\';  // a lone backslash at the end of a line stays itself
    }
    char32_t c = line[i + 1];
    i += 2;
    switch (c) {
    case '0': return U'\0';
    case 'a': return U'\a';
    case 'b': return U'\b';
    case 't': return U'\t';
    case 'r': return U'\r';
    case 'n': return U'\n';
    case 'v': return U'\v';
    case 'f': return U'\f';
    // Reads at most four digits: "\x41z" gives 'A' and stops at 'z', while "\x1F600" gives U+1F60
    // and leaves '0' as a plain character. Zero digits and surrogate values are errors.
    case 'x': {
        unsigned code = 0;
        std::size_t digits = 0;
        while (digits < 4 && i < line.size() && is_hex(line[i])) {
            code = code * 16 + hex_value(line[i]);
            ++i;
            ++digits;
        }
        if (digits == 0 || (code >= 0xD800 && code <= 0xDFFF))
            return std::unexpected(IniSyntaxError{line_no, at + 1, "invalid \\x escape"});
        return static_cast<char32_t>(code);
    }
    default: return c;
    }
}

struct Parser {
    IniDocument document;
    // The entries of the last section: gathered where growing moves nothing,
    // then moved into a vector of the exact size when the section ends, so a
    // large section never holds twice its size while its vector grows.
    std::deque<IniEntry> pending;

    // end_section must run before the push: it moves the waiting entries into what is still the
    // last section, and after the push they would land in the new one.
    void begin_section(std::optional<std::string> name) {
        end_section();
        document.sections.push_back(IniSection{std::move(name), {}});
    }

    // The pending deque can only be non-empty once a section exists, because parse_line creates
    // the unnamed section before queueing an entry. The deque is empty on return.
    void end_section() {
        if (document.sections.empty()) return;
        auto& entries = document.sections.back().entries;
        entries.reserve(pending.size());
        for (; !pending.empty(); pending.pop_front()) entries.push_back(std::move(pending.front()));
    }

    // Lines that are empty or only white space produce nothing. A ';' or '#' counts as a comment
    // only in the first column; after leading white space it is an error at its column.
    std::expected<void, IniSyntaxError> parse_line(const Line& line, std::size_t line_no) {
        std::size_t i = 0;
        while (i < line.size() && is_space(line[i])) ++i;
        if (i == line.size()) return {};
        auto error = [&](std::size_t index, std::string text) {
            return std::unexpected(IniSyntaxError{line_no, index + 1, std::move(text)});
        };
        char32_t first = line[i];
        if (first == ';' || first == '#') {
            if (i == 0) return {};
            return error(i, "doesn't support inline comment");
        }
        if (first == '[') return parse_header(line, i, line_no);

        // The key runs to the first '=' or ':' that is not escaped; an escaped separator becomes
        // part of the key.
        DecodedText key;
        std::size_t separator = line.size();
        while (i < line.size()) {
            char32_t c = line[i];
            if (c == '=' || c == ':') {
                separator = i;
                break;
            }
            if (c == '\\') {
                auto decoded = decode_escape(line, i, line_no);
                if (!decoded) return std::unexpected(decoded.error());
                key.add(*decoded, true);
                continue;
            }
            key.add(c, false);
            ++i;
        }
        // The column reported is one past the last character of the line.
        if (separator == line.size()) return error(line.size(), "expected '=' or ':' after the key");
        std::string key_text = key.finish();
        // A key that is empty after trimming, such as " =x", is an error at the separator's
        // column.
        if (key_text.empty()) return error(separator, "missing key");

        auto value = parse_value(line, separator + 1, line_no);
        if (!value) return std::unexpected(value.error());
        // Entries before the first header belong to the unnamed section.
        if (document.sections.empty()) begin_section(std::nullopt);
        pending.push_back(IniEntry{std::move(key_text), std::move(*value)});
        return {};
    }

    // An escaped ']' stays in the name, and only white space may follow the closing bracket. "[]"
    // or "[  ]" gives a named section whose name is empty, which is distinct from the unnamed
    // section.
    std::expected<void, IniSyntaxError> parse_header(const Line& line, std::size_t open, std::size_t line_no) {
        DecodedText name;
        std::size_t i = open + 1;
        bool closed = false;
        while (i < line.size()) {
            char32_t c = line[i];
            if (c == ']') {
                closed = true;
                ++i;
                break;
            }
            if (c == '\\') {
                auto decoded = decode_escape(line, i, line_no);
                if (!decoded) return std::unexpected(decoded.error());
                name.add(*decoded, true);
                continue;
            }
            name.add(c, false);
            ++i;
        }
        // The error column is that of the opening '['.
        if (!closed) return std::unexpected(IniSyntaxError{line_no, open + 1, "unterminated section header"});
        for (; i < line.size(); ++i) {
            if (!is_space(line[i]))
                return std::unexpected(IniSyntaxError{line_no, i + 1, "unexpected text after section header"});
        }
        begin_section(name.finish());
        return {};
    }

    // A quote counts only where the value starts, or right after a closing quote, so "'a''b'"
    // gives "ab". Quoted text is taken with no escape decoding and is never trimmed. After the
    // quoted run, the rest is decoded with bare white space trimmed only at its end: "'x ' y "
    // gives "x  y".
    std::expected<std::string, IniSyntaxError> parse_value(const Line& line, std::size_t i, std::size_t line_no) {
        DecodedText value;
        while (i < line.size() && is_space(line[i])) ++i;
        // Quoted pieces, each taken unchanged, then an unquoted rest.
        while (i < line.size() && (line[i] == '"' || line[i] == '\'')) {
            char32_t quote = line[i];
            std::size_t close = line.find(quote, i + 1);
            // The error column is that of the opening quote.
            if (close == Line::npos)
                return std::unexpected(IniSyntaxError{line_no, i + 1, "unterminated quoted value"});
            for (std::size_t k = i + 1; k < close; ++k) value.add(line[k], true);
            i = close + 1;
        }
        while (i < line.size()) {
            if (line[i] == '\\') {
                auto decoded = decode_escape(line, i, line_no);
                if (!decoded) return std::unexpected(decoded.error());
                value.add(*decoded, true);
                continue;
            }
            value.add(line[i], false);
            ++i;
        }
        return value.finish();
    }
};

// A null name matches only the unnamed section. The pointer goes into the sections vector, so any
// later push_back on that vector can leave it dangling.
IniSection* find_section(IniDocument& document, const std::optional<std::string>& name) {
    for (auto& section : document.sections)
        if (section.name == name) return &section;
    return nullptr;
}

// Only the first entry with the key is erased; the new entry is then appended, so the key moves to
// the end of its section.
void set_in(IniDocument& document, const std::optional<std::string>& name, std::string_view key,
            std::string_view value) {
    IniSection* section = find_section(document, name);
    if (!section) {
        document.sections.push_back(IniSection{name, {}});
        // Taken after the push_back, so the pointer refers to the vector as it now is.
        section = &document.sections.back();
    }
    auto& entries = section->entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->key == key) {
            entries.erase(it);
            break;
        }
    }
    entries.push_back(IniEntry{std::string(key), std::string(value)});
}

// Splits on white space runs and joins the pieces with one space: "  my   prod " becomes "my
// prod", and a name of only white space becomes "".
std::string normalize_name(std::string_view name) {
    std::string out;
    std::string piece;
    std::size_t i = 0;
    auto flush = [&] {
        if (piece.empty()) return;
        if (!out.empty()) out += ' ';
        out += piece;
        piece.clear();
    };
    while (i < name.size()) {
        char32_t c = unicode::next_scalar(name, i);
        if (is_space(c)) {
            flush();
        } else {
            unicode::append_utf8(piece, c);
        }
    }
    flush();
    return out;
}

enum class TextRole { SectionName, Key, Value };

// Undoes what the reader does. Backslashes and the controls that have letter escapes get those
// letters; the other C0 controls and DEL get \x with four digits.
std::string escape_text(std::string_view text, TextRole role) {
    Line chars = decode_line(text);
    std::string out;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        bool at_edge = i == 0 || i + 1 == chars.size();
        switch (c) {
        case '\\': out += "\\\\"; continue;
        case '\0': out += "\\0"; continue;
        case '\a': out += "\\a"; continue;
        case '\b': out += "\\b"; continue;
        case '\t': out += "\\t"; continue;
        case '\n': out += "\\n"; continue;
        case '\v': out += "\\v"; continue;
        case '\f': out += "\\f"; continue;
        case '\r': out += "\\r"; continue;
        default: break;
        }
        // Four digits always: the reader stops after four, so U+0001 followed by 'a' is written
        // "\x0001a" and the 'a' is not taken as a fifth digit.
        if ((c >= 0x01 && c <= 0x06) || (c >= 0x0E && c <= 0x1F) || c == 0x7F) {
            out += fmt::format("\\x{:04x}", static_cast<unsigned>(c));
            continue;
        }
        // Characters the reader would otherwise take as syntax, or trim away.
        bool protect = at_edge && is_space(c);
        // White space at the first or last position is escaped so the reader does not trim it; a
        // value's leading quote is escaped so it is not read as a quoted piece; a key's separators
        // are escaped anywhere, and its leading ';', '#' or '[' so that the line is not read as a
        // comment or a header; a name's ']' is escaped so that it does not close the header.
        if (role == TextRole::Value && i == 0 && (c == '"' || c == '\'')) protect = true;
        if (role == TextRole::Key && (c == '=' || c == ':')) protect = true;
        if (role == TextRole::Key && i == 0 && (c == ';' || c == '#' || c == '[')) protect = true;
        if (role == TextRole::SectionName && c == ']') protect = true;
        if (protect) out += '\\';
        unicode::append_utf8(out, c);
    }
    return out;
}

// Which entries hold the last occurrence of their key. An open-addressing
// table of entry indices keeps this linear without a node per key.
std::vector<bool> last_occurrences(const std::vector<IniEntry>& entries) {
    // Marks a free slot; no entry index can reach this value.
    constexpr std::size_t empty = static_cast<std::size_t>(-1);
    // Smallest power of two at least twice the entry count, minus one: 5 entries give 16 slots and
    // mask 15, and 0 entries give a single slot. At most half of the slots are ever filled, so
    // every probe reaches a free slot.
    std::size_t mask = 1;
    while (mask < entries.size() * 2) mask *= 2;
    --mask;
    std::vector<std::size_t> slots(mask + 1, empty);
    std::vector<bool> last(entries.size());
    // Walks from the end, so the first time a key is met is its last occurrence; an earlier
    // duplicate probes to the slot that holds the same key and stays false.
    for (std::size_t i = entries.size(); i-- > 0;) {
        std::size_t slot = std::hash<std::string_view>{}(entries[i].key) & mask;
        while (slots[slot] != empty && entries[slots[slot]].key != entries[i].key) slot = (slot + 1) & mask;
        if (slots[slot] != empty) continue;
        slots[slot] = i;
        last[i] = true;
    }
    return last;
}

}  // namespace

std::string ini_error_text(const IniSyntaxError& error) {
    return fmt::format("{}:{} {}", error.line, error.column, error.description);
}

// A CR is dropped only before an LF, so a CR at the very end of the text stays in the last line.
// Because the loop runs while start <= size, a trailing LF yields one more empty line, and empty
// text yields one empty line.
std::expected<IniDocument, IniSyntaxError> parse_ini(std::string_view text) {
    Parser parser;
    std::size_t line_no = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        if (!last && raw.ends_with('\r')) raw.remove_suffix(1);
        ++line_no;
        if (auto parsed = parser.parse_line(decode_line(raw), line_no); !parsed)
            return std::unexpected(parsed.error());
        if (last) break;
        start = end + 1;
    }
    // Without this call the entries of the last section would stay in the deque and be lost.
    parser.end_section();
    return std::move(parser.document);
}

IniDocument normalize_ini(IniDocument parsed) {
    // Lookups by name and by key keep this proportional to the entries, and
    // each merged section's vector is sized once.
    IniDocument document;
    std::unordered_map<std::string, std::size_t> named;  // normalised name -> index in document
    std::optional<std::size_t> unnamed;
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // A section with no entries keeps none here, which is how the second pass skips it.
    std::vector<std::size_t> target(parsed.sections.size(), none);  // parsed section -> index in document
    std::vector<std::size_t> totals;                                 // entries per section of document
    for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
        auto& section = parsed.sections[i];
        // Empty sections create nothing, so a merged section sits where the first of its parts
        // with entries was.
        if (section.entries.empty()) continue;  // a section takes its place with its first entry
        std::optional<std::string> name;
        if (section.name) name = normalize_name(*section.name);
        std::size_t index = document.sections.size();
        if (!name) {
            if (unnamed) index = *unnamed;
            else unnamed = index;
        } else if (auto [at, added] = named.try_emplace(*name, index); !added) {
            index = at->second;
        }
        if (index == document.sections.size()) {
            document.sections.push_back(IniSection{std::move(name), {}});
            totals.push_back(0);
        }
        target[i] = index;
        totals[index] += section.entries.size();
    }
    for (std::size_t i = 0; i < parsed.sections.size(); ++i) {
        if (target[i] == none) continue;
        auto& from = parsed.sections[i].entries;
        auto& into = document.sections[target[i]].entries;
        // The sizes match only when this parsed section is the sole contributor to its target.
        if (into.empty() && from.size() == totals[target[i]]) {
            into = std::move(from);  // a section given once is taken whole
            continue;
        }
        into.reserve(totals[target[i]]);
        for (auto& entry : from) into.push_back(std::move(entry));
        // Frees the parsed section's storage as soon as its entries have been moved.
        std::vector<IniEntry>().swap(from);
    }
    // A repeated key keeps its last value, at the place of its last occurrence.
    for (auto& section : document.sections) {
        auto& entries = section.entries;
        std::vector<bool> last = last_occurrences(entries);
        std::size_t kept = 0;
        // Stable compaction: keys a=1, b=2, a=3 give last = [false, true, true] and leave b=2,
        // a=3.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!last[i]) continue;
            // Skips the move when kept equals i, which would move an entry onto itself.
            if (kept != i) entries[kept] = std::move(entries[i]);
            ++kept;
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    }
    return document;
}

std::string serialize_ini(const IniDocument& document) {
    std::string out;
    // The size without escapes, so that a large file is not copied as it grows.
    std::size_t size = 0;
    for (const auto& section : document.sections) {
        // Plus 4 for the brackets, the newline and a possible blank line; plus 2 per entry for '='
        // and '\n'. Escapes can exceed this estimate, and the string then grows as usual.
        size += section.name ? section.name->size() + 4 : 0;
        for (const auto& entry : section.entries) size += entry.key.size() + entry.value.size() + 2;
    }
    out.reserve(size);
    bool wrote_entries = false;
    auto write_section = [&](const IniSection& section) {
        // A blank line is written only before a section with entries that follows one with
        // entries, so a header with no entries gets none before it.
        if (!section.entries.empty() && wrote_entries) out += '\n';
        if (section.name) out += "[" + escape_text(*section.name, TextRole::SectionName) + "]\n";
        for (const auto& entry : section.entries) {
            out += escape_text(entry.key, TextRole::Key);
            out += '=';
            out += escape_text(entry.value, TextRole::Value);
            out += '\n';
        }
        if (!section.entries.empty()) wrote_entries = true;
    };
    // The unnamed section has no header, so it can only come first.
    for (const auto& section : document.sections)
        if (!section.name) write_section(section);
    for (const auto& section : document.sections)
        if (section.name) write_section(section);
    return out;
}

// Only the first section with the name is searched, and only its first entry with the key; the
// unnamed section can never match.
std::optional<std::string> ini_get(const IniDocument& document, std::string_view section, std::string_view key) {
    for (const auto& s : document.sections) {
        if (!s.name || *s.name != section) continue;
        for (const auto& entry : s.entries) {
            if (entry.key != key) continue;
            std::string_view trimmed = unicode::trim(entry.value);
            if (trimmed.empty()) return std::nullopt;
            return std::string(trimmed);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

void ini_set(IniDocument& document, std::string_view section, std::string_view key, std::string_view value) {
    // Always works on a named section.
    set_in(document, std::string(section), key, value);
}

// Only the first entry with the key is removed, and its value is returned untrimmed.
std::optional<std::string> ini_remove(IniDocument& document, std::string_view section, std::string_view key) {
    IniSection* s = find_section(document, std::string(section));
    if (!s) return std::nullopt;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
        if (it->key == key) {
            std::string value = std::move(it->value);
            s->entries.erase(it);
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace kestrune
