// The INI reader and writer of the profile files. Properties:
//   mode 0: whatever text reads, its normal form written out reads back to the
//           same document, and writing that again gives the same text;
//   mode 1: a document built with ini_set from NUL-separated section, key and
//           value triples is written, read back and found unchanged.
#include <cstdint>
#include <string>

#include "config/ini.hpp"
#include "fuzz_input.hpp"
#include "platform/unicode.hpp"

using namespace kestrune;
using kestrune::fuzz::check;

namespace {

bool same(const IniDocument& a, const IniDocument& b) {
    if (a.sections.size() != b.sections.size()) return false;
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const IniSection& x = a.sections[i];
        const IniSection& y = b.sections[i];
        if (x.name != y.name || x.entries.size() != y.entries.size()) return false;
        for (std::size_t j = 0; j < x.entries.size(); ++j)
            if (x.entries[j].key != y.entries[j].key || x.entries[j].value != y.entries[j].value) return false;
    }
    return true;
}

// Writes the document and reads it back: the writer's text must always read.
void round_trip(const IniDocument& document) {
    std::string written = serialize_ini(document);
    auto again = parse_ini(written);
    check(again.has_value());
    IniDocument back = normalize_ini(*again);
    check(same(back, normalize_ini(document)));
    check(serialize_ini(back) == serialize_ini(normalize_ini(document)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::bytes(data, size);
    switch (fuzz::mode(input, 2)) {
    case 0: {
        auto parsed = parse_ini(input);
        if (!parsed) {
            check(parsed.error().line >= 1 && parsed.error().column >= 1);
            ini_error_text(parsed.error());
            break;
        }
        IniDocument document = normalize_ini(*parsed);
        round_trip(document);
        for (const IniSection& section : document.sections)
            for (const IniEntry& entry : section.entries)
                if (section.name) ini_get(document, *section.name, entry.key);
        break;
    }
    case 1: {
        // The writer is given what the program may store: valid UTF-8 texts
        // and keys that are not empty.
        auto pieces = fuzz::split_nul(input);
        IniDocument document;
        for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
            if (!unicode::is_valid_utf8(pieces[i]) || !unicode::is_valid_utf8(pieces[i + 1]) ||
                !unicode::is_valid_utf8(pieces[i + 2]) || pieces[i + 1].empty())
                return 0;
            ini_set(document, pieces[i], pieces[i + 1], pieces[i + 2]);
        }
        round_trip(document);
        break;
    }
    }
    return 0;
}
