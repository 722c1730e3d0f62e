/*
 * Exercises the command-line parser against one small grammar that uses each of its features.
 * parse_words builds a fresh grammar, puts a program path before the given words and calls parse.
 * The resulting ParseOutcome carries a kind (matched, help, version or error), the text to print
 * and, when matched, a tree of Matches with one level per command. The table-driven test checks
 * the kind, a fragment of the text and the exit code. The other tests read values from the Matches
 * or call the rendering and preparation helpers directly.
 */
#include "platform/argparse.hpp"

#include <gtest/gtest.h>

namespace kestrune::argparse {
namespace {

// A small grammar with one of each feature.
Command grammar() {
    // The root carries a version, which the tests show is offered only at the root. Hidden things,
    // such as the team-id alias, are left out of help but still parsed.
    Command root("tool", "A tool");
    root.version = "1.0";
    // team-id is an alias, so --team a --team-id b counts as the same option given twice and is
    // rejected.
    root.arg(option("team", "team", "TEAM", "Team").alias("team-id").make_global());
    root.arg(option("output", "output", "OUTPUT").values({{"json", {}}, {"table", {}}}).make_global());
    // The conflict with output holds only within one command level: --json at the root with
    // --output after plain is accepted.
    root.arg(flag("json", "json").conflicts("output").make_global());
    // unsigned_range(10) accepts 0..=10. A value of 11 gives "11 is not in 0..=10", and a leading
    // minus counts as an invalid digit.
    root.arg(option("count", "count", "COUNT").unsigned_range(10));
    Command run("run", "Run one");
    run.arg(positional("name", "NAME", "What to run").require());
    // optional_value: a bare --sso yields an empty string and an absent one yields nullopt. A
    // separate following word becomes its value, but not when that word is an option.
    run.arg(option("sso", "sso", "SLUG").optional_value());
    // path() keeps the value as bytes, so invalid UTF-8 is allowed, while an empty value is still
    // rejected as missing.
    run.arg(option("out", "out", "OUT").path());
    run.arg(option("tag", "tag", "TAG").repeat());
    // Matched without regard to case but stored as typed, so slow is accepted and returned as
    // slow. FAST is filled in when the option is absent.
    run.arg(option("mode", "mode", "MODE").values_ignoring_case({{"FAST", {}}, {"SLOW", {}}}).defaults_to("FAST"));
    // A separate -5 after --n is not taken as its value, so only the attached form --n=-5 reaches
    // the range check.
    run.arg(option("n", "n", "N").signed_range(-5, 5));
    // The full int64 range leaves only the parse limits: -99999999999999999999 fails as too small
    // to fit.
    run.arg(option("big", "big", "BIG").signed_range(INT64_MIN, INT64_MAX));
    Command group("group", "A group");
    group.subcommand(Command("a", "First"));
    // b's positional uses the id team, the same as the root's global option. It replaces the
    // global in b, and its value wins in the matches.
    group.subcommand(Command("b", "Second").arg(positional("team", "TEAM").require()));
    // Running group without a subcommand prints the group's help as an error.
    group.require_subcommand();
    Command many("many", "Many values");
    many.arg(positional("items", "ITEMS").require().repeat());
    root.subcommand(std::move(run)).subcommand(std::move(group)).subcommand(std::move(many));
    // plain has no subcommands, so it gets no help subcommand, and it does not accept --version.
    root.subcommand(Command("plain", "No arguments"));
    root.require_subcommand();
    return root;
}

// Builds the grammar anew on each call and puts /usr/bin/tool first as the program path; its file
// name, tool, is what usage lines show.
ParseOutcome parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/tool");
    return parse(grammar(), words);
}

using Kind = ParseOutcome::Kind;

struct OutcomeCase {
    std::vector<std::string> args;
    Kind kind;
    std::string text_part;  // must appear in the outcome's text
};

// CTest names each case by its words.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

// Help and version outcomes exit 0; only errors exit 2.
TEST_P(OutcomeTest, EndsAsExpected) {
    const OutcomeCase& c = GetParam();
    ParseOutcome out = parse_words(c.args);
    EXPECT_EQ(out.kind, c.kind) << out.text;
    EXPECT_NE(out.text.find(c.text_part), std::string::npos) << out.text;
    EXPECT_EQ(out.exit_code(), c.kind == Kind::Error ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Argparse, OutcomeTest,
    ::testing::Values(
        // Bare root: its help, as the error outcome.
        OutcomeCase{{}, Kind::Error, "A tool\n\nUsage: tool [OPTIONS] <COMMAND>\n"},
        OutcomeCase{{"--json"}, Kind::Error, "error: 'tool' requires a subcommand but one was not provided\n"
                                             "  [subcommands: run, group, many, plain, help]"},
        OutcomeCase{{"group"}, Kind::Error, "A group\n\nUsage: tool group [OPTIONS] <COMMAND>"},
        OutcomeCase{{"group", "--team", "x"}, Kind::Error, "'tool group' requires a subcommand"},
        OutcomeCase{{"--help"}, Kind::Help, "Usage: tool [OPTIONS] <COMMAND>"},
        OutcomeCase{{"-h"}, Kind::Help, "Commands:\n  run    Run one\n"},
        OutcomeCase{{"run", "-h"}, Kind::Help, "Usage: tool run [OPTIONS] <NAME>"},
        OutcomeCase{{"help", "group", "b"}, Kind::Help, "Usage: tool group b [OPTIONS] <TEAM>"},
        OutcomeCase{{"group", "help", "a"}, Kind::Help, "Usage: tool group a [OPTIONS]"},
        OutcomeCase{{"help"}, Kind::Help, "Usage: tool [OPTIONS] <COMMAND>"},
        OutcomeCase{{"help", "nope"}, Kind::Error, "error: unrecognized subcommand 'nope'"},
        OutcomeCase{{"--version"}, Kind::Version, "tool 1.0\n"},
        OutcomeCase{{"-V"}, Kind::Version, "tool 1.0\n"},
        OutcomeCase{{"plain", "--version"}, Kind::Error, "error: unexpected argument '--version' found"},
        OutcomeCase{{"plain", "-V"}, Kind::Error, "error: unexpected argument '-V' found"},
        OutcomeCase{{"--x"}, Kind::Error, "error: unexpected argument '--x' found\n\nUsage: tool [OPTIONS] <COMMAND>\n\n"
                                          "For more information, try '--help'.\n"},
        OutcomeCase{{"--tem", "a", "plain"}, Kind::Error, "tip: a similar argument exists: '--team'"},
        // An option before the command that takes it: the line again, the
        // option moved after the command's words; a word naming the command
        // is not its value.
        OutcomeCase{{"--sso", "run", "x"}, Kind::Error, "tip: '--sso' belongs after the command: 'tool run --sso x'\n"},
        OutcomeCase{{"--sso", "acme", "run", "x"}, Kind::Error,
                    "tip: '--sso' belongs after the command: 'tool run --sso acme x'\n"},
        OutcomeCase{{"--tag=", "run", "x"}, Kind::Error,
                    "tip: '--tag' belongs after the command: 'tool run --tag='' x'\n"},
        OutcomeCase{{"--team", "t", "--tag", "a b", "run", "--json", "x"}, Kind::Error,
                    "tip: '--tag' belongs after the command: 'tool --team t run --tag 'a b' --json x'\n"},
        // A value starting with "-" stays with its option, attached where
        // the option's own rule would not take it.
        OutcomeCase{{"--n", "-5", "run", "x"}, Kind::Error, "tip: '--n' belongs after the command: 'tool run --n=-5 x'\n"},
        OutcomeCase{{"--tag", "--x", "run", "x"}, Kind::Error,
                    "tip: '--tag' belongs after the command: 'tool run --tag=--x x'\n"},
        // An option the command below knows is not taken for a value.
        OutcomeCase{{"--n", "--tag", "a", "run", "x"}, Kind::Error,
                    "tip: '--n' belongs after the command and needs a value: 'tool run --n <N> --tag a x'\n"},
        OutcomeCase{{"--sso", "--tag", "a", "run", "x"}, Kind::Error,
                    "tip: '--sso' belongs after the command: 'tool run --sso --tag a x'\n"},
        // Every option before its command moves, each with its own value.
        OutcomeCase{{"--tag", "a", "--n", "-2", "--out=o", "run", "x"}, Kind::Error,
                    "tip: '--tag' belongs after the command: 'tool run --tag a --n=-2 --out=o x'\n"},
        // One the command does not know stays where it was typed.
        OutcomeCase{{"--tag", "a", "--nope", "run", "x"}, Kind::Error,
                    "tip: '--tag' belongs after the command: 'tool --nope run --tag a x'\n"},
        // A tip is one line: tab and line feed are escaped in it too.
        OutcomeCase{{"--tag", "a\tb\nc", "run", "x"}, Kind::Error,
                    "tip: '--tag' belongs after the command: 'tool run --tag 'a\\u{9}b\\u{a}c' x'\n"},
        // After `help` no word names a command to run.
        OutcomeCase{{"--tag", "a", "help", "run"}, Kind::Error,
                    "tip: '--tag' belongs to 'tool run': put it after the command\n"},
        OutcomeCase{{"--tag", "a", "--", "run"}, Kind::Error,  // after "--" no word is a command
                    "tip: '--tag' belongs to 'tool run': put it after the command\n"},
        OutcomeCase{{"pla"}, Kind::Error, "error: unrecognized subcommand 'pla'\n\n  tip: a similar subcommand exists: 'plain'"},
        OutcomeCase{{"PLAIN"}, Kind::Error, "unrecognized subcommand 'PLAIN'"},
        OutcomeCase{{"--te", "a", "plain"}, Kind::Error, "unexpected argument '--te' found"},  // no abbreviations
        OutcomeCase{{"--output", "JSON", "plain"}, Kind::Error,
                    "error: invalid value 'JSON' for '--output <OUTPUT>'\n  [possible values: json, table]\n"},
        OutcomeCase{{"--output", "jsn", "plain"}, Kind::Error, "tip: a similar value exists: 'json'"},
        // Words quoted in an error cannot drive the terminal.
        OutcomeCase{{"--output", "\x1b]0;t\a\xc2\x9b", "plain"}, Kind::Error,
                    "error: invalid value '\\u{1b}]0;t\\u{7}\\u{9b}' for '--output <OUTPUT>'\n"},
        OutcomeCase{{"--\x1b[31mx"}, Kind::Error, "error: unexpected argument '--\\u{1b}[31mx' found\n"},
        OutcomeCase{{"run", "x", "-\x1b"}, Kind::Error, "error: unexpected argument '-\\u{1b}' found\n"},
        OutcomeCase{{"run", "x", "y\x7f"}, Kind::Error, "error: unexpected argument 'y\\u{7f}' found\n"},
        OutcomeCase{{"group", "\x1b[2J"}, Kind::Error, "error: unrecognized subcommand '\\u{1b}[2J'\n"},
        OutcomeCase{{"--json", "--output", "json", "plain"}, Kind::Error,
                    "error: the argument '--json' cannot be used with '--output <OUTPUT>'"},
        OutcomeCase{{"plain", "--output", "json", "--json"}, Kind::Error,
                    "error: the argument '--output <OUTPUT>' cannot be used with '--json'"},
        OutcomeCase{{"--team", "a", "--team", "b", "plain"}, Kind::Error,
                    "error: the argument '--team <TEAM>' cannot be used multiple times"},
        OutcomeCase{{"--team", "a", "--team-id", "b", "plain"}, Kind::Error, "cannot be used multiple times"},
        OutcomeCase{{"--team"}, Kind::Error, "error: a value is required for '--team <TEAM>' but none was supplied"},
        OutcomeCase{{"--team", "--json", "plain"}, Kind::Error, "a value is required for '--team <TEAM>'"},
        OutcomeCase{{"--json=yes", "plain"}, Kind::Error,
                    "error: unexpected value 'yes' for '--json' found; no more were expected"},
        OutcomeCase{{"--count", "abc", "plain"}, Kind::Error,
                    "error: invalid value 'abc' for '--count <COUNT>': invalid digit found in string"},
        OutcomeCase{{"--count=-1", "plain"}, Kind::Error, "invalid digit found in string"},
        OutcomeCase{{"--count", "11", "plain"}, Kind::Error, "11 is not in 0..=10"},
        OutcomeCase{{"--count=", "plain"}, Kind::Error, "cannot parse integer from empty string"},
        OutcomeCase{{"--count", "99999999999999999999", "plain"}, Kind::Error, "number too large to fit in target type"},
        OutcomeCase{{"run", "x", "--n=-6"}, Kind::Error, "-6 is not in -5..=5"},
        OutcomeCase{{"run", "x", "--n", "-5"}, Kind::Error, "a value is required for '--n <N>'"},
        OutcomeCase{{"run", "x", "--big=-99999999999999999999"}, Kind::Error, "number too small to fit in target type"},
        OutcomeCase{{"run"}, Kind::Error, "error: the following required arguments were not provided:\n  <NAME>\n\n"
                                          "Usage: tool run [OPTIONS] <NAME>"},
        OutcomeCase{{"run", "x", "y"}, Kind::Error, "error: unexpected argument 'y' found"},
        OutcomeCase{{"run", "x", "--mode", "medium"}, Kind::Error, "[possible values: FAST, SLOW]"},
        OutcomeCase{{"run", "x", "--out", ""}, Kind::Error,
                    "error: a value is required for '--out <OUT>' but none was supplied"},
        OutcomeCase{{"run", "x\xff"}, Kind::Error, "error: invalid UTF-8 was detected in one or more arguments"},
        OutcomeCase{{"--team", "\xc3\x28", "plain"}, Kind::Error, "invalid UTF-8 was detected"},
        OutcomeCase{{"\xff"}, Kind::Error, "invalid UTF-8 was detected"},
        OutcomeCase{{"run", "x", "-z"}, Kind::Error, "error: unexpected argument '-z' found"},
        OutcomeCase{{"many"}, Kind::Error, "  <ITEMS>..."},
        OutcomeCase{{"group", "b", "t", "--team", "u"}, Kind::Error, "unexpected argument '--team' found"}));

// A global is stored at every level where it is given. In the long case the root gets a, group
// gets b through the alias and group a gets c, and the root's get_one reports c, the deepest
// value.
TEST(Argparse, GlobalOptionsAtEveryLevelDeepestWins) {
    for (auto args : std::vector<std::vector<std::string>>{{"--team", "a", "plain"}, {"plain", "--team", "a"}}) {
        ParseOutcome out = parse_words(args);
        ASSERT_EQ(out.kind, Kind::Matched) << out.text;
        EXPECT_EQ(out.matches.get_one("team"), "a");
        EXPECT_EQ(out.matches.subcommand_matches()->get_one("team"), "a");
    }
    ParseOutcome out = parse_words({"--team", "a", "group", "--team-id", "b", "a", "--team", "c"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    EXPECT_EQ(out.matches.get_one("team"), "c");

    // Each level may hold one of the conflicting pair.
    out = parse_words({"--json", "plain", "--output", "table"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    EXPECT_TRUE(out.matches.get_flag("json"));
    EXPECT_EQ(out.matches.get_one("output"), "table");
}

// The root's --team x is replaced by b's positional shop, because the two share the id team.
TEST(Argparse, SubcommandArgumentWithGlobalIdTakesItsPlace) {
    ParseOutcome out = parse_words({"--team", "x", "group", "b", "shop"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    EXPECT_EQ(out.matches.get_one("team"), "shop");
}

// The fifth case shows that a following option is not swallowed: --sso stays empty and --tag
// parses normally.
TEST(Argparse, OptionalValue) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> sso;
    };
    for (const Case& c : std::vector<Case>{{{"run", "x"}, std::nullopt},
                                           {{"run", "x", "--sso"}, ""},
                                           {{"run", "x", "--sso", "acme"}, "acme"},
                                           {{"run", "x", "--sso=acme"}, "acme"},
                                           {{"run", "--sso", "--tag", "t", "x"}, ""},
                                           {{"run", "x", "--sso="}, ""}}) {
        ParseOutcome out = parse_words(c.args);
        ASSERT_EQ(out.kind, Kind::Matched) << out.text;
        EXPECT_EQ(out.matches.subcommand_matches()->get_one("sso"), c.sso);
    }
}

TEST(Argparse, ValuesKeepTheirTypedForm) {
    // +3 parses to 3, the path keeps its invalid byte, and after -- the lone - becomes the
    // positional name.
    ParseOutcome out = parse_words(
        {"run", "--tag", "b", "--tag=a", "--mode", "slow", "--n=+3", "--out", "/tmp/\xff", "--", "-"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    const Matches& m = *out.matches.subcommand_matches();
    EXPECT_EQ(m.get_many("tag"), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(m.get_one("mode"), "slow");
    EXPECT_EQ(m.get_signed("n"), 3);
    EXPECT_EQ(m.get_one("out"), "/tmp/\xff");
    EXPECT_EQ(m.get_one("name"), "-");
    EXPECT_FALSE(m.given("sso"));
}

TEST(Argparse, HostileValuesStayAsTyped) {
    std::string huge(1 << 20, 'x');
    // A 1 MiB word, CR LF, a byte-order mark and a lone space are all stored unchanged.
    for (const std::string& value : {huge, std::string("a\r\n"), std::string("\xef\xbb\xbf" "bom"), std::string(" ")}) {
        ParseOutcome out = parse_words({"run", "x", "--tag", value});
        ASSERT_EQ(out.kind, Kind::Matched) << out.text.substr(0, 200);
        EXPECT_EQ(out.matches.subcommand_matches()->get_many("tag"), std::vector<std::string>{value});
    }
    // An embedded NUL inside the seven-byte option word makes the parse fail.
    ParseOutcome out = parse_words({"run", "x", std::string("--tag\0x", 7)});
    EXPECT_EQ(out.kind, Kind::Error);
}

// A line of many options before the command is read in one pass, each
// moved: no recursion per option, no copy of the line per option.
TEST(Argparse, LongLineOfOptionsBeforeTheCommand) {
    std::vector<std::string> words;
    // Each triple adds --tag with -t as its value, plus an unknown --nope. The tip leaves every
    // --nope in place and moves every --tag after run as --tag=-t.
    for (int k = 0; k < 50000; ++k) words.insert(words.end(), {"--tag", "-t", "--nope"});
    words.insert(words.end(), {"run", "x"});
    ParseOutcome out = parse_words(words);
    // The error names the first misplaced --tag.
    ASSERT_EQ(out.kind, Kind::Error);
    EXPECT_TRUE(out.text.starts_with("error: unexpected argument '--tag' found\n\n"
                                     "  tip: '--tag' belongs after the command: 'tool --nope --nope"))
        << out.text.substr(0, 200);
    EXPECT_NE(out.text.find(" run --tag=-t --tag=-t "), std::string::npos);
}

TEST(Argparse, DefaultsAndLoneDash) {
    // A lone - is read as a positional or as an option value, never as an option.
    ParseOutcome out = parse_words({"run", "-", "--tag", "-"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    const Matches& m = *out.matches.subcommand_matches();
    EXPECT_EQ(m.get_one("name"), "-");
    EXPECT_EQ(m.get_many("tag"), (std::vector<std::string>{"-"}));
    EXPECT_EQ(m.get_one("mode"), "FAST");
    // contains is true for a default, but given is true only for a typed value. An unknown id
    // yields an empty list.
    EXPECT_TRUE(m.contains("mode"));
    EXPECT_FALSE(m.given("mode"));
    EXPECT_EQ(m.get_many("missing"), std::vector<std::string>{});
}

TEST(Argparse, RepeatedPositionalTakesTheRest) {
    // The global --team between the items does not end the repeated positional, so a, b and c all
    // land in items.
    ParseOutcome out = parse_words({"many", "a", "b", "--team", "t", "c"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    EXPECT_EQ(out.matches.subcommand_matches()->get_many("items"), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(Argparse, UsesTheProgramFileName) {
    // The usage line takes the file name from the program path, not the grammar's name.
    ParseOutcome out = parse(grammar(), {"./bin/other-name", "--x"});
    EXPECT_NE(out.text.find("Usage: other-name [OPTIONS] <COMMAND>"), std::string::npos) << out.text;
    // A name that holds a control character is shown escaped on every page
    // that shows it: under an error, in help, and in a bare command's usage.
    const std::vector<std::string> pages[] = {{"--x"}, {"--help"}, {"help", "run"}, {"run", "-h"}, {"group"}, {}};
    for (const auto& words : pages) {
        std::vector<std::string> args{"./bin/to\x1b[31mol"};
        args.insert(args.end(), words.begin(), words.end());
        out = parse(grammar(), args);
        EXPECT_NE(out.text.find("Usage: to\\u{1b}[31mol "), std::string::npos) << out.text;
        EXPECT_EQ(out.text.find('\x1b'), std::string::npos) << out.text;
    }
    // The escaped name also appears inside the tip for an option placed before help.
    out = parse(grammar(), {"./bin/to\x1bol", "--tag", "a", "help", "run"});
    EXPECT_NE(out.text.find("tip: '--tag' belongs to 'to\\u{1b}ol run': put it after the command\n"), std::string::npos)
        << out.text;
    // The version names the program itself, whatever the file is called.
    EXPECT_EQ(parse(grammar(), {"./bin/other-name", "-V"}).text, "tool 1.0\n");
    // An empty program path falls back to the grammar's own name.
    EXPECT_EQ(program_name("", grammar()), "tool");
}

TEST(Argparse, HelpHidesHiddenThingsButParserAcceptsThem) {
    // Help leaves out the hidden alias team-id, lists -V only at the root, and shows defaults and
    // possible values beside their options.
    ParseOutcome out = parse_words({"--help"});
    EXPECT_EQ(out.text.find("team-id"), std::string::npos);
    EXPECT_NE(out.text.find("  -V, --version"), std::string::npos);
    EXPECT_NE(out.text.find("[possible values: json, table]"), std::string::npos);
    out = parse_words({"run", "--help"});
    EXPECT_NE(out.text.find("[default: FAST] [possible values: FAST, SLOW]"), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("--version"), std::string::npos);
}

// Closing text: lines to type are kept however wide; prose is kept where it
// fits and laid out again where it does not, a `quoted span` never broken.
TEST(Argparse, ClosingTextWrapsOnlyItsProse) {
    Command root("tool", "A tool");
    // The bool marks a block as prose: false keeps every line as written, and true lets the lines
    // be rewrapped.
    root.after_help = {
        {"Set up:\n  tool install --into /a/very/long/place/that/does/not/fit/anywhere", false},
        {"    then read the notes and run `tool check --all` once\n    before the first use", true},
    };
    // At width 100 both blocks fit and come out exactly as written.
    EXPECT_TRUE(render_help(root, {}, "tool", 100)
                    .ends_with("\nSet up:\n  tool install --into /a/very/long/place/that/does/not/fit/anywhere\n"
                               "    then read the notes and run `tool check --all` once\n    before the first use\n"));
    // At width 30 the install line stays over-wide. The prose reflows under its four-space indent,
    // and the backticked span moves whole onto the next line.
    EXPECT_TRUE(render_help(root, {}, "tool", 30)
                    .ends_with("\nSet up:\n  tool install --into /a/very/long/place/that/does/not/fit/anywhere\n"
                               "    then read the notes and\n    run `tool check --all`\n"
                               "    once before the first use\n"));
}

TEST(Argparse, PreparedGrammarCarriesTheBuiltIns) {
    // prepared adds the built-in help argument and help subcommand, and adds version at the root
    // only.
    Command root = prepared(grammar());
    EXPECT_TRUE(root.find_arg("help"));
    EXPECT_TRUE(root.find_arg("version"));
    ASSERT_TRUE(root.find_subcommand("help"));
    EXPECT_TRUE(root.find_subcommand("help")->is_help_command);
    const Command* group = root.find_subcommand("group");
    // group has subcommands, so it gets a help subcommand, and the root's global team is copied
    // into it.
    EXPECT_TRUE(group->find_subcommand("help"));
    EXPECT_TRUE(group->find_arg("team"));
    EXPECT_FALSE(group->find_arg("version"));
    // plain has no subcommands, so it gets no help subcommand.
    EXPECT_FALSE(root.find_subcommand("plain")->find_subcommand("help"));
    // The positional of `group b` keeps its place; the global is not added there.
    const Command* b = group->find_subcommand("b");
    EXPECT_TRUE(b->find_arg("team")->positional);
}

TEST(Argparse, ReaderErrorsRenderWithUsage) {
    // render_error puts "error: " before the message, then adds the command's usage and the
    // try-help line.
    std::string text = render_error(grammar(), missing_argument_error("method"), "tool");
    EXPECT_EQ(text,
              "error: the following required argument was not provided: method\n\nUsage: tool [OPTIONS] <COMMAND>\n\n"
              "For more information, try '--help'.\n");
    // The reader-error constructors set fixed messages.
    EXPECT_EQ(unknown_subcommand_error("x").message, "the subcommand 'x' wasn't recognized");
    EXPECT_EQ(missing_subcommand_error().message, "a subcommand is required but one was not provided");
}

}  // namespace
}  // namespace kestrune::argparse
