// Aliases of flag keys: declarations found during the walk, names made by
// the configured styles, and the pass that finds their uses.
#include "code_refs/scan_detail.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/unicode.hpp"
#include "platform/unicode_regex.hpp"

namespace kestrune::code_refs {

namespace {

// An ASCII identifier, '$' included. Each shape captures the alias name with it.
constexpr std::string_view kIdentifier = "[A-Za-z_$][A-Za-z0-9_$]*";

// Keeps RE2 from logging pattern errors.
RE2::Options shape_options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

// The template with the identifier in place of "{}", \s as Unicode white space.
std::string shape(std::string_view templ) {
    std::string text(templ);
    // Replaces only the first "{}"; each template below holds one.
    text.replace(text.find("{}"), 2, kIdentifier);
    return unicode_regex::with_unicode_classes(text);
}

// Gives the first capture group only when the shape matches the whole prefix. Every shape has one
// capture group, the name.
std::optional<std::string> capture_name(const RE2& re, std::string_view prefix) {
    std::string name;
    if (!RE2::FullMatch(re2::StringPiece(prefix.data(), prefix.size()), re, &name)) return std::nullopt;
    return name;
}

bool is_separator(char c) { return c == '-' || c == '.' || c == '/' || c == ':' || c == '_'; }

char32_t first_char(std::string_view text) {
    std::size_t i = 0;
    return unicode::next_scalar(text, i);
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A styled name may start with an ASCII letter, '_' or any Unicode alphabetic character. For
// example, the key "1-foo" styled as SCREAMING_SNAKE is "1_FOO", which cannot start a name, so it
// is dropped.
bool can_start_name(std::string_view name) {
    if (name.empty()) return false;
    char32_t c = first_char(name);
    return is_ascii_letter(c) || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// A name needs at least min_alias_name_chars scalars and at least one '_', '$' or uppercase
// letter. So a plain lowercase word such as "enabled" never becomes an alias, whatever its length.
bool usable_alias_name(std::string_view name) {
    if (unicode::count_scalars(name) < min_alias_name_chars) return false;
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = unicode::next_scalar(name, i);
        if (c == '_' || c == '$' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE)) return true;
    }
    return false;
}

// Letters and digits (ASCII or Unicode alphabetic and numeric), "_" and "$"
// continue an identifier; anything else bounds an alias use.
bool continues_identifier(char32_t c) {
    // ASCII is decided here: no other scalar below 0x80 continues an identifier.
    if (c == '_' || c == '$' || is_ascii_letter(c) || (c >= '0' && c <= '9')) return true;
    if (c < 0x80) return false;
    const auto u = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
    // Non-ASCII decimal digits, letter numbers and other numbers continue an identifier as well.
    const int8_t type = u_charType(u);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Steps back from `at` over UTF-8 continuation bytes (10xxxxxx), at most three of them, to the
// lead byte of the scalar that ends at `at`, then decodes it. Callers only pass at > 0.
char32_t char_before(std::string_view text, std::size_t at) {
    std::size_t begin = at - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && at - begin < 4) --begin;
    std::size_t i = begin;
    return unicode::next_scalar(text, i);
}

std::string join_words(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += separator;
        out += words[i];
    }
    return out;
}

// For words ["beta", "checkout"]: SCREAMING_SNAKE gives "BETA_CHECKOUT", snake_case
// "beta_checkout", camelCase "betaCheckout" and PascalCase "BetaCheckout". Only the two snake
// styles join with '_'.
std::string style_name(const std::vector<std::string>& words, AliasStyle style) {
    std::vector<std::string> mapped;
    for (std::size_t i = 0; i < words.size(); ++i) {
        switch (style) {
        case AliasStyle::ScreamingSnake: mapped.push_back(unicode::to_upper(words[i])); break;
        case AliasStyle::SnakeCase: mapped.push_back(unicode::to_lower(words[i])); break;
        case AliasStyle::CamelCase:
            mapped.push_back(i == 0 ? unicode::to_lower(words[i]) : capitalize_word(words[i]));
            break;
        case AliasStyle::PascalCase: mapped.push_back(capitalize_word(words[i])); break;
        }
    }
    bool snake = style == AliasStyle::ScreamingSnake || style == AliasStyle::SnakeCase;
    return join_words(mapped, snake ? "_" : "");
}

// Joins name, path and line into one key for a set lookup. The newlines keep the three parts
// apart.
std::string definition_id(std::string_view name, std::string_view path, std::size_t line) {
    return fmt::format("{}\n{}\n{}", name, path, line);
}

}  // namespace

