// The grammar model, its preparation for parsing, and parse results.
#include "platform/argparse.hpp"
#include "platform/unicode.hpp"

#include <algorithm>

#include "platform/argparse_detail.hpp"

namespace kestrune::argparse {

// Builds a value-taking option with no short name; its action stays Arg's default, unlike flag,
// which sets Flag and leaves value_name empty.
Arg option(std::string id, std::string long_name, std::string value_name, std::string help) {
    Arg a;
    a.id = std::move(id);
    a.long_name = std::move(long_name);
    a.value_name = std::move(value_name);
    a.help = std::move(help);
    return a;
}

Arg flag(std::string id, std::string long_name, std::string help) {
    Arg a;
    a.id = std::move(id);
    a.long_name = std::move(long_name);
    a.help = std::move(help);
    a.action = ArgAction::Flag;
    return a;
}

// Has no long or short name, so find_long and find_short skip it, and positionals_of lists it in
// declaration order.
Arg positional(std::string id, std::string value_name, std::string help) {
    Arg a;
    a.id = std::move(id);
    a.value_name = std::move(value_name);
    a.help = std::move(help);
    a.positional = true;
    return a;
}

// Linear search where the first match wins. After prepared(), the built-in help subcommand sits
// last, so a grammar's own subcommand named "help" is found before it.
const Command* Command::find_subcommand(std::string_view word) const {
    for (const Command& c : subcommands)
        if (c.name == word) return &c;
    return nullptr;
}

Command* Command::find_subcommand(std::string_view word) {
    for (Command& c : subcommands)
        if (c.name == word) return &c;
    return nullptr;
}

// prepare_level uses this to see whether a command already has an argument with an inherited
// global's id.
const Arg* Command::find_arg(std::string_view id) const {
    for (const Arg& a : args)
        if (a.id == id) return &a;
    return nullptr;
}

namespace {

Arg help_flag() {
    Arg a = flag("help", "help", "Print help");
    a.short_name = 'h';
    a.action = ArgAction::Help;
    return a;
}

// Added only at the root, and only when the grammar has a version string.
Arg version_flag() {
    Arg a = flag("version", "version", "Print version");
    a.short_name = 'V';
    a.action = ArgAction::Version;
    return a;
}

// The positional is repeatable, so "help a b" collects both words.
Command help_subcommand() {
    Command help("help", "Print this message or the help of the given subcommand(s)");
    help.is_help_command = true;
    Arg names = positional("subcommand", "COMMAND", "Print help for the subcommand(s)");
    names.repeatable = true;
    help.args.push_back(std::move(names));
    return help;
}

// Resulting argument order: the command's own arguments, then the surviving inherited globals,
// then -h/--help, then -V/--version at the root. Example: root has global "verbose" and subcommand
// "run" has its own "verbose". Run keeps its own and is not given the root's. Run's subcommands
// inherit "verbose" only if run's version is itself marked global.
void prepare_level(Command& cmd, const std::vector<Arg>& inherited_globals, bool is_root) {
    // Globals from above go after the command's own arguments, except where the
    // command has an argument of that id: that one takes the global's place.
    std::vector<Arg> globals_here;
    globals_here.reserve(inherited_globals.size() + cmd.args.size());
    // The extra two slots are for the help and version flags pushed below.
    cmd.args.reserve(cmd.args.size() + inherited_globals.size() + 2);
    for (const Arg& g : inherited_globals) {
        if (!cmd.find_arg(g.id)) {
            cmd.args.push_back(g);
            globals_here.push_back(g);
        }
    }
    // Because cmd.args now also holds the inherited globals just appended, the none_of check stops
    // them from being listed twice.
    for (const Arg& a : cmd.args)
        if (a.global && std::none_of(globals_here.begin(), globals_here.end(),
                                     [&](const Arg& g) { return g.id == a.id; }))
            globals_here.push_back(a);
    cmd.args.push_back(help_flag());
    if (is_root && !cmd.version.empty()) cmd.args.push_back(version_flag());
    for (Command& sub : cmd.subcommands) prepare_level(sub, globals_here, false);
    // Appended after the recursion, so the help subcommand itself is never prepared and gets
    // neither -h nor any globals.
    if (!cmd.subcommands.empty()) cmd.subcommands.push_back(help_subcommand());
}

}  // namespace

// The is_prepared guard makes a second call return the grammar unchanged, so help flags and help
// subcommands are never added twice.
Command prepared(Command grammar) {
    if (grammar.is_prepared) return grammar;  // moved out, or the caller's copy
    prepare_level(grammar, {}, true);
    grammar.is_prepared = true;
    return grammar;
}

// --- Matches ---

bool Matches::contains(std::string_view id) const {
    // An entry whose value list is empty counts as absent.
    auto it = args_.find(id);
    return it != args_.end() && !it->second.values.empty();
}

// Unlike contains, values that came from a default do not count.
bool Matches::given(std::string_view id) const {
    auto it = args_.find(id);
    return it != args_.end() && !it->second.from_default && !it->second.values.empty();
}

// The last value wins. For example, "--x a --x b" gives "b".
std::optional<std::string> Matches::get_one(std::string_view id) const {
    auto it = args_.find(id);
    if (it == args_.end() || it->second.values.empty()) return std::nullopt;
    return it->second.values.back();
}

// Returns all stored values in order, including defaults. The result is empty when the id is
// absent.
std::vector<std::string> Matches::get_many(std::string_view id) const {
    auto it = args_.find(id);
    if (it == args_.end()) return {};
    return it->second.values;
}

bool Matches::get_flag(std::string_view id) const { return contains(id); }

// Returns nullopt both when the argument is absent and when its text is not a number. The parse
// error text is dropped.
std::optional<std::int64_t> Matches::get_signed(std::string_view id) const {
    auto text = get_one(id);
    if (!text) return std::nullopt;
    auto n = detail::parse_signed(*text);
    if (!n) return std::nullopt;
    return *n;
}

std::optional<std::uint64_t> Matches::get_unsigned(std::string_view id) const {
    auto text = get_one(id);
    if (!text) return std::nullopt;
    auto n = detail::parse_unsigned(*text);
    if (!n) return std::nullopt;
    return *n;
}

// Takes the last value but erases the whole entry, so contains and get_many see nothing
// afterwards.
std::optional<std::string> Matches::remove_one(std::string_view id) {
    auto it = args_.find(id);
    if (it == args_.end() || it->second.values.empty()) return std::nullopt;
    std::string value = std::move(it->second.values.back());
    args_.erase(it);
    return value;
}

// Replaces any earlier subcommand matches with a fresh, empty set. The returned reference stays
// valid while this Matches keeps subcommand_.
Matches& Matches::set_subcommand(std::string name) {
    subcommand_name_ = std::move(name);
    subcommand_ = std::make_shared<Matches>();
    return *subcommand_;
}

// --- Reader errors ---

ParseError missing_subcommand_error() {
    return {ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided", {}, true, {}};
}

ParseError unknown_subcommand_error(std::string_view name) {
    return {ErrorKind::InvalidSubcommand, "the subcommand '" + std::string(name) + "' wasn't recognized", {}, true, {}};
}

ParseError missing_argument_error(std::string_view id) {
    return {ErrorKind::MissingRequired, "the following required argument was not provided: " + std::string(id), {},
            true, {}};
}

ParseResult<std::string> required_text(const Matches& matches, std::string_view id) {
    auto value = matches.get_one(id);
    if (!value) return std::unexpected(missing_argument_error(id));
    return *value;
}

ParseResult<Chosen> chosen_subcommand(const Matches& matches) {
    const std::string* name = matches.subcommand_name();
    if (!name) return std::unexpected(missing_subcommand_error());
    return Chosen{*name, matches.subcommand_matches()};
}

std::vector<PossibleValue> plain_values(std::initializer_list<const char*> names) {
    std::vector<PossibleValue> out;
    for (const char* n : names) out.push_back(PossibleValue{n, {}, false});
    return out;
}

// Takes the part after the last '/'. For example, "/usr/bin/kst" gives "kst". An empty path, or
// one ending in '/', falls back to the grammar's name.
std::string program_name(const std::string& program_path, const Command& grammar) {
    auto slash = program_path.find_last_of('/');
    std::string name = slash == std::string::npos ? program_path : program_path.substr(slash + 1);
    // Every page that shows the name goes to a terminal: help, usage, errors.
    return name.empty() ? grammar.name : unicode::escape_controls(name);
}

// --- detail ---

namespace detail {

namespace {
const char* const kInvalidDigit = "invalid digit found in string";
const char* const kEmpty = "cannot parse integer from empty string";
}  // namespace

// Accepts an optional single sign followed by ASCII digits only, with no spaces. A lone "+" or "-"
// is an invalid digit.
std::expected<std::int64_t, std::string> parse_signed(std::string_view text) {
    if (text.empty()) return std::unexpected(kEmpty);
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
        if (text.size() == 1) return std::unexpected(kInvalidDigit);
    }
    // Accumulate as a negative number so INT64_MIN fits.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::unexpected(kInvalidDigit);
        int digit = c - '0';
        // This is equivalent to checking value*10 - digit < INT64_MIN without overflowing. Integer
        // division truncates toward zero, which rounds this negative quotient up.
        if (value < (INT64_MIN + digit) / 10)
            return std::unexpected(negative ? "number too small to fit in target type"
                                            : "number too large to fit in target type");
        value = value * 10 - digit;
    }
    if (negative) return value;
    // "9223372036854775808" accumulates to INT64_MIN but cannot be negated, whereas
    // "-9223372036854775808" returns above.
    if (value == INT64_MIN) return std::unexpected("number too large to fit in target type");
    return -value;
}

// A leading '-' is not a sign here, so "-0" fails as an invalid digit.
std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text) {
    if (text.empty()) return std::unexpected(kEmpty);
    std::size_t i = 0;
    if (text[0] == '+') {
        i = 1;
        if (text.size() == 1) return std::unexpected(kInvalidDigit);
    }
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return std::unexpected(kInvalidDigit);
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // This checks whether value*10 + digit would exceed UINT64_MAX. For example,
        // "18446744073709551615" parses, while "18446744073709551616" is rejected.
        if (value > (UINT64_MAX - digit) / 10) return std::unexpected("number too large to fit in target type");
        value = value * 10 + digit;
    }
    return value;
}

