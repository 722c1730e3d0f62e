// The secret prompt under a real pseudo-terminal: echo off while reading,
// restored afterwards and when a signal ends the process; no controlling
// terminal means failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/test_io.hpp"
#include "terminal.hpp"

using namespace kestrune;
using kestrune::testing::read_rest;
using kestrune::testing::read_until;

namespace {

// What the child reports: "ok:<secret>" or "err:<exit code>:<message>".
void report(int fd, const Result<std::string>& secret) {
    std::string text = secret ? "ok:" + *secret
                              : "err:" + std::to_string(secret.error().exit_code()) + ":" + secret.error().message();
    (void)!::write(fd, text.data(), text.size());
}

bool echo_on(int fd) {
    termios t{};
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    return (t.c_lflag & ECHO) != 0;
}

// The prompt is written just before echo goes off: wait for both.
void wait_for_prompt_and_echo_off(int master, int slave) {
    EXPECT_EQ(read_until(master, "Password: "), "Password: ");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (echo_on(slave) && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
}

// A child that asks for a secret on a pseudo-terminal it has as its
// controlling terminal, with standard input redirected to a pipe that holds
// a decoy line. The parent keeps the master and a slave descriptor.
class PtyChild {
public:
    explicit PtyChild(int ignored_signal = 0) {
        EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Read before the fork: afterwards the child may already have turned echo off.
        echo_at_start_ = echo_on(slave_);
        int results[2], decoy[2];
        EXPECT_EQ(::pipe(results), 0);
        EXPECT_EQ(::pipe(decoy), 0);
        (void)!::write(decoy[1], "from stdin\n", 11);
        ::close(decoy[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            ::close(results[0]);
            ::setsid();
            ::ioctl(slave_, TIOCSCTTY, 0);
            ::dup2(decoy[0], STDIN_FILENO);
            ::close(slave_);
            if (ignored_signal) ::signal(ignored_signal, SIG_IGN);
            report(results[1], make_console_terminal()->prompt_secret("Password"));
            ::_exit(0);
        }
        ::close(results[1]);
        ::close(decoy[0]);
        results_ = results[0];
    }
    ~PtyChild() {
        ::close(master_);
        ::close(slave_);
        ::close(results_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool echo_at_start() const { return echo_at_start_; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    pid_t pid() const { return pid_; }
    std::string result() { return read_rest(results_); }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    int master_ = -1, slave_ = -1, results_ = -1;
    pid_t pid_ = -1;
    bool echo_at_start_ = false;
};

}  // namespace

TEST(PromptSecret, ReadsTheTerminalWithEchoOffAndRestoresIt) {
    PtyChild child;
    ASSERT_TRUE(child.echo_at_start());
    wait_for_prompt_and_echo_off(child.master(), child.slave());
    termios during{};
    ASSERT_EQ(::tcgetattr(child.slave(), &during), 0);
    EXPECT_EQ(during.c_lflag & ECHO, 0u);
    EXPECT_NE(during.c_lflag & ECHONL, 0u);

    ASSERT_EQ(::write(child.master(), "  s3cret \n", 10), 10);
    EXPECT_EQ(child.result(), "ok:  s3cret ");
    EXPECT_EQ(child.wait(), 0);
    // Only the line break came back: nothing typed was shown. The echo passes
    // through the pty's queue, so wait for it rather than for a quiet spell.
    EXPECT_EQ(read_until(child.master(), "\r\n"), "\r\n");
    EXPECT_EQ(read_rest(child.master(), std::chrono::milliseconds(100)), "");
    EXPECT_TRUE(echo_on(child.slave()));
}

TEST(PromptSecret, EndOfInputBeforeAnythingTypedFails) {
    PtyChild child;
    wait_for_prompt_and_echo_off(child.master(), child.slave());
    ASSERT_EQ(::write(child.master(), "\x04", 1), 1);
    EXPECT_EQ(child.result(), "err:2:cannot read 'Password': unexpected end of file");
    child.wait();
    EXPECT_TRUE(echo_on(child.slave()));
}

TEST(PromptSecret, ASignalRestoresEchoBeforeEndingTheProcess) {
    struct Case {
        const char* label;
        int signal;
        bool typed;  // sent as the interrupt key on the terminal rather than by kill
    };
    for (Case c : {Case{"interrupt key", SIGINT, true}, Case{"SIGTERM", SIGTERM, false},
                   Case{"SIGHUP", SIGHUP, false}}) {
        PtyChild child;
        wait_for_prompt_and_echo_off(child.master(), child.slave());
        ASSERT_FALSE(echo_on(child.slave())) << c.label;
        if (c.typed) ASSERT_EQ(::write(child.master(), "\x03", 1), 1);
        else ::kill(child.pid(), c.signal);
        int status = child.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << c.label;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.label;
        EXPECT_TRUE(echo_on(child.slave())) << c.label;
    }
}

TEST(PromptSecret, AnIgnoredSignalStaysIgnored) {
    PtyChild child(SIGHUP);
    wait_for_prompt_and_echo_off(child.master(), child.slave());
    ::kill(child.pid(), SIGHUP);
    ASSERT_EQ(::write(child.master(), "pw\n", 3), 3);
    EXPECT_EQ(child.result(), "ok:pw");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(echo_on(child.slave()));
}

TEST(PromptSecret, FailsWithoutAControllingTerminal) {
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(results[0]);
        ::setsid();  // a new session has no controlling terminal
        report(results[1], make_console_terminal()->prompt_secret("Token"));
        ::_exit(0);
    }
    ::close(results[1]);
    std::string result = read_rest(results[0]);
    ::close(results[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(result.starts_with("err:2:cannot read 'Token': ")) << result;
    EXPECT_GT(result.size(), std::string("err:2:cannot read 'Token': ").size());
}
