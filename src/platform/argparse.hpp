// A declarative command-line grammar: commands, options and positionals
// described as plain data, one parser that reads an argument list against
// them, and the help, usage and error texts generated from the same data.
//
// The model carries everything a completion generator needs too: every
// command and subcommand, every option with its hidden aliases, value lists
// and hidden flags. `prepared()` gives the grammar with the parser's own
// additions (-h/--help everywhere, -V/--version on the root, a `help`
// subcommand wherever there are subcommands, global options copied down).
//
// Semantics:
// - Long options only (`--name value` or `--name=value`), plus the built-in
//   short -h and -V. Names must be typed in full: no abbreviations.
// - A value that begins with "-" is taken for an option unless it is attached
//   with "=" (`--limit=-5`); a lone "-" is a value. "--" ends the options.
// - An option may be given once per command level unless it is repeatable.
// - Global options are accepted at every level; the value given at the
//   deepest level wins and is visible from every level's matches. A
//   subcommand argument with the same id as a global takes its place there.
// - Conflicts and required arguments are checked within one level.
// - Every argument must be valid UTF-8 except the values of Path arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::argparse {

// Help's width when nothing better is known (output that is not a terminal).
inline constexpr std::size_t kDefaultHelpWidth = 100;

struct PossibleValue {
    std::string name;
    std::string help;  // shown beside the name in help when not empty
    bool hidden = false;
};

enum class ValueType { Text, Path, Signed, Unsigned };

// Which following word that starts with "-" an option still takes as its
// value rather than reading it as another option.
enum class HyphenValue {
    None,            // none: "-5" is an option
    NegativeNumber,  // "-" and ASCII digits: "-5"
    SingleHyphen,    // any word starting with one "-" ("-1h", "-m"); "--x" stays an option
};

enum class ArgAction {
    Set,      // takes a value
    Flag,     // takes no value; reads as true when given
    Help,     // -h/--help
    Version,  // -V/--version
};

struct Arg {
    std::string id;
    std::string long_name;  // "team" for --team; empty for a positional
    char short_name = 0;    // only the built-in -h and -V have one
    std::vector<std::string> hidden_aliases;  // accepted long names, never shown
    std::string value_name;                   // "TEAM"; empty for a flag
    std::string help;
    ArgAction action = ArgAction::Set;
    bool positional = false;
    bool value_optional = false;  // `--sso [SLUG]`: bare gives the empty text
    HyphenValue hyphen_value = HyphenValue::None;
    bool required = false;
    bool repeatable = false;  // option: once per occurrence; positional: all remaining values
    bool global = false;
    bool hidden = false;
    std::optional<std::string> default_value;
    ValueType type = ValueType::Text;
    std::int64_t signed_min = INT64_MIN;
    std::int64_t signed_max = INT64_MAX;
    std::uint64_t unsigned_max = UINT64_MAX;
    std::vector<PossibleValue> possible_values;
    bool ignore_case = false;  // possible values compared with ASCII case folded
    std::vector<std::string> conflicts_with;  // ids of the same level

    // Small setters so grammar code reads as one expression per argument.
    Arg& alias(std::string long_alias) { hidden_aliases.push_back(std::move(long_alias)); return *this; }
    Arg& require() { required = true; return *this; }
    Arg& repeat() { repeatable = true; return *this; }
    Arg& make_global() { global = true; return *this; }
    Arg& hide() { hidden = true; return *this; }
    Arg& defaults_to(std::string value) { default_value = std::move(value); return *this; }
    Arg& values(std::vector<PossibleValue> list) { possible_values = std::move(list); return *this; }
    Arg& values_ignoring_case(std::vector<PossibleValue> list) {
        possible_values = std::move(list);
        ignore_case = true;
        return *this;
    }
    Arg& signed_range(std::int64_t min, std::int64_t max) {
        type = ValueType::Signed;
        signed_min = min;
        signed_max = max;
        return *this;
    }
    Arg& unsigned_range(std::uint64_t max) {
        type = ValueType::Unsigned;
        unsigned_max = max;
        return *this;
    }
    Arg& path() { type = ValueType::Path; return *this; }
    Arg& optional_value() { value_optional = true; return *this; }
    Arg& takes_hyphen_value(HyphenValue which) { hyphen_value = which; return *this; }
    Arg& conflicts(std::string other_id) { conflicts_with.push_back(std::move(other_id)); return *this; }
};

