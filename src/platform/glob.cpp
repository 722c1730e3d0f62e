/*
 * Turns a glob of either dialect into a list of tokens, then into one anchored RE2 expression, and
 * notes a literal shape when the tokens are simple enough to compare without a regex. Parser walks
 * the glob once with a single cursor. It hands bracket classes to char_class, which emits a
 * finished regex class, and runs of stars to star, which chooses between a plain star and the
 * forms that span directories. parse picks the shape and always writes the regex text.
 * Glob::compile compiles that regex only for the Regex shape, and Glob::matches then uses
 * whichever of the two it holds.
 */
#include "platform/glob.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace kestrune::glob {

namespace {

// One parsed piece of a glob: text holds the literal bytes of a Literal or the finished regex
// class of a Class, and alts holds one token list per branch of an Alternatives; the other kinds
// carry nothing.
struct Token {
    enum class Kind { Literal, Star, Question, Class, AnyDirs, Rest, Alternatives };
    Kind kind;
    std::string text;                       // Literal bytes, or the Class regex
    std::vector<std::vector<Token>> alts;   // Alternatives
};

using Range = std::pair<char32_t, char32_t>;

// Reads the glob left to right with i_ as its only cursor; every error comes back as a message,
// after which the cursor is of no further use.
class Parser {
public:
    Parser(std::string_view glob, Syntax syntax)
        : g_(glob), syntax_(syntax), first_wildcard_(syntax == Syntax::Gitignore ? glob.find_first_of("*?[\\") : 0) {}

    std::expected<std::vector<Token>, std::string> run() {
        std::vector<Token> tokens;
        // At top level, sequence stops early only at a "}" in the Path dialect, so any text left
        // over is a closing brace with no opening one.
        if (auto r = sequence(tokens, false); !r) return std::unexpected(r.error());
        if (i_ < g_.size()) return std::unexpected(std::string("unopened alternate group; missing '{'"));
        return tokens;
    }

private:
    std::string_view g_;
    Syntax syntax_;
    std::size_t i_ = 0;
    // git compares the text before the first wildcard on its own and matches
    // the rest as a pattern of its own, so a "**" opening that rest counts as
    // a leading one (Gitignore only).
    std::size_t first_wildcard_;

    bool path() const { return syntax_ == Syntax::Path; }

    // Reads one character (a byte for Gitignore, a scalar for Path).
    char32_t take_char() {
        if (path()) return unicode::next_scalar(g_, i_);
        return static_cast<unsigned char>(g_[i_++]);
    }

    // Adjacent literal pieces are merged, so an escaped character joins its neighbours: "a\*b"
    // becomes the single Literal "a*b", which parse can then give the Literal shape.
    static void push_literal(std::vector<Token>& out, std::string_view bytes) {
        if (!out.empty() && out.back().kind == Token::Kind::Literal) out.back().text += bytes;
        else out.push_back({Token::Kind::Literal, std::string(bytes), {}});
    }

    // Inside an alternative the loop stops before a "," or "}" without consuming it; the brace
    // loop further down reads that separator itself.
    std::expected<void, std::string> sequence(std::vector<Token>& out, bool in_alternative) {
        while (i_ < g_.size()) {
            char c = g_[i_];
            if (in_alternative && (c == ',' || c == '}')) return {};
            if (c == '\\') {
                ++i_;
                if (i_ >= g_.size()) return std::unexpected(std::string("dangling '\\'"));
                // The escaped character is kept as its own bytes (one scalar's worth in Path), so
                // it becomes literal text whatever it is.
                std::size_t start = i_;
                take_char();
                push_literal(out, g_.substr(start, i_ - start));
            } else if (c == '*') {
                star(out);
            } else if (c == '?') {
                ++i_;
                out.push_back({Token::Kind::Question, {}, {}});
            } else if (c == '[') {
                auto cls = char_class();
                if (!cls) return std::unexpected(cls.error());
                out.push_back({Token::Kind::Class, *cls, {}});
            } else if (path() && c == '{') {
                // Only one level of braces is allowed: a "{" seen inside a branch is an error
                // rather than the start of an inner group.
                if (in_alternative) return std::unexpected(std::string("nested alternate groups are not allowed"));
                ++i_;
                Token alt{Token::Kind::Alternatives, {}, {}};
                for (;;) {
                    std::vector<Token> branch;
                    // An empty branch, as in "{a,}", gives an empty token list, which append_regex
                    // writes as an empty alternative: "{a,}" becomes "(?:a|)".
                    if (auto r = sequence(branch, true); !r) return r;
                    alt.alts.push_back(std::move(branch));
                    if (i_ >= g_.size()) return std::unexpected(std::string("unclosed alternate group; missing '}'"));
                    // The separator is consumed here: "," starts the next branch and "}" ends the
                    // group.
                    if (g_[i_++] == '}') break;
                }
                out.push_back(std::move(alt));
            } else if (path() && c == '}') {
                // Only reached at top level, since inside a branch the earlier check returns
                // first.
                return {};  // unopened: reported by run()
            } else {
                // Everything else, "{" and "}" in Gitignore included, is one literal character.
                std::size_t start = i_;
                take_char();
                push_literal(out, g_.substr(start, i_ - start));
            }
        }
        return {};
    }

