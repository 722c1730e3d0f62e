// Globs over relative paths whose components are joined by "/".
//
// Two dialects share one translator to RE2 (linear time, so no glob can make
// matching blow up):
// - Gitignore: one pattern of a .gitignore line (the caller strips "!", a
//   leading "/" and a trailing "/"). Bytes, not characters: "?" is one byte.
//   "*", "?" and bracket classes never match "/". "**" is special only as a
//   whole component: "**/" at the start and "/**/" inside match any number of
//   directories (none included), "/**" at the end matches everything below;
//   any other "**" is a plain "*". As in git, "start" also means right after
//   the literal text before the first wildcard ("a**/b", "x/a**" span
//   directories), and an escaped "/" borders "**" like a plain one. Classes
//   take "!" or "^" for negation, a leading "]" as a member, ranges (an
//   inverted one, "[c-a]", holds only its first character) and the POSIX
//   [:name:] classes of ASCII ([:space:] is tab, LF, CR and space). "{" and
//   "}" are ordinary characters.
// - Path: file globs of the scanner configuration. Characters (UTF-8): "?" is
//   one character. Same "*", "?", "**" and class rules, without POSIX
//   classes, the literal-text rule or escaped "/" around "**", and an
//   inverted range is an error; plus alternatives in braces: "{a,b,c}" (not
//   nested).
// In both, a backslash makes the next character literal, and matching is
// case-sensitive and covers the whole path.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace kestrune::glob {

enum class Syntax { Gitignore, Path };

// A parsed glob: its anchored regular expression and, when the glob is that
// simple, a literal shape that can be matched without a regex.
struct Pattern {
    enum class Shape : std::uint8_t {
        Literal,  // the whole path equals `literal`
        Suffix,   // "*" then `literal`: no "/" in the path, ends with `literal`
        Prefix,   // `literal` then "*": no "/" after `literal`
        Regex,    // only `regex` will do
    };
    Shape shape = Shape::Regex;
    // The shape's literal; for the Regex shape, the longest run of literal
    // text outside alternatives, which every match holds (empty when none).
    std::string literal;
    std::string regex;
};

// Parses a glob; the error is a reason such as "unclosed character class;
// missing ']'".
std::expected<Pattern, std::string> parse(std::string_view glob, Syntax syntax);

// Whether a glob holds no wildcard, class, escape (nor, in the Path
// dialect, alternatives): parse would give the Literal shape of its own
// text, which a caller that needs no regex can take without parsing.
bool is_plain(std::string_view glob, Syntax syntax);

// A compiled glob.
class Glob {
public:
    static std::expected<Glob, std::string> compile(std::string_view glob, Syntax syntax);
    bool matches(std::string_view path) const;
    const std::string& text() const { return text_; }

private:
    std::string text_;
    Pattern pattern_;
    std::shared_ptr<const re2::RE2> regex_;
};

// Matches when any of its globs does; an empty set matches nothing.
class GlobSet {
public:
    void add(Glob glob) { globs_.push_back(std::move(glob)); }
    bool matches(std::string_view path) const;
    std::size_t size() const { return globs_.size(); }

private:
    std::vector<Glob> globs_;
};

// Compiles an anchored regex for a Pattern of the given syntax (Latin-1 for
// Gitignore, UTF-8 for Path). Shared with the ignore-file matcher.
std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_regex(const std::string& regex,
                                                                           Syntax syntax);

// Whether a Pattern's literal shape matches (only for non-Regex shapes).
bool matches_shape(Pattern::Shape shape, std::string_view literal, std::string_view path);
inline bool matches_shape(const Pattern& pattern, std::string_view path) {
    return matches_shape(pattern.shape, pattern.literal, path);
}

}  // namespace kestrune::glob