// `--long VALUE_NAME`: an option that takes one value.
Arg option(std::string id, std::string long_name, std::string value_name, std::string help = {});
// `--long`: a flag.
Arg flag(std::string id, std::string long_name, std::string help = {});
// `VALUE_NAME`: a positional, numbered by its place among the command's positionals.
Arg positional(std::string id, std::string value_name, std::string help = {});

// One entry of a closing list: a term and what it means.
struct HelpTerm {
    std::string term;
    std::string meaning;
};

// A list that closes the help after the options ("Exit codes:"), laid out as
// the option rows are: the meanings wrap to the help's width at one column.
struct HelpList {
    std::string heading;         // without the colon
    std::size_t term_width = 0;  // the terms' column is at least this wide
    std::vector<HelpTerm> terms;
};

// A part of the text that closes a help page. Lines are kept as written
// (commands to type stay whole however wide), except in prose: prose whose
// lines all fit the page is kept too, and is otherwise laid out again to the
// page at its first line's indentation, never breaking text in backquotes.
struct HelpText {
    std::string text;
    bool prose = false;
};

struct Command {
    std::string name;
    std::string about;
    std::string version;  // root only; enables -V/--version
    std::vector<Arg> args;
    std::vector<Command> subcommands;
    bool subcommand_required = false;
    bool help_when_bare = false;  // given with no argument at all, show help as the error
    bool hidden = false;
    bool is_help_command = false;  // the built-in `help` subcommand
    bool is_prepared = false;      // set by prepared() on the root
    HelpList closing_list;         // shown when it has terms, before after_help
    std::vector<HelpText> after_help;  // a closing section of the help, its parts one below the other

    Command() = default;
    explicit Command(std::string command_name, std::string about_text = {})
        : name(std::move(command_name)), about(std::move(about_text)) {}

    Command& arg(Arg a) { args.push_back(std::move(a)); return *this; }
    Command& subcommand(Command c) { subcommands.push_back(std::move(c)); return *this; }
    // A subcommand is required; bare, the command shows its help as the error.
    Command& require_subcommand() {
        subcommand_required = true;
        help_when_bare = true;
        return *this;
    }

    const Command* find_subcommand(std::string_view word) const;
    Command* find_subcommand(std::string_view word);
    const Arg* find_arg(std::string_view id) const;
};

// The grammar with the parser's own additions, as the parser and the help
// see it: help flags, the root's version flag, `help` subcommands and the
// global options copied into every subcommand that has no argument of that id.
Command prepared(Command grammar);

// The values of one argument at one level.
struct ArgValues {
    std::vector<std::string> values;  // as typed (bytes, for Path arguments)
    bool from_default = false;
};

// The parse result of one command level, and below it that of the chosen subcommand.
class Matches {
public:
    // True when the argument was given or has a default.
    bool contains(std::string_view id) const;
    // True when the argument was given on the command line (at this level, or
    // for a global option at any level).
    bool given(std::string_view id) const;
    std::optional<std::string> get_one(std::string_view id) const;
    std::vector<std::string> get_many(std::string_view id) const;
    bool get_flag(std::string_view id) const;
    std::optional<std::int64_t> get_signed(std::string_view id) const;
    std::optional<std::uint64_t> get_unsigned(std::string_view id) const;
    // Takes the value out, as a reader that consumes it does.
    std::optional<std::string> remove_one(std::string_view id);

    const std::string* subcommand_name() const { return subcommand_ ? &subcommand_name_ : nullptr; }
    const Matches* subcommand_matches() const { return subcommand_.get(); }
    Matches* subcommand_matches() { return subcommand_.get(); }

    // Building, for the parser (and tests).
    void set(const std::string& id, ArgValues values) { args_[id] = std::move(values); }
    void add_value(const std::string& id, std::string value) { args_[id].values.push_back(std::move(value)); }
    Matches& set_subcommand(std::string name);
    const std::map<std::string, ArgValues, std::less<>>& args() const { return args_; }

private:
    std::map<std::string, ArgValues, std::less<>> args_;
    std::string subcommand_name_;
    std::shared_ptr<Matches> subcommand_;
};

