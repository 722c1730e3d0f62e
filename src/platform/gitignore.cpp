/*
 * Turns ignore-file lines into compact Rule records and answers which line, if any, decides a
 * path. Each rule's literal text is appended to one shared string, and a rule of Regex shape also
 * gets an entry in regexes_, compiled on first use. Plain unanchored names, single-dot extensions
 * and anchored literal paths go into hash-sorted indexes; every other rule goes into others_.
 * match looks up each index by hash and scans others_ from the end, keeping the highest rule
 * number that matches, so the last matching line wins. from_text adds lines unsorted and sorts
 * once at the end, while add_line inserts each entry at its sorted place.
 */
#include "platform/gitignore.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <functional>

namespace kestrune::gitignore {

namespace {

// git's rule: trailing spaces go unless the last one is escaped.
std::string_view trim_trailing_spaces(std::string_view line) {
    // The line ends at the first space of the final run of unescaped spaces. For "foo\" followed
    // by two spaces, the backslash skips the first space and the second sets last_space to 5,
    // giving "foo\" plus one space.
    std::size_t end = line.size();
    std::size_t last_space = std::string_view::npos;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ') {
            if (last_space == std::string_view::npos) last_space = i;
        } else if (c == '\\') {
            ++i;
            // A lone backslash at the very end escapes nothing, so the line is kept whole.
            if (i >= line.size()) return line;
            last_space = std::string_view::npos;
        } else {
            last_space = std::string_view::npos;
        }
    }
    if (last_space != std::string_view::npos) end = last_space;
    return line.substr(0, end);
}

std::size_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

Rules::LazyRegex& Rules::LazyRegex::operator=(LazyRegex&& other) noexcept {
    // Takes other's pointer and deletes the one this object held before.
    if (this != &other) delete held_.exchange(other.held_.exchange(nullptr));
    return *this;
}

Rules::LazyRegex::~LazyRegex() { delete held_.load(); }

std::expected<void, std::string> Rules::LazyRegex::compile(const std::string& regex) {
    auto re = glob::compile_regex(regex, glob::Syntax::Gitignore);
    if (!re) return std::unexpected(re.error());
    // Replaces any regex already held, so a later get returns this one.
    delete held_.exchange(new std::shared_ptr<const re2::RE2>(std::move(*re)));
    return {};
}

const re2::RE2* Rules::LazyRegex::get(const std::string& regex) const {
    // Acquire pairs with the acq_rel exchange below, so a regex published by another thread is
    // seen fully built.
    if (auto* held = held_.load(std::memory_order_acquire)) return held->get();
    auto re = glob::compile_regex(regex, glob::Syntax::Gitignore);
    // A glob that fails to compile is stored as a null pointer, so it is compiled only once and
    // every later get returns null.
    auto* made = new std::shared_ptr<const re2::RE2>(re ? std::move(*re) : nullptr);
    std::shared_ptr<const re2::RE2>* expected = nullptr;
    // When the exchange fails, `expected` is loaded with the winning thread's pointer, which is
    // then used.
    if (held_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made->get();
    delete made;  // another thread was first
    return expected->get();
}

Rules Rules::from_text(std::string_view text) {
    Rules rules;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    rules.rules_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    rules.literals_.reserve(text.size());
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        (void)rules.add(line, true);
    }
    // Pairs sort by hash and then by rule number, which is the order best_in's binary search and
    // backward walk rely on.
    for (Index* index : {&rules.names_, &rules.extensions_, &rules.paths_}) std::sort(index->begin(), index->end());
    return rules;
}

std::expected<void, std::string> Rules::add_line(std::string_view line) { return add(line, false); }

