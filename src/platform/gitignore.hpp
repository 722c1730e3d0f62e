// The rules of one ignore file (.gitignore, .ignore, .git/info/exclude) or of
// a list of override lines, with git's meaning of each line:
// - blank lines and lines starting with "#" are skipped ("\#" is a literal);
// - trailing spaces are dropped unless escaped with a backslash, and so is a
//   CR before the line feed;
// - "!" negates (re-includes); "\!" is a literal "!";
// - a trailing "/" restricts the line to directories;
// - a line with a "/" at its start or in its middle is anchored to the rules'
//   own directory; otherwise it matches a name at any depth;
// - the glob dialect is glob::Syntax::Gitignore.
// Within one set of rules the last matching line decides.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/glob.hpp"

namespace re2 {
class RE2;
}

namespace kestrune::gitignore {

enum class Verdict { None, Ignore, Include };

class Rules {
public:
    // Parses a whole ignore file. Lines whose glob is invalid never match, as
    // in git, and are skipped.
    static Rules from_text(std::string_view text);

    // Adds one line; fails with the glob's reason when it is invalid.
    std::expected<void, std::string> add_line(std::string_view line);

    // `path` is relative to the rules' directory, components joined by "/".
    // Safe to call from several threads at once.
    Verdict match(std::string_view path, bool is_dir) const;

    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

private:
    // A rule's regex, compiled when a path first gets past the rule's
    // cheaper tests: an ignore file may hold a great many of them, of which
    // a walk needs few. Any thread may be the first.
    class LazyRegex {
    public:
        LazyRegex() = default;
        LazyRegex(LazyRegex&& other) noexcept : held_(other.held_.exchange(nullptr)) {}
        LazyRegex& operator=(LazyRegex&& other) noexcept;
        ~LazyRegex();
        // Compiles `regex` now; fails with the reason when it does not.
        std::expected<void, std::string> compile(const std::string& regex);
        // The regex compiled from `regex` (on the first call); null when it
        // does not compile.
        const re2::RE2* get(const std::string& regex) const;

    private:
        mutable std::atomic<std::shared_ptr<const re2::RE2>*> held_{nullptr};
    };
    // One line, kept small: a large ignore file holds a great many. Its
    // literal text lies in literals_, and a regex, for the Regex shape only,
    // in regexes_.
    struct Rule {
        std::size_t literal_at = 0;
        std::uint32_t literal_size = 0;
        std::uint32_t regex = 0;  // index into regexes_ (Regex shape)
        glob::Pattern::Shape shape = glob::Pattern::Shape::Regex;
        bool negated = false;
        bool dir_only = false;
        bool anchored = false;  // matched against the whole path, not the name
    };
    struct RegexRule {
        std::string text;
        LazyRegex compiled;
    };
    // The rules keyed by their literal text, as (hash of the text, rule)
    // pairs in that order; the text itself is the rule's.
    using Index = std::vector<std::pair<std::size_t, std::uint32_t>>;

    // With `batch`, the indexes are left unsorted and regexes uncompiled,
    // for from_text to finish.
    std::expected<void, std::string> add(std::string_view line, bool batch);
    bool rule_matches(const Rule& rule, std::string_view path, std::string_view name) const;
    void best_in(const Index& index, std::string_view key, bool is_dir, std::int64_t& best) const;

    std::string_view literal(const Rule& rule) const { return {literals_.data() + rule.literal_at, rule.literal_size}; }

    std::vector<Rule> rules_;
    std::string literals_;  // the rules' literal texts, back to back
    std::vector<RegexRule> regexes_;
    Index names_;       // unanchored literal names
    Index extensions_;  // unanchored "*.ext" (one dot), keyed by ".ext"
    Index paths_;       // anchored literal paths
    std::vector<std::uint32_t> others_;  // everything else, in line order
};

}  // namespace kestrune::gitignore