enum class ErrorKind {
    UnknownArgument,
    InvalidSubcommand,
    InvalidValue,
    ValueValidation,
    NoMoreValues,
    MissingValue,
    MissingRequired,
    MissingSubcommand,
    Conflict,
    RepeatedOption,
    InvalidUtf8,
};

// A usage error; its text is made with render_error.
struct ParseError {
    ErrorKind kind = ErrorKind::UnknownArgument;
    std::string message;           // after "error: "
    std::vector<std::string> tips;  // "a similar argument exists: '--team'"
    bool with_usage = true;
    std::vector<std::string> command_path;  // words below the root where it arose
};

template <class T>
using ParseResult = std::expected<T, ParseError>;

// The errors of readers that meet a parse result their grammar cannot give.
ParseError missing_subcommand_error();
ParseError unknown_subcommand_error(std::string_view name);
ParseError missing_argument_error(std::string_view id);

// The value of a required argument, or missing_argument_error for its id.
ParseResult<std::string> required_text(const Matches& matches, std::string_view id);

// Reads the required values of one subcommand in order and keeps the first
// that is missing, so a reader builds its record in one expression:
//   RequiredValues r(m);
//   return r.result(Get{r.text("id")});
// The grammar guarantees required values; the error is for hand-made matches.
class RequiredValues {
public:
    explicit RequiredValues(const Matches& matches) : matches_(matches) {}

    std::string text(std::string_view id) {
        auto value = required_text(matches_, id);
        if (!value) return keep(value.error(), std::string());
        return std::move(*value);
    }

    // A repeatable argument that needs at least one value.
    std::vector<std::string> list(std::string_view id) {
        auto values = matches_.get_many(id);
        if (values.empty()) return keep(missing_argument_error(id), std::move(values));
        return values;
    }

    // Keeps `error` unless an earlier one was kept; returns `placeholder`.
    template <class T>
    T keep(ParseError error, T placeholder) {
        if (!first_error_) first_error_ = std::move(error);
        return placeholder;
    }

    // The record built from the values, or the first missing one.
    template <class T>
    ParseResult<T> result(T record) const {
        if (first_error_) return std::unexpected(*first_error_);
        return record;
    }

private:
    const Matches& matches_;
    std::optional<ParseError> first_error_;
};

// The subcommand a reader goes on with: its word and its matches.
struct Chosen {
    std::string_view word;
    const Matches* matches = nullptr;
};
// The chosen subcommand, or missing_subcommand_error when there is none.
ParseResult<Chosen> chosen_subcommand(const Matches& matches);

// A value list of bare names, without help texts.
std::vector<PossibleValue> plain_values(std::initializer_list<const char*> names);

struct ParseOutcome {
    enum class Kind { Matched, Help, Version, Error };
    Kind kind = Kind::Error;
    Matches matches;   // Matched
    std::string text;  // Help and Version (for stdout) or Error (for stderr), ending in a newline
    int exit_code() const { return kind == Kind::Error ? 2 : 0; }
};

// The columns help is wrapped to: on standard output (--help, `help`) and on
// standard error (a bare command's usage error).
struct HelpWidths {
    std::size_t out = kDefaultHelpWidth;
    std::size_t err = kDefaultHelpWidth;
};

// Parses args (the program path first) against the grammar.
ParseOutcome parse(Command grammar, const std::vector<std::string>& args, HelpWidths widths = {});

// The program name shown in usage lines: the file name of the program path,
// its control characters escaped.
std::string program_name(const std::string& program_path, const Command& grammar);

// Texts for a grammar (prepared on the way when it is not yet). `path` names
// the subcommands below the root.
// Help is wrapped to `width` columns. Below the root, the global options stand
// under their own heading.
std::string render_help(const Command& root, const std::vector<std::string>& path, std::string_view bin_name,
                        std::size_t width = kDefaultHelpWidth);
std::string render_usage(const Command& root, const std::vector<std::string>& path, std::string_view bin_name);
// Control characters in an error (the words it quotes and its tips) are
// shown escaped; in a tip, tab and line feed too. `bin_name` is as
// program_name gives it.
std::string render_error(const Command& root, const ParseError& error, std::string_view bin_name);

// How an argument is shown in messages: "--team <TEAM>", "--sso [<SLUG>]", "<SHELL>".
std::string arg_display(const Arg& arg);

}  // namespace kestrune::argparse
