// Tips under usage errors: only names worth suggesting, and where a typed
// option really belongs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "platform/argparse.hpp"
#include "support/run_driver.hpp"

namespace kestrune::testing {
namespace {

TEST(Suggestions, TipsThatHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string tip;  // "" when no tip may be shown
    };
    const Case cases[] = {
        {{"flags", "list", "--page", "2"}, ""},
        {{"flags", "get", "--key", "x"}, "tip: <ID_OR_KEY> is given without an option name: 'kestrune flags get x'"},
        {{"flags", "get", "--key=x"}, "tip: <ID_OR_KEY> is given without an option name: 'kestrune flags get x'"},
        {{"flags", "get", "--key="}, "tip: <ID_OR_KEY> is given without an option name: 'kestrune flags get '''"},
        {{"teams", "use", "core", "--team", ""},
         "tip: <TEAM> is given without an option name: 'kestrune teams use '''"},
        {{"--output", "JSON", "health"}, "tip: a similar value exists: 'json'"},
        {{"flgas"}, "tip: a similar subcommand exists: 'flags'"},
        {{"flags", "lsit"}, "tip: a similar subcommand exists: 'list'"},
        {{"flags", "list", "--limt", "5"}, "tip: a similar argument exists: '--limit'"},
        // An option typed before the command that takes it: the whole line
        // again, with the option and its value moved after the command's words.
        {{"--all", "flags", "list"}, "tip: '--all' belongs after the command: 'kestrune flags list --all'"},
        {{"flags", "--all", "list", "--env", "prod"},
         "tip: '--all' belongs after the command: 'kestrune flags list --all --env prod'"},
        {{"--username", "ann", "login"}, "tip: '--username' belongs after the command: 'kestrune login --username ann'"},
        {{"--limit", "", "flags", "list"}, "tip: '--limit' belongs after the command: 'kestrune flags list --limit '''"},
        {{"--reason", "r", "flags", "kill", "k1"},
         "tip: '--reason' belongs after the command: 'kestrune flags kill --reason r k1'"},
        {{"--name", "it's $(id)", "flags", "list"},
         R"(tip: '--name' belongs after the command: 'kestrune flags list --name 'it'\''s $(id)'')"},
        {{"--name", "a\x1b[2Jb", "flags", "list"},
         R"(tip: '--name' belongs after the command: 'kestrune flags list --name 'a\u{1b}[2Jb'')"},
        {{"--data", "canary", "flags", "create"},
         "tip: '--data' belongs after the command: 'kestrune flags create --data canary'"},
        // Without its value the words name a command taking the option.
        {{"--limit", "flags", "list"},
         "tip: '--limit' belongs after the command and needs a value: 'kestrune flags list --limit <LIMIT>'"},
        // Read with its value, the words leave one that `evaluate` cannot take.
        {{"--context", "edge", "evaluate", "f1"},
         "tip: '--context' belongs after the command and needs a value: "
         "'kestrune edge evaluate --context <CONTEXT> f1'"},
        // Every option typed before its command moves; each takes its value
        // by the commands the words can still reach.
        {{"--query", "a=b", "--query", "c=d", "activity"},
         "tip: '--query' belongs after the command: 'kestrune activity --query a=b --query c=d'"},
        {{"--limit", "5", "--offset", "0", "admin", "teams", "list"},
         "tip: '--limit' belongs after the command: 'kestrune admin teams list --limit 5 --offset 0'"},
        {{"--limit", "5", "flags", "--name", "x", "list"},
         "tip: '--limit' belongs after the command: 'kestrune flags list --limit 5 --name x'"},
        {{"--limit", "--all", "flags", "list"},
         "tip: '--limit' belongs after the command and needs a value: 'kestrune flags list --limit <LIMIT> --all'"},
        // An option of a group goes after the group's word.
        {{"--edge-url", "http://e", "edge", "evaluate", "f1"},
         "tip: '--edge-url' belongs after the command: 'kestrune edge --edge-url http://e evaluate f1'"},
        // A value starting with "-" stays with its option: attached, unless
        // the option takes it as it stands.
        {{"--limit", "-5", "flags", "list"}, "tip: '--limit' belongs after the command: 'kestrune flags list --limit=-5'"},
        {{"flags", "--limit", "5", "--tag", "-t", "list", "--env", "prod"},
         "tip: '--limit' belongs after the command: 'kestrune flags list --limit 5 --tag=-t --env prod'"},
        {{"--since", "-1h", "metrics", "count"},
         "tip: '--since' belongs after the command: 'kestrune metrics --since -1h count'"},
        {{"--name", "a\tb\nc", "flags", "list"},
         R"(tip: '--name' belongs after the command: 'kestrune flags list --name 'a\u{9}b\u{a}c'')"},
        // A flag keeps no value it refuses.
        {{"--all=false", "flags", "list"}, "tip: '--all' belongs after the command 'kestrune flags list' and takes no value"},
        // The command typed does not take it, or none is: commands that do.
        {{"flags", "--yes"}, "tip: '--yes' belongs to commands such as 'kestrune flags archive': put it after the command"},
        {{"--yes", "flags", "list"},
         "tip: '--yes' is not an option of 'kestrune flags list'; it belongs to commands such as "
         "'kestrune flags archive', 'kestrune flags bulk' and 'kestrune flags rollback'"},
        {{"--limit", "5", "flags", "get", "k"},
         "tip: '--limit' is not an option of 'kestrune flags get'; it belongs to commands such as "
         "'kestrune flags list', 'kestrune flags search' and 'kestrune approvals list'"},
    };
    for (const Case& c : cases) {
        auto r = run_kestrune(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        if (c.tip.empty())
            EXPECT_EQ(r.err.find("tip:"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find("\n  " + c.tip + "\n"), std::string::npos) << r.err;  // the whole line
    }
}

// The words a POSIX shell makes of a line quoted with '...' and \ alone.
std::vector<std::string> shell_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '\'') quoted = false;
            else word += c;
        } else if (c == '\'') {
            quoted = in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == ' ') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    EXPECT_FALSE(quoted) << line;
    if (in_word) words.push_back(std::move(word));
    return words;
}