    // A run of stars: "**" bordered by "/" (or the ends) spans directories.
    // git looks only at the neighbouring bytes, so an escaped "/" borders it
    // too; "**" before an escaped "/" spans directories without the
    // empty-prefix shortcut of "**/".
    void star(std::vector<Token>& out) {
        std::size_t begin = i_;
        while (i_ < g_.size() && g_[i_] == '*') ++i_;
        // A single "*" is always Star and never spans directories.
        if (i_ - begin == 1) {
            out.push_back({Token::Kind::Star, {}, {}});
            return;
        }
        bool after_slash = begin == 0 || (g_[begin - 1] == '/' && (!path() || !escaped_at(begin - 1))) ||
                           (!path() && begin == first_wildcard_);
        bool before_slash = i_ == g_.size() || g_[i_] == '/';
        bool before_escaped_slash = !path() && g_.substr(i_).starts_with("\\/");
        // A run of two or more stars that is not a whole component is matched exactly like one
        // "*".
        if (!after_slash || !(before_slash || before_escaped_slash)) {
            out.push_back({Token::Kind::Star, {}, {}});
        } else if (before_slash && i_ < g_.size()) {
            ++i_;  // the "/" belongs to the token
            out.push_back({Token::Kind::AnyDirs, {}, {}});
        } else {
            out.push_back({Token::Kind::Rest, {}, {}});
        }
    }

    // A character is escaped when an odd number of backslashes runs right before it: one backslash
    // escapes the "/" in "\/", while the two in "\\/" escape each other and leave it plain.
    bool escaped_at(std::size_t pos) const {
        std::size_t backslashes = 0;
        while (pos > 0 && g_[pos - 1] == '\\') { --pos; ++backslashes; }
        return backslashes % 2 == 1;
    }

    std::expected<std::string, std::string> char_class() {
        ++i_;  // "["
        bool negated = false;
        // A "!" or "^" right after "[" negates the class.
        if (i_ < g_.size() && (g_[i_] == '!' || g_[i_] == '^')) { negated = true; ++i_; }
        std::vector<Range> ranges;
        // While first is set a "]" counts as a member, so "[]a]" holds "]" and "a", and "[!]]"
        // matches any character but "]" and "/".
        bool first = true;
        for (;;) {
            if (i_ >= g_.size()) return std::unexpected(std::string("unclosed character class; missing ']'"));
            char c = g_[i_];
            if (c == ']' && !first) { ++i_; break; }
            first = false;
            // Names in brackets such as "[:digit:]" are read only in Gitignore; in Path this "["
            // is an ordinary member.
            if (!path() && c == '[' && i_ + 1 < g_.size() && g_[i_ + 1] == ':') {
                auto posix = posix_class();
                if (!posix) return std::unexpected(posix.error());
                if (!posix->empty()) { ranges.insert(ranges.end(), posix->begin(), posix->end()); continue; }
                // Not a [:name:] form: "[" is an ordinary member.
            }
            auto lo = class_member();
            if (!lo) return std::unexpected(lo.error());
            // A "-" makes a range only when something other than "]" follows it, so in "[a-]" the
            // "-" is a member of its own.
            if (i_ + 1 < g_.size() && g_[i_] == '-' && g_[i_ + 1] != ']') {
                ++i_;
                auto hi = class_member();
                if (!hi) return std::unexpected(hi.error());
                // With an inverted range such as "[c-a]", Path reports an error and Gitignore
                // keeps only the first character, "c".
                if (*hi < *lo) {
                    if (path()) return std::unexpected(fmt::format("invalid range; '{}' > '{}'", utf8(*lo), utf8(*hi)));
                    ranges.emplace_back(*lo, *lo);  // git: only its first character is a member
                    continue;
                }
                ranges.emplace_back(*lo, *hi);
            } else {
                ranges.emplace_back(*lo, *lo);
            }
        }
        return class_regex(ranges, negated);
    }

    std::expected<char32_t, std::string> class_member() {
        // Inside a class a backslash makes the next character a member whatever it is, so "[\]]"
        // holds "]"; a backslash at the very end leaves the class unclosed.
        if (g_[i_] == '\\') {
            ++i_;
            if (i_ >= g_.size()) return std::unexpected(std::string("unclosed character class; missing ']'"));
        }
        return take_char();
    }

