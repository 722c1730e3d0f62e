#include <gtest/gtest.h>

#include "cli.hpp"
#include "support/run_driver.hpp"

namespace kestrune {
namespace {

using argparse::ParseOutcome;
using Kind = ParseOutcome::Kind;

ParseOutcome parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), "kestrune");
    return argparse::parse(Cli::command(), words);
}

// The CodeRefsArgs of a command line that must parse.
CodeRefsArgs read(std::vector<std::string> words) {
    words.insert(words.begin(), "code-refs");
    ParseOutcome out = parse_words(words);
    EXPECT_EQ(out.kind, Kind::Matched) << out.text;
    auto command = cli_command_from_matches(out.matches);
    EXPECT_TRUE(command.has_value());
    if (!command || !std::holds_alternative<CodeRefsArgs>(*command)) {
        ADD_FAILURE() << "not a code-refs command";
        return {};
    }
    return std::get<CodeRefsArgs>(*command);
}

template <class T>
T read_as(std::vector<std::string> words) {
    CodeRefsArgs args = read(std::move(words));
    EXPECT_TRUE(std::holds_alternative<T>(args.command));
    return std::holds_alternative<T>(args.command) ? std::get<T>(args.command) : T{};
}

TEST(CodeRefsGrammar, SubcommandsInOrderWithTheirAboutTexts) {
    const argparse::Command root = Cli::command();
    const argparse::Command* code_refs = root.find_subcommand("code-refs");
    ASSERT_NE(code_refs, nullptr);
    EXPECT_EQ(code_refs->about, "Code references: scan a checkout for flag keys and upload where they are used");
    EXPECT_TRUE(code_refs->subcommand_required);
    EXPECT_TRUE(code_refs->help_when_bare);
    std::vector<std::pair<std::string, std::string>> subs;
    for (const auto& s : code_refs->subcommands) subs.emplace_back(s.name, s.about);
    EXPECT_EQ(subs, (std::vector<std::pair<std::string, std::string>>{
                        {"scan", "Scan a checkout for the team's flag keys and upload the references"},
                        {"repos", "List the team's scanned repositories"},
                        {"prune", "Delete the stored scan of one branch (for branch-delete CI jobs)"},
                        {"checklist", "Print a Markdown removal checklist per flag of the cleanup report"},
                    }));

    std::vector<std::string> scan_ids;
    for (const auto& a : code_refs->find_subcommand("scan")->args) scan_ids.push_back(a.id);
    EXPECT_EQ(scan_ids, (std::vector<std::string>{"dir", "repo", "branch", "commit", "default_branch", "browse_url",
                                                  "context_lines", "redact", "exclude", "config", "dry_run"}));
    EXPECT_TRUE(code_refs->find_subcommand("repos")->args.empty());
    const argparse::Command* checklist = code_refs->find_subcommand("checklist");
    EXPECT_EQ(checklist->find_arg("flags")->long_name, "flag");
    EXPECT_EQ(checklist->find_arg("flags")->value_name, "FLAGS");
    EXPECT_EQ(&inactive_days_default(), &inactive_days_default());
    EXPECT_EQ(inactive_days_default(), "30");
}

TEST(CodeRefsGrammar, ScanDefaults) {
    ScanArgs scan = read_as<ScanArgs>({"scan"});
    EXPECT_EQ(scan.dir, ".");
    EXPECT_EQ(scan.config, ".kestrune/code-refs.toml");
    EXPECT_FALSE(scan.dry_run);
    EXPECT_TRUE(scan.redact.empty());
    EXPECT_TRUE(scan.exclude.empty());
    EXPECT_FALSE(scan.repo || scan.branch || scan.commit || scan.default_branch || scan.browse_url ||
                 scan.context_lines);
}

TEST(CodeRefsGrammar, ScanEveryOption) {
    ScanArgs scan = read_as<ScanArgs>({"scan", "--dir", "src", "--repo", "h/a/b", "--branch", "feature/x", "--commit",
                                       "abc", "--default-branch", "main", "--browse-url", "https://x/{path}",
                                       "--context-lines", "3", "--exclude", "a/**", "--redact", "s[e]cret",
                                       "--exclude", "*.md", "--config", "/etc/scan.toml", "--dry-run"});
    EXPECT_EQ(scan.dir, "src");
    EXPECT_EQ(scan.repo, "h/a/b");
    EXPECT_EQ(scan.branch, "feature/x");
    EXPECT_EQ(scan.commit, "abc");
    EXPECT_EQ(scan.default_branch, "main");
    EXPECT_EQ(scan.browse_url, "https://x/{path}");
    EXPECT_EQ(scan.context_lines, 3);
    EXPECT_EQ(scan.exclude, (std::vector<std::string>{"a/**", "*.md"}));
    EXPECT_EQ(scan.redact, (std::vector<std::string>{"s[e]cret"}));
    EXPECT_EQ(scan.config, "/etc/scan.toml");
    EXPECT_TRUE(scan.dry_run);
    // Values are kept exactly as typed.
    EXPECT_EQ(read_as<ScanArgs>({"scan", "--branch", " b "}).branch, " b ");
}