// A lone "-" does not count as an option, so it is taken as a value.
bool looks_like_option(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// NegativeNumber accepts "-5" but rejects "-5.0" and "--". SingleHyphen accepts "-x" but rejects
// "--x". Words not starting with '-' are always values.
bool takes_as_value(const Arg& arg, std::string_view word) {
    if (!looks_like_option(word)) return true;
    switch (arg.hyphen_value) {
    case HyphenValue::None:
        return false;
    case HyphenValue::NegativeNumber:
        return std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
    case HyphenValue::SingleHyphen:
        return word[1] != '-';
    }
    return false;
}

// The first match in cmd.args order wins. After preparation, a command's own arguments therefore
// come before inherited globals and the help flag.
const Arg* find_long(const Command& cmd, std::string_view name) {
    for (const Arg& a : cmd.args) {
        if (a.positional) continue;
        if (a.long_name == name) return &a;
        for (const std::string& alias : a.hidden_aliases)
            if (alias == name) return &a;
    }
    return nullptr;
}

// A short_name of 0 means none, so a '\0' lookup never matches.
const Arg* find_short(const Command& cmd, char c) {
    for (const Arg& a : cmd.args)
        if (!a.positional && a.short_name != 0 && a.short_name == c) return &a;
    return nullptr;
}

std::vector<const Arg*> positionals_of(const Command& cmd) {
    std::vector<const Arg*> out;
    for (const Arg& a : cmd.args)
        if (a.positional) out.push_back(&a);
    return out;
}

// For example, "kst" with path {"run", "x"} gives "kst run x".
std::string command_line(std::string_view bin, const std::vector<std::string>& path) {
    std::string line(bin);
    for (const std::string& word : path) line += " " + word;
    return line;
}

// Jaro similarity. Characters match within a window of max(len)/2 - 1, and each character of b is
// used at most once. Out-of-order pairs count half each. Tracing "page" against "tag": the window
// is 1, matching 'a' and 'g' with no transpositions, so the score is (2/4 + 2/3 + 2/2)/3 ≈ 0.72.
double jaro(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    std::size_t window = std::max(a.size(), b.size()) / 2;
    // For words of length 1, max/2 is 0, so the window stays 0 instead of wrapping below zero.
    window = window > 0 ? window - 1 : 0;
    std::vector<bool> a_hit(a.size()), b_hit(b.size());
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::size_t lo = i > window ? i - window : 0;
        std::size_t hi = std::min(b.size(), i + window + 1);
        for (std::size_t j = lo; j < hi; ++j) {
            if (b_hit[j] || a[i] != b[j]) continue;
            a_hit[i] = b_hit[j] = true;
            ++matches;
            break;
        }
    }
    if (matches == 0) return 0.0;
    std::size_t transpositions = 0, j = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_hit[i]) continue;
        while (!b_hit[j]) ++j;
        if (a[i] != b[j]) ++transpositions;
        ++j;
    }
    double m = static_cast<double>(matches);
    return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

std::string closest(std::string_view word, const std::vector<std::string>& candidates) {
    std::string best;
    // Names worth suggesting score 0.9 and up; far-off ones ("page" and
    // "tag") still reach 0.7. Case does not make a name another one.
    double best_score = 0.8;
    const std::string folded = unicode::ascii_lower(word);
    for (const std::string& c : candidates) {
        double score = jaro(folded, unicode::ascii_lower(c));
        if (score > best_score) {
            best_score = score;
            // The candidate is returned in its own case, not folded.
            best = c;
        }
    }
    return best;
}

}  // namespace detail

}  // namespace kestrune::argparse