    // "[:name:]" inside a class. Returns the ranges, or an empty list when
    // the text is not of that form (then "[" is taken as a member).
    std::expected<std::vector<Range>, std::string> posix_class() {
        // The form is taken only when ":]" exists and no "]" comes before it; in "[[:a]b:]]" a "]"
        // comes first, so "[" is a plain member. A well-formed but unknown name is an error, not a
        // member.
        std::size_t close = g_.find(":]", i_ + 2);
        std::size_t bracket = g_.find(']', i_ + 2);
        if (close == std::string_view::npos || bracket < close) return std::vector<Range>{};
        std::string_view name = g_.substr(i_ + 2, close - i_ - 2);
        std::vector<Range> r;
        if (name == "alnum") r = {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};
        else if (name == "alpha") r = {{'A', 'Z'}, {'a', 'z'}};
        else if (name == "blank") r = {{' ', ' '}, {'\t', '\t'}};
        else if (name == "cntrl") r = {{0, 0x1F}, {0x7F, 0x7F}};
        else if (name == "digit") r = {{'0', '9'}};
        else if (name == "graph") r = {{0x21, 0x7E}};
        else if (name == "lower") r = {{'a', 'z'}};
        else if (name == "print") r = {{0x20, 0x7E}};
        else if (name == "punct") r = {{0x21, 0x2F}, {0x3A, 0x40}, {0x5B, 0x60}, {0x7B, 0x7E}};
        else if (name == "space") r = {{'\t', '\n'}, {'\r', '\r'}, {' ', ' '}};  // git's: no \v, no \f
        else if (name == "upper") r = {{'A', 'Z'}};
        else if (name == "xdigit") r = {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};
        else return std::unexpected(fmt::format("invalid character class name '{}'", name));
        // On success the cursor moves past the closing ":]".
        i_ = close + 2;
        return r;
    }

    static std::string utf8(char32_t c) {
        std::string s;
        unicode::append_utf8(s, c);
        return s;
    }

    std::string class_regex(const std::vector<Range>& ranges, bool negated) const {
        // Each bound is written as an RE2 code-point escape such as "\x{2e}", so no member can be
        // read as regex syntax.
        auto hex = [](char32_t c) { return fmt::format("\\x{{{:x}}}", static_cast<std::uint32_t>(c)); };
        std::string body;
        for (auto [lo, hi] : ranges) {
            // "/" is never a member: split it out of positive ranges.
            if (!negated && lo <= U'/' && U'/' <= hi) {
                // Example: the range from " " to "0" (0x20 to 0x30) becomes "\x{20}-\x{2e}\x{30}",
                // the same range without "/".
                if (lo < U'/') body += lo == U'/' - 1 ? hex(lo) : hex(lo) + "-" + hex(U'/' - 1);
                if (hi > U'/') body += hi == U'/' + 1 ? hex(hi) : hex(U'/' + 1) + "-" + hex(hi);
                continue;
            }
            body += lo == hi ? hex(lo) : hex(lo) + "-" + hex(hi);
        }
        // A negated class also lists "/", so it never matches one either.
        if (negated) return "[^" + body + hex(U'/') + "]";
        // A class whose only member was "/" has nothing left, so it becomes a class that no
        // character of the dialect's range can match.
        if (body.empty()) return path() ? "[^\\x00-\\x{10ffff}]" : "[^\\x00-\\x{ff}]";
        return "[" + body + "]";
    }
};

// Keeps ASCII letters and digits as they are, and in Path also the bytes from 0x80 up, so UTF-8
// sequences reach RE2 whole. Every other byte becomes "\x{hh}", so "." is written "\x{2e}" and
// matches only itself.
void append_literal_regex(std::string& out, std::string_view bytes, Syntax syntax) {
    constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char c : bytes) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                     (syntax == Syntax::Path && c >= 0x80);
        if (plain) {
            out += static_cast<char>(c);
            continue;
        }
        // Written by hand: ignore files can hold millions of these.
        const char escaped[] = {'\\', 'x', '{', kHex[c >> 4], kHex[c & 0xF], '}'};
        out.append(escaped, sizeof escaped);
    }
}

// Writes each token's regex piece in order; Alternatives recurse into their branches, which can
// hold any token kind except another group.
void append_regex(std::string& out, const std::vector<Token>& tokens, Syntax syntax) {
    for (const auto& t : tokens) {
        switch (t.kind) {
        case Token::Kind::Literal: append_literal_regex(out, t.text, syntax); break;
        // Star and Question stop at "/", so they stay inside one path component.
        case Token::Kind::Star: out += "[^/]*"; break;
        case Token::Kind::Question: out += "[^/]"; break;
        case Token::Kind::Class: out += t.text; break;
        case Token::Kind::AnyDirs: out += "(?:.*/)?"; break;
        case Token::Kind::Rest: out += ".*"; break;
        case Token::Kind::Alternatives: {
            out += "(?:";
            for (std::size_t i = 0; i < t.alts.size(); ++i) {
                if (i) out += "|";
                append_regex(out, t.alts[i], syntax);
            }
            out += ")";
            break;
        }
        }
    }
}

}  // namespace