TEST(CodeRefsGrammar, ContextLinesRange) {
    EXPECT_EQ(read_as<ScanArgs>({"scan", "--context-lines", "0"}).context_lines, 0);
    EXPECT_EQ(read_as<ScanArgs>({"scan", "--context-lines", "5"}).context_lines, 5);
}

TEST(CodeRefsGrammar, PruneAndChecklist) {
    PruneArgs prune = read_as<PruneArgs>({"prune", "--branch", "feature/x"});
    EXPECT_EQ(prune.branch, "feature/x");
    EXPECT_FALSE(prune.repo);
    EXPECT_EQ(prune.dir, ".");
    prune = read_as<PruneArgs>({"prune", "--branch", "b", "--repo", "h/a/b", "--dir", "co"});
    EXPECT_EQ(prune.repo, "h/a/b");
    EXPECT_EQ(prune.dir, "co");

    ChecklistArgs checklist = read_as<ChecklistArgs>({"checklist"});
    EXPECT_TRUE(checklist.flags.empty());
    EXPECT_EQ(checklist.recommendation, "remove_code,archived_referenced,plan_removal");
    EXPECT_EQ(checklist.inactive_days, 30);
    EXPECT_FALSE(checklist.out_dir);

    checklist = read_as<ChecklistArgs>({"checklist", "--flag", "a", "--flag", "b", "--flag", "a", "--recommendation",
                                        "remove code, unknown", "--inactive-days", "90", "--out-dir", "out"});
    EXPECT_EQ(checklist.flags, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(checklist.recommendation, "remove code, unknown");
    EXPECT_EQ(checklist.inactive_days, 90);
    EXPECT_EQ(checklist.out_dir, "out");
    EXPECT_EQ(read_as<ChecklistArgs>({"checklist", "--inactive-days", "1"}).inactive_days, 1);

    EXPECT_TRUE(std::holds_alternative<ReposArgs>(read({"repos"}).command));
}

TEST(CodeRefsGrammar, GlobalOptionsAfterTheSubcommand) {
    auto out = parse_words({"code-refs", "repos", "--team", "shop", "--json"});
    ASSERT_EQ(out.kind, Kind::Matched) << out.text;
    GlobalOptions globals = global_options_from_matches(out.matches);
    EXPECT_EQ(globals.team, "shop");
    EXPECT_EQ(globals.output, OutputFormat::Json);
}

struct UsageCase {
    std::vector<std::string> args;
    std::string expected;  // a piece of the error text
};

TEST(CodeRefsGrammar, UsageErrors) {
    const std::vector<UsageCase> cases = {
        {{"code-refs"}, "Usage:"},
        {{"code-refs", "prune"}, "--branch <BRANCH>"},
        {{"code-refs", "scan", "--context-lines", "6"}, "--context-lines <CONTEXT_LINES>"},
        {{"code-refs", "scan", "--context-lines", "-1"}, "--context-lines <CONTEXT_LINES>"},
        {{"code-refs", "scan", "--context-lines=-1"}, "--context-lines <CONTEXT_LINES>"},
        {{"code-refs", "scan", "--context-lines", "two"}, "--context-lines <CONTEXT_LINES>"},
        {{"code-refs", "checklist", "--inactive-days", "0"}, "1..=90"},
        {{"code-refs", "checklist", "--inactive-days", "91"}, "1..=90"},
        {{"code-refs", "prune", "--branch", "b", "--flag", "x"}, "--flag"},
        {{"code-refs", "repos", "extra"}, "extra"},
        {{"code-refs", "repos", "--dir", "."}, "--dir"},
        {{"code-refs", "scan", "--dir", "a", "--dir", "b"}, "cannot be used multiple times"},
        {{"code-refs", "scan", "--dry-run", "--dry-run"}, "cannot be used multiple times"},
        {{"code-refs", "checklist", "--recommendation", "a", "--recommendation", "b"}, "cannot be used multiple times"},
        {{"code-refs", "scan", "stray"}, "stray"},
        {{"code-refs", "nope"}, "nope"},
    };
    for (const UsageCase& c : cases) {
        testing::RunResult r = testing::run_kestrune(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.args.back() << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args.back();
    }
    // Repeatable options may repeat.
    EXPECT_EQ(read_as<ScanArgs>({"scan", "--redact", "a", "--redact", "a"}).redact.size(), 2u);
}

TEST(CodeRefsGrammar, HelpAtEveryLevel) {
    testing::RunResult r = testing::run_kestrune({"code-refs", "scan", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Repository name such as git.example.com/acme/shop"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".kestrune/code-refs.toml]"), std::string::npos) << r.out;
    r = testing::run_kestrune({"code-refs", "checklist", "--help"});
    EXPECT_NE(r.out.find("--flag <FLAGS>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[default: 30]"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kestrune
