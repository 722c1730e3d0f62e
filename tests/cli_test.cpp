/*
 * Tests for the kestrune command-line grammar and the readers that turn its matches into typed
 * options. parse_words puts the program name in front of the words and runs argparse::parse on the
 * full grammar from Cli::command(). read goes further: it converts the matches into GlobalOptions
 * and a CliCommand, and it fails the test when any parse step stops. The first tests check how the
 * grammar is registered, and that cut-down grammars from command_grammar and Cli::command_for
 * behave the same as the full one. The rest check which option values each command keeps, plus the
 * error texts in a parameterized usage suite.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "cli.hpp"

namespace kestrune {
namespace {

using argparse::ParseOutcome;
using Kind = ParseOutcome::Kind;

// Takes the words by value so it can insert "kestrune" as the first word, the way a shell would
// pass the program name.
ParseOutcome parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), "kestrune");
    return argparse::parse(Cli::command(), words);
}

// Parses and reads the command; fails the test on any stop.
std::pair<GlobalOptions, CliCommand> read(std::vector<std::string> words) {
    // A failed parse only records a failure and keeps going. The HealthCommand fallback makes sure
    // a CliCommand is always returned, so a caller that calls std::get on another alternative
    // throws std::bad_variant_access, and gtest reports that as well.
    ParseOutcome out = parse_words(words);
    EXPECT_EQ(out.kind, Kind::Matched) << out.text;
    auto command = cli_command_from_matches(out.matches);
    EXPECT_TRUE(command.has_value());
    return {global_options_from_matches(out.matches), command.value_or(CliCommand{HealthCommand{}})};
}

// The root must list exactly 31 subcommands, in the same order as kCommandWords. Its global
// arguments must also appear in a fixed id order.
TEST(Cli, RegistersTheCommandsInOrder) {
    argparse::Command root = Cli::command();
    ASSERT_EQ(root.subcommands.size(), 31u);
    // The subcommand at index i must be named kCommandWords[i], so reordering either list fails
    // this check.
    for (std::size_t i = 0; i < root.subcommands.size(); ++i) EXPECT_EQ(root.subcommands[i].name, kCommandWords[i]);
    EXPECT_EQ(root.version, "2.0.1");
    EXPECT_EQ(root.about, "Kestrune CLI for flag operations and CI automation");
    std::vector<std::string> ids;
    for (const auto& a : root.args) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"profile", "url", "team", "environment", "output", "json", "token",
                                             "timeout"}));
    // Every root argument is global, which is why GlobalOptionsFromEveryLevel can place them after
    // a subcommand as well.
    for (const auto& a : root.args) EXPECT_TRUE(a.global) << a.id;
    EXPECT_EQ(root.find_arg("url")->hidden_aliases, std::vector<std::string>{"base-url"});
    EXPECT_EQ(root.find_arg("team")->hidden_aliases, std::vector<std::string>{"team-id"});
    EXPECT_EQ(root.find_arg("environment")->hidden_aliases, std::vector<std::string>{"environment-id"});
}

// Each subcommand is built alone and attached to a fresh root_grammar(). Its help text must come
// out byte for byte the same as in the full grammar, so nothing a command needs may live outside
// command_grammar.
TEST(Cli, BuildsOneCommandsGrammarAlone) {
    const argparse::Command root = Cli::command();
    for (const argparse::Command& whole : root.subcommands) {
        auto alone = command_grammar(whole.name);
        ASSERT_TRUE(alone) << whole.name;
        argparse::Command single = root_grammar();
        single.subcommand(std::move(*alone));
        EXPECT_EQ(argparse::render_help(single, {whole.name}, "kestrune"),
                  argparse::render_help(root, {whole.name}, "kestrune"))
            << whole.name;
    }
    // An unknown command word yields an empty result rather than a partial grammar.
    EXPECT_FALSE(command_grammar("nope"));
}

// The grammar cut to what one command line needs parses it as the whole one does.
TEST(Cli, ParsesWithThePartOfTheGrammarItNeeds) {
    // The lines cover help and version in short, long and bundled forms, the help word, and
    // unknown or misspelt words. They also cover an empty line, global options missing their
    // value, "--" used as a value or as a terminator, hidden aliases, and repeated globals across
    // levels.
    const std::vector<std::vector<std::string>> cases = {
        {"--version"}, {"-V"}, {"--help"}, {"-h"}, {"-hV"}, {"help"}, {"help", "flags"}, {"--team", "x", "--help"},
        {"--team=x", "--json", "flags", "--help"}, {"--bogus"}, {"flag"}, {"flags"}, {"flags", "lsit"}, {},
        {"--team"}, {"--output"}, {"--output", "--", "flags"}, {"--output", "bad", "flags", "list"},
        {"--json=1", "flags"}, {"--json", "--output", "table", "flags", "list"}, {"--base-url", "u", "flags", "list"},
        {"--team", "flags", "list"}, {"--team", "-h"}, {"--profile", "p", "--version", "flags"},
        {"flags", "list", "--all", "--team", "t"}, {"admin", "clients", "rotate-key", "c1"}, {"completions", "bash"},
        {"--timeout", "5", "whoami", "--timeout", "6"}, {"--", "flags"}, {"--url", "--json", "flags"},
    };
    for (std::vector<std::string> words : cases) {
        words.insert(words.begin(), "kestrune");
        ParseOutcome whole = argparse::parse(Cli::command(), words);
        // command_for receives the words so it can pick only the part of the grammar this line
        // reaches. Both the outcome kind and the full text must match the full grammar.
        ParseOutcome part = argparse::parse(Cli::command_for(words), words);
        std::string line = fmt::format("{}", fmt::join(words, " "));
        EXPECT_EQ(part.kind, whole.kind) << line;
        EXPECT_EQ(part.text, whole.text) << line;
        // Help, version and error outcomes carry only text, and that text has already been
        // compared above.
        if (whole.kind != Kind::Matched) continue;
        auto whole_command = cli_command_from_matches(whole.matches);
        auto part_command = cli_command_from_matches(part.matches);
        ASSERT_EQ(part_command.has_value(), whole_command.has_value()) << line;
        if (whole_command) {
            // For matched lines, the reader must pick the same command and the same team from both
            // parses.
            EXPECT_EQ(command_word(*part_command), command_word(*whole_command)) << line;
        }
        EXPECT_EQ(global_options_from_matches(part.matches).team, global_options_from_matches(whole.matches).team)
            << line;
    }
}

TEST(Cli, VariantsFollowTheCommandOrder) {
    // command_word maps each variant alternative to its command word. The variant's 31
    // alternatives line up with the 31 registered subcommands.
    EXPECT_EQ(command_word(CliCommand{HealthCommand{}}), "health");
    EXPECT_EQ(command_word(CliCommand{AuditArgs{}}), "audit");
    EXPECT_EQ(command_word(CliCommand{ActivityArgs{}}), "activity");
    EXPECT_EQ(command_word(CliCommand{CodeRefsArgs{}}), "code-refs");
    EXPECT_EQ(std::variant_size_v<CliCommand>, 31u);
}

TEST(Cli, GlobalOptionsFromEveryLevel) {
    auto [before, c1] = read({"--team", "shop", "whoami"});
    auto [after, c2] = read({"whoami", "--team", "shop"});
    EXPECT_EQ(before.team, "shop");
    EXPECT_EQ(after.team, "shop");
    EXPECT_TRUE(std::holds_alternative<WhoamiCommand>(c1));

    // A global given at the root and again under the subcommand keeps the later value ("a" then
    // "b" gives "b"). Repeating it at the same level is a usage error instead (see the "cannot be
    // used multiple times" case).
    EXPECT_EQ(read({"--team", "a", "whoami", "--team", "b"}).first.team, "b");
    // The --json and --output conflict is checked only within one level. Here --json at the root
    // and --output under whoami both parse, and json wins.
    EXPECT_EQ(read({"--json", "whoami", "--output", "table"}).first.output, OutputFormat::Json);
    EXPECT_EQ(read({"--output", "text", "whoami"}).first.output, OutputFormat::Text);
    EXPECT_EQ(read({"--base-url", "X", "whoami"}).first.url, "X");
    EXPECT_EQ(read({"whoami", "--environment-id", "E"}).first.environment, "E");
    // Zero is a valid timeout. A leading '+' is accepted, and the largest 64-bit value still fits,
    // while "-1" is rejected in the usage suite.
    EXPECT_EQ(read({"--timeout", "0", "whoami"}).first.timeout, 0u);
    EXPECT_EQ(read({"--timeout", "+18446744073709551615", "whoami"}).first.timeout, UINT64_MAX);
    // An empty --url is kept as an empty string, not treated as absent.
    EXPECT_EQ(read({"--url", "", "whoami"}).first.url, "");

    GlobalOptions all = read({"--profile", "p", "--token", "t", "whoami"}).first;
    EXPECT_EQ(all.profile, "p");
    EXPECT_EQ(all.token, "t");
    // Options that were not typed stay unset optionals.
    EXPECT_FALSE(all.url || all.team || all.environment || all.output || all.timeout);
}

// "teams use NAME" copies NAME into the global team, overriding a --team given at the root. A
// --team typed after it is rejected in the usage suite.
TEST(Cli, TeamsUseFillsTheGlobalTeam) {
    auto [globals, command] = read({"teams", "use", "shop"});
    EXPECT_EQ(globals.team, "shop");
    ASSERT_TRUE(std::holds_alternative<TeamsArgs>(command));
    EXPECT_EQ(std::get<TeamsUse>(std::get<TeamsArgs>(command).command).team, "shop");
    EXPECT_EQ(read({"--team", "x", "teams", "use", "shop"}).first.team, "shop");
}

// args excludes the program name. text_part only has to appear somewhere in the outcome text.
struct UsageCase {
    std::vector<std::string> args;
    std::string text_part;
};

// CTest names each case by its words.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// Every case must stop with Kind::Error, even those that print a usage or help screen.
TEST_P(UsageErrorTest, StopsWithExitTwo) {
    ParseOutcome out = parse_words(GetParam().args);
    EXPECT_EQ(out.kind, Kind::Error) << out.text;
    EXPECT_NE(out.text.find(GetParam().text_part), std::string::npos) << out.text;
}

// An empty line, or a group word with no subcommand, yields an error whose text starts with that
// level's about line and usage. The other cases cover conflicts, possible values listed on a wrong
// case, integer range limits, invalid UTF-8 and required positionals.
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrorTest,
    ::testing::Values(
        UsageCase{{}, "Kestrune CLI for flag operations and CI automation\n\nUsage: kestrune [OPTIONS] <COMMAND>"},
        UsageCase{{"--json"}, "'kestrune' requires a subcommand but one was not provided"},
        UsageCase{{"flags"}, "Read flags\n\nUsage: kestrune flags"},
        UsageCase{{"audit-log"}, "Audit log export\n\nUsage: kestrune audit-log [OPTIONS] <COMMAND>"},
        UsageCase{{"freeze"}, "Usage: kestrune freeze [OPTIONS] <COMMAND>"},
        UsageCase{{"jwt-secrets"}, "Usage: kestrune jwt-secrets [OPTIONS] <COMMAND>"},
        UsageCase{{"admin", "environments"}, "Usage: kestrune admin environments [OPTIONS] <COMMAND>"},
        UsageCase{{"whoami", "--version"}, "unexpected argument '--version' found"},
        UsageCase{{"--team", "a", "--team", "b", "whoami"}, "cannot be used multiple times"},
        UsageCase{{"--json", "--output", "table", "whoami"}, "the argument '--json' cannot be used with '--output <OUTPUT>'"},
        UsageCase{{"whoami", "--json", "--output", "table"}, "cannot be used with"},
        UsageCase{{"--output", "text", "--json", "whoami"}, "cannot be used with '--json'"},
        UsageCase{{"--output", "JSON", "whoami"}, "[possible values: json, table, text]"},
        UsageCase{{"--timeout", "abc", "whoami"}, "invalid value 'abc' for '--timeout <TIMEOUT>'"},
        UsageCase{{"--timeout=-1", "whoami"}, "invalid value '-1' for '--timeout <TIMEOUT>'"},
        UsageCase{{"teams", "use", "shop", "--team", "x"}, "unexpected argument '--team' found"},
        UsageCase{{"heal"}, "unrecognized subcommand 'heal'"},
        UsageCase{{"Health"}, "unrecognized subcommand 'Health'"},
        UsageCase{{"evaluate", "--feature-key", "checkout"}, "  --targeting-key <TARGETING_KEY>"},
        UsageCase{{"rollout", "promote", "st1", "--flag", "checkout"}, "cannot be used with"},
        UsageCase{{"rollout", "promote", "--request", "ROLLBACK"},
                  "[possible values: DEPLOYMENT_REQUESTED, DEPLOYMENT_REJECTED, DEPLOYED, ROLLBACK_REQUESTED, "
                  "ROLLBACK_REJECTED, ROLLBACKED]"},
        UsageCase{{"login", "--password", "--sso"}, "cannot be used with"},
        UsageCase{{"login", "--use-device-code", "--password"}, "cannot be used with"},
        UsageCase{{"login", "--sso", "x", "--use-device-code"}, "cannot be used with"},
        UsageCase{{"api", "GET"}, "  <PATH>"},
        UsageCase{{"audit-log", "export", "--from", "a", "--to", "b", "--format", "CSV"},
                  "[possible values: csv, ndjson]"},
        UsageCase{{"audit-log", "export", "--from", "a", "--to", "b", "--out", ""}, "a value is required for '--out <OUT>'"},
        UsageCase{{"audit-log", "export", "--from", "a", "--to", "b", "--type", "\xff"}, "invalid UTF-8"},
        UsageCase{{"metrics", "rates", "--interval-minutes", "2147483648"}, "2147483648 is not in -2147483648..=2147483647"},
        UsageCase{{"metrics", "Rates"}, "invalid value 'Rates' for '<REPORT>'"},
        UsageCase{{"completions"}, "  <SHELL>"},
        UsageCase{{"completions", "Bash"}, "[possible values: bash, elvish, fish, powershell, zsh]"},
        UsageCase{{"configure", "set", "url"}, "  <VALUE>"},
        UsageCase{{"config", "import"}, "  --file <FILE>"},
        UsageCase{{"admin", "clients", "list", "--all", "--limit", "5"}, "cannot be used with"},
        UsageCase{{"admin", "users", "update", "u1"}, "  --data <DATA>"}));

// The version text ends in a newline. "help" followed by words gives the help of a nested command.
// Root help shows --url without its hidden alias, and metrics help describes each report value.
TEST(Cli, HelpAndVersion) {
    ParseOutcome out = parse_words({"--version"});
    EXPECT_EQ(out.kind, Kind::Version);
    EXPECT_EQ(out.text, "kestrune 2.0.1\n");
    out = parse_words({"help", "admin", "clients", "rotate-key"});
    EXPECT_EQ(out.kind, Kind::Help);
    EXPECT_NE(out.text.find("Usage: kestrune admin clients rotate-key [OPTIONS] <CLIENT>"), std::string::npos) << out.text;
    out = parse_words({"--help"});
    EXPECT_EQ(out.text.find("base-url"), std::string::npos);
    EXPECT_NE(out.text.find("--url <URL>          Backend API URL such as https://"), std::string::npos) << out.text;
    out = parse_words({"metrics", "--help"});
    EXPECT_NE(out.text.find("- by-feature:  Evaluations per flag"), std::string::npos) << out.text;
}

// --feature-key and --flag both fill flag. Without --context the context defaults to "{}", and
// exit_code defaults to false.
TEST(Cli, Evaluate) {
    auto e = std::get<EvaluateArgs>(read({"evaluate", "--feature-key", "checkout", "--targeting-key", "u1"}).second);
    EXPECT_EQ(e.flag, "checkout");
    EXPECT_EQ(e.targeting_key, "u1");
    EXPECT_EQ(e.context, "{}");
    EXPECT_FALSE(e.exit_code);
    e = std::get<EvaluateArgs>(
        read({"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "{\"a\":1}", "--exit-code"}).second);
    EXPECT_EQ(e.context, "{\"a\":1}");
    EXPECT_TRUE(e.exit_code);
}

// With no arguments, every optional stays unset and request defaults to DEPLOYMENT_REQUESTED.
// Lowercase "rollbacked" is accepted and stored exactly as typed, while the partial "ROLLBACK" is
// rejected in the usage suite.
TEST(Cli, RolloutPromote) {
    auto p = std::get<RolloutArgs>(read({"rollout", "promote"}).second).promote;
    EXPECT_FALSE(p.stage_id || p.flag || p.reason || p.external_ref || p.freeze_override_reason);
    EXPECT_EQ(p.request, "DEPLOYMENT_REQUESTED");
    p = std::get<RolloutArgs>(read({"rollout", "promote", "st1", "--request", "rollbacked", "--reason", "r",
                                    "--external-ref", "J-1", "--freeze-override-reason", "f"})
                                  .second)
            .promote;
    EXPECT_EQ(p.stage_id, "st1");
    EXPECT_EQ(p.request, "rollbacked");
    EXPECT_EQ(p.reason, "r");
    EXPECT_EQ(p.external_ref, "J-1");
    EXPECT_EQ(p.freeze_override_reason, "f");
    p = std::get<RolloutArgs>(read({"rollout", "promote", "--flag", "checkout"}).second).promote;
    EXPECT_EQ(p.flag, "checkout");
}

// --sso takes an optional value. Absent gives nullopt, bare gives "", and a separate or attached
// value gives that value.
TEST(Cli, Login) {
    auto l = std::get<LoginArgs>(read({"login"}).second);
    EXPECT_FALSE(l.sso.has_value());
    EXPECT_EQ(std::get<LoginArgs>(read({"login", "--sso"}).second).sso, "");
    EXPECT_EQ(std::get<LoginArgs>(read({"login", "--sso", "acme"}).second).sso, "acme");
    EXPECT_EQ(std::get<LoginArgs>(read({"login", "--sso=acme", "--no-browser"}).second).sso, "acme");
    l = std::get<LoginArgs>(read({"login", "--use-device-code", "--no-browser", "--username", "ann"}).second);
    EXPECT_TRUE(l.use_device_code);
    EXPECT_TRUE(l.no_browser);
    EXPECT_FALSE(l.password);
    EXPECT_EQ(l.username, "ann");
    EXPECT_TRUE(std::get<LoginArgs>(read({"login", "--password"}).second).password);
}

// The api method keeps its typed case. Repeated --query values build up in order, and --data "-"
// is stored as the literal dash.
TEST(Cli, ApiAndAudit) {
    auto a = std::get<ApiArgs>(read({"api", "get", "/teams"}).second);
    EXPECT_EQ(a.method, "get");
    EXPECT_EQ(a.path, "/teams");
    EXPECT_FALSE(a.data);
    a = std::get<ApiArgs>(read({"api", "GET", "/x", "--query", "a=1", "--query", "b=2", "--data", "-"}).second);
    EXPECT_EQ(a.query, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(a.data, "-");
    // Duplicate keys in queries are kept as separate entries, not merged.
    auto q = std::get<AuditArgs>(read({"audit", "--query", "from=1", "--query", "from=2"}).second);
    EXPECT_EQ(q.query.query, (std::vector<std::string>{"from=1", "from=2"}));
    auto act = std::get<ActivityArgs>(read({"activity", "--all-teams", "--query", "teamId=abc"}).second);
    EXPECT_TRUE(act.all_teams);
    EXPECT_EQ(act.query.query, std::vector<std::string>{"teamId=abc"});
}

// Export defaults to ndjson with no type filters and no output file.
TEST(Cli, AuditLogExport) {
    auto e = std::get<AuditLogArgs>(read({"audit-log", "export", "--from", "2024-01-01", "--to", "2024-02-01"}).second)
                 .export_;
    EXPECT_EQ(e.format, ExportFormat::Ndjson);
    EXPECT_TRUE(e.types.empty() && e.categories.empty() && e.exclude_types.empty());
    EXPECT_FALSE(e.out);
    e = std::get<AuditLogArgs>(read({"audit-log", "export", "--from", "a", "--to", "b", "--format", "csv", "--type",
                                     "t1", "--type", "t2", "--category", "c", "--exclude-type", "x", "--out",
                                     "out\xff.csv"})
                                   .second)
            .export_;
    EXPECT_EQ(e.format, ExportFormat::Csv);
    EXPECT_EQ(e.types, (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(e.categories, std::vector<std::string>{"c"});
    EXPECT_EQ(e.exclude_types, std::vector<std::string>{"x"});
    // The output path keeps bytes that are not valid UTF-8, while --type rejects such bytes in the
    // usage suite.
    EXPECT_EQ(e.out, std::filesystem::path("out\xff.csv"));
}

// The rates report fills its defaults: since "24h", 60 minutes, interval "day", and no period or
// flag.
TEST(Cli, Metrics) {
    auto m = std::get<MetricsArgs>(read({"metrics", "rates"}).second);
    EXPECT_EQ(m.report, MetricsReport::Rates);
    EXPECT_EQ(m.since, "24h");
    EXPECT_EQ(m.interval_minutes, 60);
    EXPECT_EQ(m.interval, "day");
    EXPECT_FALSE(m.period || m.flag);
    m = std::get<MetricsArgs>(
        read({"metrics", "by-feature", "--interval-minutes=-2147483648", "--period", "7d", "--flag", "f"}).second);
    EXPECT_EQ(m.report, MetricsReport::ByFeature);
    EXPECT_EQ(m.interval_minutes, INT32_MIN);
    EXPECT_EQ(m.period, "7d");
    EXPECT_EQ(metrics_report_name(MetricsReport::Features), "features");
}

TEST(Cli, SubcommandFamilies) {
    EXPECT_EQ(std::get<JwtSecretsArgs>(read({"jwt-secrets", "deactivate-all"}).second).command,
              JwtSecretsArgs::Command::DeactivateAll);
    EXPECT_EQ(std::get<Completions>(read({"completions", "zsh"}).second).shell, CompletionShell::Zsh);
    EXPECT_TRUE(std::holds_alternative<FreezeArgs>(read({"freeze", "active"}).second));
    EXPECT_TRUE(std::get<LogoutArgs>(read({"logout", "--all"}).second).all);
    EXPECT_FALSE(std::get<LogoutArgs>(read({"logout"}).second).all);
    EXPECT_TRUE(std::holds_alternative<ConfigExport>(std::get<ConfigArgs>(read({"config", "export"}).second).command));
    auto imp = std::get<ConfigImport>(std::get<ConfigArgs>(read({"config", "import", "--file", "f.json", "--dry-run"}).second).command);
    EXPECT_EQ(imp.file, "f.json");
    EXPECT_TRUE(imp.dry_run);
    EXPECT_TRUE(std::holds_alternative<TeamsList>(std::get<TeamsArgs>(read({"teams", "list"}).second).command));
}

TEST(Cli, Configure) {
    // Unlike other groups, configure with no subcommand matches and leaves command empty.
    EXPECT_FALSE(std::get<ConfigureArgs>(read({"configure"}).second).command);
    // An empty value is accepted for configure set.
    auto set = std::get<ConfigureSet>(*std::get<ConfigureArgs>(read({"configure", "set", "url", ""}).second).command);
    EXPECT_EQ(set.key, "url");
    EXPECT_EQ(set.value, "");
    auto get = std::get<ConfigureGet>(*std::get<ConfigureArgs>(read({"configure", "get", "team"}).second).command);
    EXPECT_EQ(get.key, "team");
    EXPECT_TRUE(std::holds_alternative<ConfigureListProfiles>(
        *std::get<ConfigureArgs>(read({"configure", "list-profiles"}).second).command));
}

// Admin commands carry a resource kind plus operation arguments. The list page keeps limit, leaves
// offset unset, and collects query values.
TEST(Cli, Admin) {
    auto a = std::get<AdminResource>(read({"admin", "environments", "list", "--query", "name=x", "--limit", "5"}).second);
    EXPECT_EQ(a.kind, AdminResourceKind::Environments);
    auto list = std::get<ResourceList>(std::get<ResourceArgs>(a.args).operation);
    EXPECT_EQ(list.page.limit, 5);
    EXPECT_FALSE(list.page.offset);
    EXPECT_EQ(list.query, std::vector<std::string>{"name=x"});

    a = std::get<AdminResource>(read({"admin", "rule-groups", "update", " a/b ", "--data", "{}"}).second);
    EXPECT_EQ(a.kind, AdminResourceKind::RuleGroups);
    auto update = std::get<ResourceUpdate>(std::get<ResourceArgs>(a.args).operation);
    // Resource ids are kept exactly, including spaces and slashes.
    EXPECT_EQ(update.id, " a/b ");
    EXPECT_EQ(update.data, "{}");

    a = std::get<AdminResource>(read({"admin", "clients", "rotate-key", "web", "--yes"}).second);
    EXPECT_EQ(a.kind, AdminResourceKind::Clients);
    auto rotate = std::get<RotateKey>(std::get<ClientsArgs>(a.args).operation);
    EXPECT_EQ(rotate.client, "web");
    EXPECT_TRUE(rotate.yes);

    a = std::get<AdminResource>(read({"admin", "clients", "list", "--offset=-3"}).second);
    // For clients, the shared list operation sits inside a ResourceOperation alternative next to
    // RotateKey, and a negative offset is accepted.
    auto page = std::get<ResourceList>(std::get<ResourceOperation>(std::get<ClientsArgs>(a.args).operation)).page;
    EXPECT_EQ(page.offset, -3);
    EXPECT_EQ(admin_resource_word(AdminResourceKind::MetricDefinitions), "metric-definitions");
}

// The matches are built by hand in shapes the grammar never produces, so the reader must return
// its own errors instead of assuming the parse was complete.
TEST(Cli, ReaderErrorsForMatchesTheGrammarCannotGive) {
    argparse::Matches empty;
    EXPECT_EQ(cli_command_from_matches(empty).error().message, "a subcommand is required but one was not provided");
    argparse::Matches unknown;
    unknown.set_subcommand("nope");
    EXPECT_EQ(cli_command_from_matches(unknown).error().message, "the subcommand 'nope' wasn't recognized");
    argparse::Matches api;
    api.set_subcommand("api").add_value("path", "/x");
    EXPECT_EQ(cli_command_from_matches(api).error().message,
              "the following required argument was not provided: method");
}

}  // namespace
}  // namespace kestrune
