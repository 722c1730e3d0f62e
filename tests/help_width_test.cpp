// Help fits the terminal it is written to: the width comes from the Terminal,
// clamped to 60..120 columns, and is 100 when the stream is not a terminal.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli.hpp"
#include "platform/unicode.hpp"
#include "support/run_driver.hpp"

namespace kestrune::testing {
namespace {

std::size_t widest_line(const std::string& text) {
    std::size_t widest = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        widest = std::max(widest, unicode::display_width(line));
    }
    return widest;
}

TEST(HelpWidth, FollowsTheTerminalWithinLimits) {
    struct Case {
        std::optional<std::size_t> columns;
        std::size_t at_most;
        std::size_t more_than;  // some line reaches past this, so the width is really used
    };
    const Case cases[] = {
        {std::nullopt, 100, 90},
        {80, 80, 70},
        {40, 60, 50},    // never narrower than 60
        {300, 120, 100},  // never wider than 120
    };
    for (const Case& c : cases) {
        TerminalScript out_script;
        out_script.out_columns = c.columns;
        auto help = run_kestrune({"metrics", "--help"}, {}, "", out_script);
        EXPECT_EQ(help.exit_code, 0);
        EXPECT_LE(widest_line(help.out), c.at_most) << help.out;
        EXPECT_GT(widest_line(help.out), c.more_than) << help.out;

        // A bare family's usage error is help on standard error: its width.
        TerminalScript err_script;
        err_script.err_columns = c.columns;
        err_script.out_columns = 300;
        auto bare = run_kestrune({"flags"}, {}, "", err_script);
        EXPECT_EQ(bare.exit_code, 2);
        EXPECT_LE(widest_line(bare.err), c.at_most) << bare.err;
    }
}

TEST(HelpWidth, GlobalOptionsStandApartBelowTheRoot) {
    auto sub = run_kestrune({"teams", "use", "--help"});
    auto options = sub.out.find("\nOptions:\n"), globals = sub.out.find("\nGlobal Options:\n");
    ASSERT_NE(options, std::string::npos) << sub.out;
    ASSERT_NE(globals, std::string::npos) << sub.out;
    EXPECT_LT(sub.out.find("--help"), globals);
    EXPECT_GT(sub.out.find("--profile"), globals);
    // The root's own options are the global ones: one heading there.
    auto root = run_kestrune({"--help"});
    EXPECT_EQ(root.out.find("Global Options:"), std::string::npos);
    EXPECT_NE(root.out.find("--profile"), std::string::npos);
}

TEST(HelpWidth, ClosingSectionsOfTheRootAndOfCompletions) {
    auto root = run_kestrune({"--help"});
    auto codes = root.out.find("\nExit codes:\n");
    ASSERT_NE(codes, std::string::npos) << root.out;
    for (const char* code : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  6 ", "  7 ", "  10 ", "  128+N "})
        EXPECT_NE(root.out.find(code, codes), std::string::npos) << code;
    EXPECT_NE(root.out.find("`config import`", codes), std::string::npos);
    // Only the root: a command's help stays about the command.
    EXPECT_EQ(run_kestrune({"health", "--help"}).out.find("Exit codes:"), std::string::npos);

    auto completions = run_kestrune({"completions", "--help"});
    for (const char* hint : {"mkdir -p ~/.local/share/bash-completion/completions", "bash-completion package",
                             "fpath=(~/.zfunc $fpath)", "compinit", "~/.config/fish/completions/kestrune.fish"})
        EXPECT_NE(completions.out.find(hint), std::string::npos) << hint;
}

// The real program's standard output on a pseudo-terminal of `columns`.
struct PtyRun {
    std::string text;
    int status = 0;
};

PtyRun run_on_pty(unsigned short columns, const std::vector<std::string>& args) {
    PtyRun result;
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_col = columns;
    size.ws_row = 40;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty failed";
        return result;
    }
    std::vector<char*> argv{const_cast<char*>("kestrune")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDOUT_FILENO);
        ::close(master);
        ::execv(KESTRUNE_BINARY, argv.data());
        ::_exit(127);
    }
    ::close(slave);
    if (pid < 0) {
        ::close(master);
        ADD_FAILURE() << "fork failed";
        return result;
    }
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed its side
        result.text.append(buffer, static_cast<std::size_t>(n));
    }
    ::waitpid(pid, &result.status, 0);
    ::close(master);
    // The terminal turns each line feed into CR LF.
    std::string plain;
    for (char c : result.text)
        if (c != '\r') plain += c;
    result.text = std::move(plain);
    return result;
}

