/*
 * Builds the kestrune command-line grammar from the CliCommand variant and turns a finished parse
 * back into a command record to run. Each variant type supplies its word, about line, grammar
 * builder and reader, and fold expressions over the types add grammars to the root, look one up by
 * word and read matches into the matching type. Cli::command_for reads the leading root options
 * itself, so that when the first command word is plain only that command's grammar is built. After
 * the parser runs, global_options_from_matches and cli_command_from_matches read its matches, and
 * run_command hands the record to its module's run overload.
 */
#include "cli.hpp"

#include <algorithm>
#include <utility>

namespace kestrune {

using argparse::Command;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::PossibleValue;

namespace {

// The root help's closing list, its meanings at column 11 (codes padded to 7).
argparse::HelpList exit_codes_help() {
    // The second field is the width the codes are padded to. The pairs print in this order under
    // the heading.
    return {"Exit codes",
            7,
            {
                {"0", "success"},
                {"1", "any other failure, such as an error answer not listed here or a file that cannot be written; "
                      "`config import` when some of its creations failed"},
                {"2", "usage error: wrong arguments, settings or input"},
                {"3", "not signed in, or the credentials were refused (401)"},
                {"4", "forbidden (403)"},
                {"5", "not found (404)"},
                {"6", "conflict (409)"},
                {"7", "network failure, time-out or server error (5xx)"},
                {"10", "`evaluate --exit-code` and `edge evaluate --exit-code`: the flag is false"},
                {"128+N", "ended by signal N (130 after Ctrl-C)"},
            }};
}

// Builds one command's grammar: a Command named by the record's word, filled in by the record's
// own grammar hook, then given its about line.
template <class C>
Command grammar_of() {
    Command cmd{std::string(C::word)};
    C::grammar(cmd);
    cmd.about = std::string(C::about);  // last, so it replaces any about text a family builder gave
    return cmd;
}

// Adds every command's full grammar to the root in variant order, which is also the order of the
// root help.
template <class... C>
void add_commands(Command& root, std::type_identity<std::variant<C...>>) {
    (root.subcommand(grammar_of<C>()), ...);
}

template <class... C>
std::optional<Command> grammar_of_word(std::string_view word, std::type_identity<std::variant<C...>>) {
    // The || fold stops at the first type whose word matches, so at most one grammar is built, and
    // an unknown word leaves found empty.
    std::optional<Command> found;
    ((word == C::word ? (found = grammar_of<C>(), true) : false) || ...);
    return found;
}

// Each command as the root's help lists it, by its word and about line
// alone: none is hidden, so none of the grammars needs building.
template <class... C>
void add_command_stubs(Command& root, std::type_identity<std::variant<C...>>) {
    (root.subcommand(Command(std::string(C::word), std::string(C::about))), ...);
}

// What the root's options before the first command word say about the parse.
struct Lead {
    // Command means the first bare token is a known word. Help and Version mean that flag came
    // before any command word. Other covers everything else.
    enum class Kind { Command, Help, Version, Other } kind = Kind::Other;
    std::string_view word;  // Command: the word
};

// Reads the leading root options as the parser does, giving up (Other) at
// anything it is not sure of: the whole grammar then decides.
Lead read_lead(const Command& root, const std::vector<std::string>& args) {
    // Starts at index 1, so args[0] is never read as an option or a word.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view token = args[i];
        // A help or version flag that comes before any command word settles what the parse needs,
        // so it is returned at once.
        if (token == "-h" || token == "--help") return {Lead::Kind::Help, {}};
        if (token == "-V" || token == "--version") return {Lead::Kind::Version, {}};
        // The first bare token ends the scan. A known word gives Command, and any other word gives
        // Other, so the whole grammar is there to report it.
        if (!token.starts_with("-")) {
            for (std::string_view word : kCommandWords)
                if (token == word) return {Lead::Kind::Command, word};
            return {};
        }
        // Only long options are read here. "-x", "-abc", a lone "-" and "--" all give Other.
        if (token.size() <= 2 || !token.starts_with("--")) return {};
        std::string_view body = token.substr(2);
        // name is the part before '=' ("--team=ops" gives "team"), or the whole body when there is
        // no '='.
        std::size_t eq = body.find('=');
        std::string_view name = body.substr(0, eq);
        const argparse::Arg* arg = nullptr;
        // Long names and hidden aliases are both checked. If several options match, the last one
        // found is kept.
        for (const argparse::Arg& a : root.args) {
            if (a.long_name == name ||
                std::find(a.hidden_aliases.begin(), a.hidden_aliases.end(), name) != a.hidden_aliases.end())
                arg = &a;
        }
        // Unknown options, and options whose value may be left out, give Other, because it cannot
        // be told here whether the next token is their value.
        if (!arg || arg->value_optional) return {};
        // A flag takes no value. "--json=x" is left to the parser, and a plain flag moves the scan
        // on to the next token.
        if (arg->action == argparse::ArgAction::Flag) {
            if (eq != std::string_view::npos) return {};
            continue;
        }
        // Only options that set a single value are read. Any other action gives Other.
        if (arg->action != argparse::ArgAction::Set) return {};
        // With '=' the value sits in this token. Otherwise the next token is the value and is
        // skipped: "--team ops flags" skips "ops" and then finds the word "flags". A missing
        // value, or a next token starting with "-", gives Other.
        if (eq != std::string_view::npos) continue;
        if (i + 1 >= args.size() || args[i + 1].starts_with("-")) return {};
        ++i;
    }
    // Running out of tokens without a command word gives Other, so the whole grammar reports the
    // missing command.
    return {};
}

// Wraps one command's record in CliCommand, and passes the reader's error through unchanged.
template <class C>
ParseResult<CliCommand> read_as(const Matches& m) {
    auto record = C::read(m);
    if (!record) return std::unexpected(record.error());
    return CliCommand{std::move(*record)};
}

template <class... C>
ParseResult<CliCommand> read_word(std::string_view word, const Matches& m, std::type_identity<std::variant<C...>>) {
    // Reads with the first type whose word matches. A word that matches no type gives the parser's
    // unknown-subcommand error.
    std::optional<ParseResult<CliCommand>> read;
    ((word == C::word ? (read.emplace(read_as<C>(m)), true) : false) || ...);
    if (!read) return std::unexpected(argparse::unknown_subcommand_error(word));
    return std::move(*read);
}

}  // namespace