// The suggested line, pasted into a shell, is read by the parser as the
// user meant the original: nothing fails on where the option stands or on a
// word that went missing; only the checks of the value itself may.
TEST(Suggestions, MovedLinesParse) {
    const std::vector<std::vector<std::string>> cases = {
        {"--name", "a b", "flags", "list"},
        {"--name", "it's", "flags", "list"},
        {"--name", "$(id);|&*`\\\"", "flags", "list"},
        {"--name", "~/x #y {a,b} !1 =z", "flags", "list"},
        {"--name", "été ü", "flags", "list"},
        {"--name", "", "flags", "list"},
        {"--query", "a=b c", "api", "GET", "/flags"},
        {"--since", "-1h", "metrics", "count"},
        {"--reason", "r", "flags", "kill", "k1"},
        {"--env", "prod", "--reason", "it's late", "flags", "kill", "--json", "k1"},
        {"--limit", "flags", "approvals", "list"},
        {"flags", "--limit", "search", "list"},
        {"--data", "canary", "flags", "create"},
        {"--data", "{\"key\": \"a\"}", "api", "POST", "/flags"},
        {"--limit=5", "flags", "list", "--env", "prod"},
        {"--name=a b", "flags", "list"},
        {"--query", "a=b", "--query", "c=d", "activity"},
        {"--limit", "5", "--offset", "0", "admin", "teams", "list"},
        {"--limit", "5", "flags", "--name", "x", "list"},
        {"flags", "--limit", "5", "--name", "x y", "list", "--env", "prod"},
        {"--edge-url", "http://e", "edge", "evaluate", "--targeting-key", "u", "f1"},
        {"--limit", "-5", "flags", "list"},
        {"--name", "-1h", "--tag", "-x", "--owner", "--y", "flags", "list"},
        {"--since", "-1h", "--query", "-q", "metrics", "count"},
    };
    const std::string lead = "belongs after the command: '";
    for (const auto& args : cases) {
        const std::string shown = ::testing::PrintToString(args);
        auto r = run_kestrune(args);
        EXPECT_EQ(r.exit_code, 2) << shown;
        auto at = r.err.find(lead);
        ASSERT_NE(at, std::string::npos) << shown << r.err;
        at += lead.size();
        const std::size_t end = r.err.find('\n', at);
        ASSERT_EQ(r.err[end - 1], '\'') << r.err;
        std::vector<std::string> words = shell_words(std::string_view(r.err).substr(at, end - 1 - at));
        ASSERT_FALSE(words.empty()) << r.err;
        EXPECT_EQ(words.front(), "kestrune");

        // The same words, only in another order; a value that starts with
        // "-" may be attached to its option.
        std::vector<std::string> typed = args, suggested;
        for (auto word = words.begin() + 1; word != words.end(); ++word) {
            const std::size_t eq = word->find('=');
            const bool attached_here = word->starts_with("--") && eq != std::string::npos &&
                                       word->compare(eq + 1, 1, "-") == 0 &&
                                       std::ranges::find(args, *word) == args.end();
            if (!attached_here) {
                suggested.push_back(*word);
                continue;
            }
            suggested.push_back(word->substr(0, eq));
            suggested.push_back(word->substr(eq + 1));
        }
        std::ranges::sort(typed);
        std::ranges::sort(suggested);
        EXPECT_EQ(suggested, typed) << r.err;

        argparse::ParseOutcome again = argparse::parse(Cli::command(), words);
        if (again.kind != argparse::ParseOutcome::Kind::Matched) {
            EXPECT_TRUE(again.text.starts_with("error: invalid value '")) << shown << r.err << again.text;
        }
    }
}

}  // namespace
}  // namespace kestrune::testing