// The real program asks the terminal it writes to.
TEST(HelpWidth, UnderAPseudoTerminal) {
    PtyRun help = run_on_pty(72, {"metrics", "--help"});
    EXPECT_TRUE(WIFEXITED(help.status) && WEXITSTATUS(help.status) == 0);
    EXPECT_NE(help.text.find("Usage: kestrune metrics"), std::string::npos) << help.text;
    EXPECT_LE(widest_line(help.text), 72u) << help.text;
    EXPECT_GT(widest_line(help.text), 62u) << help.text;
}

// Help lines wider than the page: usage lines and command examples, which
// cannot break; every other line must fit.
std::vector<std::string> too_wide(const std::string& text, std::size_t columns) {
    std::vector<std::string> wide;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string_view words(line);
        words.remove_prefix(std::min(words.find_first_not_of(' '), words.size()));
        if (unicode::display_width(line) > columns && !words.starts_with("Usage: ") && !words.starts_with("kestrune "))
            wide.push_back(line);
    }
    return wide;
}

TEST(HelpWidth, RootHelpAtEightyColumnsUnderAPseudoTerminal) {
    PtyRun help = run_on_pty(80, {"--help"});
    EXPECT_TRUE(WIFEXITED(help.status) && WEXITSTATUS(help.status) == 0);
    EXPECT_EQ(too_wide(help.text, 80), std::vector<std::string>{}) << help.text;
    // The exit codes wrap like the options, each meaning going on at its column.
    const std::string codes =
        "\nExit codes:\n"
        "  0        success\n"
        "  1        any other failure, such as an error answer not listed here or a file\n"
        "           that cannot be written; `config import` when some of its creations\n"
        "           failed\n"
        "  2        usage error: wrong arguments, settings or input\n"
        "  3        not signed in, or the credentials were refused (401)\n"
        "  4        forbidden (403)\n"
        "  5        not found (404)\n"
        "  6        conflict (409)\n"
        "  7        network failure, time-out or server error (5xx)\n"
        "  10       `evaluate --exit-code` and `edge evaluate --exit-code`: the flag is\n"
        "           false\n"
        "  128+N    ended by signal N (130 after Ctrl-C)\n";
    EXPECT_TRUE(help.text.ends_with(codes)) << help.text;
}

// The prose closing `completions --help` wraps to a narrow terminal, its
// commands to type stay whole; where it fits it stays as written.
TEST(HelpWidth, CompletionsProseWrapsToTheTerminal) {
    const std::string as_written =
        "         (loaded by the bash-completion package; without it add\n"
        "         `source <(kestrune completions bash)` to ~/.bashrc)\n";
    EXPECT_NE(run_kestrune({"completions", "--help"}).out.find(as_written), std::string::npos);

    TerminalScript script;
    script.out_columns = 60;
    auto help = run_kestrune({"completions", "--help"}, {}, "", script);
    ASSERT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("         (loaded by the bash-completion package; without it\n"
                            "         add `source <(kestrune completions bash)` to\n"
                            "         ~/.bashrc)\n"),
              std::string::npos)
        << help.out;
    for (const std::string& line : too_wide(help.out, 60))
        EXPECT_TRUE(line.find("mkdir -p") != std::string::npos || line.find("fpath=(") != std::string::npos) << line;
}

// Every command's help, at the narrowest common terminal width.
TEST(HelpWidth, EveryHelpFitsEightyColumns) {
    TerminalScript script;
    script.out_columns = 80;
    std::vector<std::pair<const argparse::Command*, std::vector<std::string>>> queue;
    const argparse::Command grammar = Cli::command();
    queue.emplace_back(&grammar, std::vector<std::string>{});
    std::size_t pages = 0;
    for (std::size_t next = 0; next < queue.size(); ++next) {
        auto [cmd, path] = queue[next];
        for (const argparse::Command& sub : cmd->subcommands) {
            std::vector<std::string> words = path;
            words.push_back(sub.name);
            if (!sub.hidden) queue.emplace_back(&sub, std::move(words));
        }
        std::vector<std::string> args = path;
        args.push_back("--help");
        auto help = run_kestrune(args, {}, "", script);
        ASSERT_EQ(help.exit_code, 0) << ::testing::PrintToString(args) << help.err;
        EXPECT_EQ(too_wide(help.out, 80), std::vector<std::string>{}) << ::testing::PrintToString(args);
        ++pages;
    }
    EXPECT_GT(pages, 100u);  // the walk reached the whole tree
}

}  // namespace
}  // namespace kestrune::testing