// In Path, "{" and "}" also count, since they open and close alternative groups there; an empty
// glob is not counted as plain.
bool is_plain(std::string_view glob, Syntax syntax) {
    return !glob.empty() && glob.find_first_of(syntax == Syntax::Path ? "*?[\\{}" : "*?[\\") == std::string_view::npos;
}

std::expected<Pattern, std::string> parse(std::string_view glob, Syntax syntax) {
    auto tokens = Parser(glob, syntax).run();
    if (!tokens) return std::unexpected(tokens.error());
    Pattern p;
    const auto& t = *tokens;
    using K = Token::Kind;
    // An empty glob has no tokens and gets the Literal shape with empty text, so it matches only
    // the empty path.
    if (t.empty()) {
        p.shape = Pattern::Shape::Literal;
    } else if (t.size() == 1 && t[0].kind == K::Literal) {
        p.shape = Pattern::Shape::Literal;
        p.literal = t[0].text;
    } else if (t.size() == 2 && t[0].kind == K::Star && t[1].kind == K::Literal) {
        p.shape = Pattern::Shape::Suffix;
        p.literal = t[1].text;
    } else if (t.size() == 2 && t[0].kind == K::Literal && t[1].kind == K::Star) {
        p.shape = Pattern::Shape::Prefix;
        p.literal = t[0].text;
    } else {
        // The regex joins the tokens' pieces in order, so each literal token
        // is matched as it stands.
        for (const auto& token : t)
            if (token.kind == K::Literal && token.text.size() > p.literal.size()) p.literal = token.text;
    }
    // The regex text is written for every shape, not only Regex, so a caller of parse has it
    // whatever the shape.
    append_regex(p.regex, t, syntax);
    return p;
}

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_regex(const std::string& regex,
                                                                           Syntax syntax) {
    RE2::Options options;
    options.set_log_errors(false);
    // dot_nl lets the ".*" of AnyDirs and Rest cross newline bytes in file names; logging is off
    // because the error text is returned instead.
    options.set_dot_nl(true);
    // Latin-1 makes every byte one character in Gitignore, so "?" and classes match single bytes
    // there; with UTF-8 they match one scalar in Path.
    options.set_encoding(syntax == Syntax::Gitignore ? RE2::Options::EncodingLatin1
                                                     : RE2::Options::EncodingUTF8);
    auto re = std::make_shared<const re2::RE2>(regex, options);
    if (!re->ok()) return std::unexpected(re->error());
    return re;
}

// Suffix requires no "/" before the suffix: "*.txt" matches "b.txt" but not "a/b.txt". Prefix
// likewise requires no "/" after the prefix.
bool matches_shape(Pattern::Shape shape, std::string_view lit, std::string_view path) {
    switch (shape) {
    case Pattern::Shape::Literal: return path == lit;
    case Pattern::Shape::Suffix:
        return path.size() >= lit.size() && path.ends_with(lit) &&
               path.substr(0, path.size() - lit.size()).find('/') == std::string_view::npos;
    case Pattern::Shape::Prefix:
        return path.starts_with(lit) && path.substr(lit.size()).find('/') == std::string_view::npos;
    // The Regex shape has nothing to compare here and always yields false; only the compiled regex
    // can match it.
    case Pattern::Shape::Regex: break;
    }
    return false;
}

// regex_ stays null for the literal shapes, and matches relies on that null to choose the byte
// comparison.
std::expected<Glob, std::string> Glob::compile(std::string_view glob, Syntax syntax) {
    auto pattern = parse(glob, syntax);
    if (!pattern) return std::unexpected(pattern.error());
    Glob g;
    g.text_ = std::string(glob);
    g.pattern_ = std::move(*pattern);
    // A literal shape in the Path dialect still needs the regex when "?"-like
    // character semantics could matter; shapes hold only literal text, so
    // byte comparison is exact for both dialects.
    if (g.pattern_.shape == Pattern::Shape::Regex) {
        auto re = compile_regex(g.pattern_.regex, syntax);
        if (!re) return std::unexpected(re.error());
        g.regex_ = std::move(*re);
    }
    return g;
}

bool Glob::matches(std::string_view path) const {
    if (!regex_) return matches_shape(pattern_, path);
    // FullMatch anchors both ends, so the generated regex needs no anchors of its own.
    return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), *regex_);
}

// The first glob that matches ends the search; a set with no globs returns false.
bool GlobSet::matches(std::string_view path) const {
    for (const auto& g : globs_)
        if (g.matches(path)) return true;
    return false;
}

}  // namespace kestrune::glob