// Returns the static word of the record's type, a view of that constant.
std::string_view command_word(const CliCommand& command) {
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::word; }, command);
}

Command root_grammar() {
    Command root("kestrune");
    root.arg(option("profile", "profile", "PROFILE", "Profile from ~/.kestrune/config (env KESTRUNE_PROFILE)")
                 .make_global());
    root.arg(option("url", "url", "URL", "Backend API URL such as https://flags.example.com/api/v1 (env KESTRUNE_URL)")
                 .alias("base-url")
                 .make_global());
    root.arg(option("team", "team", "TEAM", "Team name or id (env KESTRUNE_TEAM)").alias("team-id").make_global());
    root.arg(option("environment", "env", "ENVIRONMENT", "Environment name or id (env KESTRUNE_ENVIRONMENT)")
                 .alias("environment-id")
                 .make_global());
    root.arg(option("output", "output", "OUTPUT", "Output format (env KESTRUNE_OUTPUT); table on a terminal, json otherwise")
                 .values({PossibleValue{"json", {}, false}, PossibleValue{"table", {}, false},
                          PossibleValue{"text", {}, false}})
                 .make_global());
    // Declared to conflict with --output, so the two cannot be given together.
    root.arg(flag("json", "json", "Same as --output json").conflicts("output").make_global());
    root.arg(option("token", "token", "TOKEN", "Bearer token; wins over profiles and sessions (env KESTRUNE_TOKEN)")
                 .make_global());
    // The upper bound is the largest uint64_t.
    root.arg(option("timeout", "timeout", "TIMEOUT",
                    "Request timeout in seconds (env KESTRUNE_TIMEOUT, default 30). Streamed exports use it as the "
                    "longest wait for data, not as a limit on the whole download")
                 .unsigned_range(UINT64_MAX)
                 .make_global());
    root.require_subcommand();
    root.version = std::string(kVersion);
    root.about = "Kestrune CLI for flag operations and CI automation";
    // The exit-code list is printed after the root help.
    root.closing_list = exit_codes_help();
    return root;
}

Command Cli::command() {
    Command root = root_grammar();
    add_commands(root, std::type_identity<CliCommand>{});
    return root;
}

Command Cli::command_for(const std::vector<std::string>& args) {
    Command root = root_grammar();
    // read_lead takes its words from kCommandWords, and that array comes from the same variant as
    // command_grammar, so a Command lead always finds its grammar.
    Lead lead = read_lead(root, args);
    switch (lead.kind) {
    case Lead::Kind::Command:
        if (auto chosen = command_grammar(lead.word)) root.subcommand(std::move(*chosen));
        return root;
    case Lead::Kind::Help:
        // Help needs only each command's word and about line, so bare entries are added instead of
        // full grammars.
        add_command_stubs(root, std::type_identity<CliCommand>{});
        return root;
    case Lead::Kind::Version:
        return root;
    case Lead::Kind::Other:
        break;
    }
    // Other falls through to the whole grammar, so the parser sees every command and judges
    // whatever read_lead would not.
    add_commands(root, std::type_identity<CliCommand>{});
    return root;
}

std::optional<Command> command_grammar(std::string_view word) {
    return grammar_of_word(word, std::type_identity<CliCommand>{});
}

// Options that were not given stay unset in the result.
GlobalOptions global_options_from_matches(const Matches& m) {
    GlobalOptions g;
    g.profile = m.get_one("profile");
    g.url = m.get_one("url");
    g.team = m.get_one("team");
    g.environment = m.get_one("environment");
    // Only the three listed values map to a format. Any other value leaves output unset.
    if (auto output = m.get_one("output")) {
        if (*output == "json") g.output = OutputFormat::Json;
        else if (*output == "table") g.output = OutputFormat::Table;
        else if (*output == "text") g.output = OutputFormat::Text;
    }
    // Checked after --output, so --json sets Json.
    if (m.get_flag("json")) g.output = OutputFormat::Json;
    g.token = m.get_one("token");
    g.timeout = m.get_unsigned("timeout");
    return g;
}

// Finds the subcommand the parser chose and reads that subcommand's own matches with the record of
// the same word. An error from chosen_subcommand is returned as it is.
ParseResult<CliCommand> cli_command_from_matches(const Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    return read_word(chosen->word, *chosen->matches, std::type_identity<CliCommand>{});
}

// Moves the record into the run overload declared for its type, and returns that result as run
// gives it.
Result<CommandOutcome> run_command(CommandContext& context, CliCommand command) {
    return std::visit([&](auto&& record) { return run(context, std::move(record)); }, std::move(command));
}

}  // namespace kestrune