std::expected<void, std::string> Rules::add(std::string_view line, bool batch) {
    // Comments are dropped before trimming. "\#" does not start with "#", so it stays a pattern.
    if (line.empty() || line.front() == '#') return {};
    line = trim_trailing_spaces(line);
    if (line.empty()) return {};
    Rule rule;
    if (line.front() == '!') {
        rule.negated = true;
        line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
        rule.dir_only = true;
        line.remove_suffix(1);
    }
    // Anchoring is decided before the leading "/" is stripped, so "/foo" stays anchored. The
    // trailing "/" is already gone, so "foo/" is not anchored.
    rule.anchored = line.find('/') != std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    // "**/name" matches the name at any depth, just as "name" does: keep it
    // unanchored so it takes the fast lookups.
    while (line.starts_with("**/") && line.find('/', 3) == std::string_view::npos && !line.substr(3).starts_with("**")) {
        line.remove_prefix(3);
        rule.anchored = false;
    }
    // A line that was only "/" or "!/" leaves nothing to match and is skipped.
    if (line.empty()) return {};

    using Shape = glob::Pattern::Shape;
    // Most lines of a large ignore file are plain names, taken unparsed.
    std::expected<glob::Pattern, std::string> pattern;
    std::string_view lit = line;
    rule.shape = Shape::Literal;
    if (!glob::is_plain(line, glob::Syntax::Gitignore)) {
        pattern = glob::parse(line, glob::Syntax::Gitignore);
        if (!pattern) return std::unexpected(pattern.error());
        lit = pattern->literal;
        rule.shape = pattern->shape;
    }
    if (rule.shape == Shape::Regex) {
        RegexRule regex{std::move(pattern->regex), {}};
        // In a batch, an invalid regex is not reported here: get later returns null and the rule
        // never matches. add_line compiles now so it can return the reason, and it adds no rule.
        if (!batch) {
            if (auto compiled = regex.compiled.compile(regex.text); !compiled) return compiled;
        }
        rule.regex = static_cast<std::uint32_t>(regexes_.size());
        regexes_.push_back(std::move(regex));
    }
    rule.literal_at = literals_.size();
    rule.literal_size = static_cast<std::uint32_t>(lit.size());
    literals_ += lit;
    const auto index = static_cast<std::uint32_t>(rules_.size());
    Index* keyed = nullptr;
    // match looks up extensions by the text from the name's last dot. A ".tar.gz" literal would
    // therefore never be found by that lookup, so it goes to others_.
    if (!rule.anchored && rule.shape == Shape::Literal) {
        keyed = &names_;
    } else if (!rule.anchored && rule.shape == Shape::Suffix && lit.size() > 1 && lit.front() == '.' &&
               lit.find('.', 1) == std::string::npos && lit.find('/') == std::string::npos) {
        keyed = &extensions_;
    } else if (rule.anchored && rule.shape == Shape::Literal) {
        keyed = &paths_;
    }
    if (!keyed) {
        others_.push_back(index);
    } else if (batch) {
        keyed->emplace_back(hash_of(lit), index);
    } else {
        const std::pair<std::size_t, std::uint32_t> entry{hash_of(lit), index};
        // upper_bound places the new entry after any equal pair, so the sort order is kept.
        keyed->insert(std::upper_bound(keyed->begin(), keyed->end(), entry), entry);
    }
    rules_.push_back(rule);
    return {};
}

bool Rules::rule_matches(const Rule& rule, std::string_view path, std::string_view name) const {
    std::string_view target = rule.anchored ? path : name;
    if (rule.shape != glob::Pattern::Shape::Regex) return glob::matches_shape(rule.shape, literal(rule), target);
    // Most paths lack the glob's longest literal text, which every match
    // holds: far cheaper to look for than to run (or compile) the regex.
    if (target.find(literal(rule)) == std::string_view::npos) return false;
    const RegexRule& regex = regexes_[rule.regex];
    const re2::RE2* compiled = regex.compiled.get(regex.text);
    // A regex that does not compile matches nothing.
    return compiled && RE2::FullMatch(re2::StringPiece(target.data(), target.size()), *compiled);
}

void Rules::best_in(const Index& index, std::string_view key, bool is_dir, std::int64_t& best) const {
    if (index.empty()) return;
    const std::size_t hash = hash_of(key);
    // Searching with rule number 0 finds the first entry with this hash. The run up to `last`
    // holds every rule with that hash.
    auto first = std::lower_bound(index.begin(), index.end(), std::pair<std::size_t, std::uint32_t>{hash, 0});
    auto last = first;
    while (last != index.end() && last->first == hash) ++last;
    // The walk runs from the highest rule number down. Once it reaches `best` or below, no later
    // line can be found here. Hash collisions are told apart by the text comparison.
    for (auto r = last; r != first;) {
        --r;
        if (static_cast<std::int64_t>(r->second) <= best) return;
        const Rule& rule = rules_[r->second];
        if (literal(rule) != key || (rule.dir_only && !is_dir)) continue;
        best = r->second;
        return;
    }
}

Verdict Rules::match(std::string_view path, bool is_dir) const {
    if (rules_.empty()) return Verdict::None;
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::int64_t best = -1;
    best_in(names_, name, is_dir, best);
    best_in(paths_, path, is_dir, best);
    if (!extensions_.empty()) {
        std::size_t dot = name.rfind('.');
        if (dot != std::string_view::npos) best_in(extensions_, name.substr(dot), is_dir, best);
    }
    for (auto r = others_.rbegin(); r != others_.rend(); ++r) {
        // others_ is in line order, so every remaining entry is at or below best.
        if (static_cast<std::int64_t>(*r) <= best) break;
        const Rule& rule = rules_[*r];
        if (rule.dir_only && !is_dir) continue;
        if (rule_matches(rule, path, name)) {
            best = *r;
            break;
        }
    }
    if (best < 0) return Verdict::None;
    // The deciding line re-includes when it was negated with "!".
    return rules_[static_cast<std::size_t>(best)].negated ? Verdict::Include : Verdict::Ignore;
}

}  // namespace kestrune::gitignore
