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

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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
    Verdict match(std::string_view path, bool is_dir) const;

    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

private:
    struct Rule {
        bool negated = false;
        bool dir_only = false;
        bool anchored = false;  // matched against the whole path, not the name
        glob::Pattern pattern;
        std::shared_ptr<const re2::RE2> regex;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Index = std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>>;

    bool rule_matches(const Rule& rule, std::string_view path, std::string_view name) const;
    void best_in(const Index& index, std::string_view key, bool is_dir, std::int64_t& best) const;

    std::vector<Rule> rules_;
    Index names_;       // unanchored literal names
    Index extensions_;  // unanchored "*.ext" (one dot), keyed by ".ext"
    Index paths_;       // anchored literal paths
    std::vector<std::uint32_t> others_;  // everything else, in line order
};

}  // namespace kestrune::gitignore