const std::deque<RE2>& alias_shapes() {
    // Compiled once, on first use. Each shape must match the whole text in front of a key literal
    // on its line, such as `final String NEW_CHECKOUT = `, `const val NEW_CHECKOUT = ` or `const
    // NEW_CHECKOUT: &str = `, and it captures the declared name.
    static const std::deque<RE2> shapes = [] {
        const char* templates[] = {
            R"(^\s*(?:(?:public|private|protected|static)\s+)*final\s+(?:static\s+)?String\s+({})\s*=\s*$)",
            R"(^\s*(?:(?:private|internal|public)\s+)?const\s+val\s+({})\s*(?::\s*String\s*)?=\s*$)",
            R"(^\s*(?:export\s+)?const\s+({})\s*(?::\s*string\s*)?=\s*$)",
            R"(^({})\s*(?::\s*str\s*)?=\s*$)",
            R"(^\s*const\s+({})\s*(?:string\s*)?=\s*$)",
            R"(^\s*(?:pub(?:\([^)]*\))?\s+)?const\s+({})\s*:\s*&(?:'static\s+)?str\s*=\s*$)",
            R"(^\s*(?:(?:public|private|protected|internal|static)\s+)*const\s+string\s+({})\s*=\s*$)",
        };
        // A deque builds each RE2 in place: RE2 can be neither copied nor moved.
        std::deque<RE2> out;
        for (const char* t : templates) out.emplace_back(shape(t), shape_options());
        return out;
    }();
    return shapes;
}

// Matches a bare `name =` or `name string =`. It is only tried on lines inside a `const (` block,
// where the keyword sits on an earlier line.
const RE2& go_const_shape() {
    static const RE2 re(shape(R"(^\s*({})\s*(?:string\s*)?=\s*$)"), shape_options());
    return re;
}

// Marks each line after one that starts with "const" and ends with '(', up to a line starting with
// ')'. The opening and closing lines themselves are not marked, and paths not ending in ".go" get
// no marks.
std::vector<bool> mark_go_const_lines(std::string_view path, const LineIndex& index) {
    std::vector<bool> marks(index.line_count(), false);
    if (!path.ends_with(".go")) return marks;
    bool inside = false;
    for (std::size_t i = 0; i < index.line_count(); ++i) {
        std::string_view text = unicode::trim(line_text(index, i));
        // Lines are trimmed first, so indentation does not affect the opening or closing test.
        if (!inside) {
            if (text.size() >= 5 && text.starts_with("const") && text.ends_with('(')) inside = true;
        } else if (!text.empty() && text.front() == ')') {
            inside = false;
        } else {
            marks[i] = true;
        }
    }
    return marks;
}

// Tries the general shapes in order and keeps the first capture. The Go block shape is tried only
// when none matched and the line is inside a const block.
std::optional<AliasDefinition> match_alias_definition(std::string_view prefix, std::string_view key,
                                                      std::string_view path, std::size_t line_index,
                                                      bool in_go_const_block) {
    std::optional<std::string> name;
    for (const RE2& re : alias_shapes())
        if ((name = capture_name(re, prefix))) break;
    if (!name && in_go_const_block) name = capture_name(go_const_shape(), prefix);
    if (!name) return std::nullopt;
    return AliasDefinition{std::move(*name), std::string(key), std::string(path), line_index};
}

// Splits on the separators and drops empty pieces. "checkout--v2." gives ["checkout", "v2"], and i
// == key.size() closes the last word.
std::vector<std::string> key_words(std::string_view key) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || is_separator(key[i])) {
            if (i > start) words.emplace_back(key.substr(start, i - start));
            start = i + 1;
        }
    }
    return words;
}

// Uppercases the first scalar and lowercases the rest, so "rOLLOUT" gives "Rollout".
std::string capitalize_word(std::string_view word) {
    if (word.empty()) return {};
    std::size_t i = 0;
    unicode::next_scalar(word, i);
    return unicode::to_upper(word.substr(0, i)) + unicode::to_lower(word.substr(i));
}

