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
#include <vector>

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

// The real program asks the terminal it writes to.
TEST(HelpWidth, UnderAPseudoTerminal) {
    int master = -1, slave = -1;
    struct winsize size {};
    size.ws_col = 72;
    size.ws_row = 40;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(slave, STDOUT_FILENO);
        ::close(master);
        ::execl(KESTRUNE_BINARY, "kestrune", "metrics", "--help", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the child has closed its side
        text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(text.find("Usage: kestrune metrics"), std::string::npos) << text;
    EXPECT_LE(widest_line(text), 72u) << text;
    EXPECT_GT(widest_line(text), 62u) << text;
}

}  // namespace
}  // namespace kestrune::testing
