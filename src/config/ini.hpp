// The INI dialect of the profile and credentials files: an ordered document,
// its reader (quotes and backslash escapes, no inline comments) and its
// writer. What the writer writes, the reader reads back to the same texts.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

struct IniEntry {
    std::string key;
    std::string value;
};

struct IniSection {
    std::optional<std::string> name;  // absent for the entries before the first header
    std::vector<IniEntry> entries;
};

// Sections in order; names and keys compare byte for byte.
struct IniDocument {
    std::vector<IniSection> sections;
};

struct IniSyntaxError {
    std::size_t line = 0;    // 1-based
    std::size_t column = 0;  // 1-based, in characters
    std::string description;
};

// "{line}:{column} {description}"
std::string ini_error_text(const IniSyntaxError& error);

// Parses INI text as written, one section per header in file order (sections
// are not merged here; see normalize_ini). The text must be valid UTF-8.
std::expected<IniDocument, IniSyntaxError> parse_ini(std::string_view text);

// Rebuilds a parsed document: section names have their white-space runs
// collapsed to one space and are trimmed, sections of the same name merge at
// the place of the first that has entries, a repeated key keeps its last value
// (entries ordered by last occurrence), and sections left without entries are
// dropped. Takes the document by value so that its texts are moved, not
// copied; the time taken is proportional to the number of entries.
IniDocument normalize_ini(IniDocument parsed);

// The serialised form: LF line ends, "[name]" headers, "key=value" lines,
// one empty line between sections with entries, nothing at the end.
std::string serialize_ini(const IniDocument& document);

// The trimmed value of `key` in the first section named `section`; absent when
// either is missing or the trimmed value is empty.
std::optional<std::string> ini_get(const IniDocument& document, std::string_view section, std::string_view key);

// Sets `key` to `value` (stored as given): a missing section is appended, an
// existing key moves to the end of its section with the new value.
void ini_set(IniDocument& document, std::string_view section, std::string_view key, std::string_view value);

// Removes `key` from the first section named `section` and returns its raw
// value; the section stays even when left empty.
std::optional<std::string> ini_remove(IniDocument& document, std::string_view section, std::string_view key);

}  // namespace kestrune