// Styles are tried in the configured order. A name that cannot start an identifier is skipped, and
// a name equal to the one just kept is dropped. For the one-word key "beta", camelCase followed by
// snake_case keeps "beta" only once.
std::vector<std::string> alias_style_names(const std::vector<std::string>& words,
                                           const std::vector<AliasStyle>& styles) {
    std::vector<std::string> names;
    if (words.empty()) return names;
    for (AliasStyle style : styles) {
        std::string name = style_name(words, style);
        if (!can_start_name(name)) continue;
        if (!names.empty() && names.back() == name) continue;
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> key_style_names(std::string_view key, const std::vector<AliasStyle>& styles) {
    // Gives no names when no styles are set, or when the key has fewer than min_literal_key_chars
    // scalars.
    if (styles.empty() || unicode::count_scalars(key) < min_literal_key_chars) return {};
    return alias_style_names(key_words(key), styles);
}

namespace {

// for_each_file(f) calls f(const ScannedFile&, const std::string& text) for
// each scanned file in walk order, with the file read again.
template <class ForEachFile>
std::vector<CodeReference> alias_pass(const ForEachFile& for_each_file, const PreparedKeys& keys,
                                      const std::vector<AliasDefinition>& definitions, const ScanOptions& options,
                                      std::vector<std::string>& warnings) {
    // The table: each usable name with the keys named for it.
    std::map<std::string, std::set<std::string>> table;
    // A name that fails usable_alias_name is never entered, whether it was declared or made by a
    // style.
    auto offer = [&](const std::string& name, const std::string& key) {
        if (usable_alias_name(name)) table[name].insert(key);
    };
    // Declared and styled names share one table, and the set keeps each key once, so a name that
    // reaches the same key both ways is not ambiguous.
    for (const auto& d : definitions) offer(d.name, d.key);
    for (const auto& key : keys.keys)
        for (const auto& name : key_style_names(key, options.alias_styles)) offer(name, key);

    std::vector<std::string> names;
    std::vector<std::string> name_keys;
    for (const auto& [name, named] : table) {
        // A name tied to two or more keys is warned about and left out. The map is sorted by name,
        // so names and name_keys line up by the matcher's pattern index.
        if (named.size() > 1) {
            warnings.push_back(fmt::format("alias '{}' names two keys ({}); skipped", name, fmt::join(named, ", ")));
            continue;
        }
        names.push_back(name);
        name_keys.push_back(*named.begin());
    }
    if (names.empty()) return {};
    // hit->pattern indexes names and name_keys.
    auto matcher = multimatch::Matcher::build(names);
    if (!matcher) {
        warnings.push_back("cannot build the alias matcher; aliases skipped");
        return {};
    }

    // The declarations' own positions, so that a declaration line is not also reported as a use of
    // its alias.
    std::unordered_set<std::string> defined;
    for (const auto& d : definitions) defined.insert(definition_id(d.name, d.path, d.line_index));

    std::vector<CodeReference> references;
    for_each_file([&](const ScannedFile& file, const std::string& text) {
        LineIndex index;
        bool indexed = false;
        // Pattern index in the high 32 bits and line in the low bits, so each alias is reported at
        // most once per line.
        std::unordered_set<std::uint64_t> seen;  // (alias, line)
        // Each search starts at the end of the previous hit.
        for (std::size_t at = 0; auto hit = matcher->find(text, at);) {
            const std::size_t s = hit->start, e = hit->end;
            at = e;
            // A hit with an identifier character on either side is part of a longer name and is
            // skipped. With the alias NEW_CHECKOUT, "MY_NEW_CHECKOUT" gives no reference.
            if (s > 0 && continues_identifier(char_before(text, s))) continue;
            if (e < text.size() && continues_identifier(first_char(std::string_view(text).substr(e)))) continue;
            // The line index is built only for files that have at least one bounded hit.
            if (!indexed) {
                index = build_line_index(text);
                indexed = true;
            }
            const std::size_t line = line_of_offset(index, s);
            const std::string& name = names[hit->pattern];
            if (defined.count(definition_id(name, file.path, line))) continue;
            if (!seen.insert((static_cast<std::uint64_t>(hit->pattern) << 32) | line).second) continue;
            const std::string& key = name_keys[hit->pattern];
            // The reported line is 1-based (line + 1). The context window is taken around the
            // 0-based line, with redactions applied.
            references.push_back({key, file.path,
                                  context_window(index, line, options.context_lines, options.redactions, key), name,
                                  file.project, static_cast<std::uint32_t>(line + 1), file.is_test,
                                  ReferenceKind::Alias});
        }
    });
    return references;
}

}  // namespace

// Reads each file again by its full path. A file that read_scan_file_into cannot read is skipped
// without a warning.
std::vector<CodeReference> build_alias_matcher(const std::vector<ScannedFile>& files, const PreparedKeys& keys,
                                               const std::vector<AliasDefinition>& definitions,
                                               const ScanOptions& options, std::vector<std::string>& warnings) {
    auto each = [&](const auto& f) {
        std::string text;
        for (const ScannedFile& file : files)
            if (read_scan_file_into(file.full_path, text)) f(file, text);
    };
    return alias_pass(each, keys, definitions, options, warnings);
}

// Reads only the listed paths whose read mark is 1, opening each one below the open checkout
// folder. A positive result from read_scan_file_below records a failure, and every later file is
// then skipped. A negative result skips just that file.
std::vector<CodeReference> build_alias_matcher(std::string_view root, int root_fd, const walk::PathList& files,
                                               const std::vector<std::uint8_t>& read, const PreparedKeys& keys,
                                               const std::vector<AliasDefinition>& definitions,
                                               const ScanOptions& options, std::vector<std::string>& warnings,
                                               std::optional<CliError>& failure) {
    auto each = [&](const auto& f) {
        std::string text;
        files.for_each([&](std::size_t i, const std::string& relative) {
            if (read[i] != 1 || failure) return;
            const int result = read_scan_file_below(root_fd, relative, text);
            if (result == 0) f(describe_scanned_file(root, relative, options.projects), text);
            else if (result > 0) failure = cannot_read_error(describe_scanned_file(root, relative, {}).full_path, result);
        });
    };
    return alias_pass(each, keys, definitions, options, warnings);
}

}  // namespace kestrune::code_refs
