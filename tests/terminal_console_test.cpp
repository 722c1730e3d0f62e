// The console terminal's own lines: a prompt whose answer did not end the
// line on a terminal gets its line break from the terminal object, texts it
// shows have their control characters escaped, and a password asked for
// without any terminal says what to do instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stdin_reader.hpp"
#include "support/test_io.hpp"
#include "terminal.hpp"

namespace kestrune {
namespace {

using testing::read_rest;

// A console terminal answering from `reader`, its standard error a pipe.
class Console {
public:
    explicit Console(std::shared_ptr<StdinReader> reader) {
        EXPECT_EQ(::pipe2(err_, O_CLOEXEC | O_NONBLOCK), 0);
        terminal_ = make_console_terminal(ConsoleIo{std::move(reader), err_[1], nullptr});
    }
    ~Console() {
        ::close(err_[0]);
        ::close(err_[1]);
    }
    Terminal* operator->() { return terminal_.get(); }
    std::string err() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    int err_[2] = {-1, -1};
    std::unique_ptr<Terminal> terminal_;
};

// A pipe holding `text`, closed for writing: input piped in advance.
std::shared_ptr<StdinReader> piped(const std::string& text) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    return StdinReader::from_fd(fds[0]);  // left open: the test process ends soon
}

// What the prompts wrote and what they returned ("=answer" or "!message").
struct Transcript {
    std::string err;
    std::vector<std::string> results;
};

Transcript ask(std::shared_ptr<StdinReader> reader, const std::vector<std::optional<std::string>>& defaults) {
    Console console(std::move(reader));
    Transcript t;
    for (std::size_t i = 0; i < defaults.size(); ++i) {
        auto answer = console->prompt("Q" + std::to_string(i + 1), defaults[i]);
        t.results.push_back(answer ? "=" + *answer : "!" + answer.error().message());
    }
    t.err = console.err();
    return t;
}

TEST(ConsolePrompt, EndsTheLineWhenNoTerminalEchoDid) {
    using Source = std::function<std::shared_ptr<StdinReader>(const std::string&)>;
    const Source text = [](const std::string& s) { return StdinReader::from_text(s); };
    const Source pipe = [](const std::string& s) { return piped(s); };
    struct Case {
        const char* name;
        Source source;
        std::string input;
        std::vector<std::optional<std::string>> defaults;
        std::string err;
        std::vector<std::string> results;
    };
    const Case cases[] = {
        {"text answer", text, "alice\n", {std::nullopt}, "Q1: \n", {"=alice"}},
        {"piped answers, then the end", pipe, "one\n\n", {std::nullopt, "d", "https://x.test"},
         "Q1: \nQ2 [d]: \nQ3 [https://x.test]: \n", {"=one", "=d", "!no input for 'Q3'"}},
        {"last line without a break", pipe, "last", {std::nullopt}, "Q1: \n", {"=last"}},
        {"nothing piped", pipe, "", {std::nullopt}, "Q1: \n", {"!no input for 'Q1'"}},
        {"empty text", text, "", {"x"}, "Q1 [x]: \n", {"!no input for 'Q1'"}},
    };
    for (const Case& c : cases) {
        Transcript t = ask(c.source(c.input), c.defaults);
        EXPECT_EQ(t.err, c.err) << c.name;
        EXPECT_EQ(t.results, c.results) << c.name;
    }
}

TEST(ConsolePrompt, AFailedReadEndsTheLineToo) {
    Transcript t = ask(StdinReader::from_fd(-1), {std::nullopt});
    EXPECT_EQ(t.err, "Q1: \n");
    EXPECT_EQ(t.results, std::vector<std::string>{"!Bad file descriptor (os error 9)"});
}

// On a terminal the echo of Enter ends the line: nothing is added. When the
// input ends there (the end-of-input key), no echo did, so the line is ended.
TEST(ConsolePrompt, OnATerminalOnlyTheEchoEndsTheLine) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::write(master, "typed\n\x04", 7), 7);
    Transcript t = ask(StdinReader::from_fd(slave), {std::nullopt, std::nullopt});
    EXPECT_EQ(t.err, "Q1: Q2: \n");
    EXPECT_EQ(t.results, (std::vector<std::string>{"=typed", "!no input for 'Q2'"}));
    ::close(master);
    ::close(slave);
}

TEST(ConsoleChoose, PipedAnswersKeepEveryLineWhole) {
    Console console(piped("5\n2\n"));
    auto chosen = console->choose("Team", {"a", "b"});
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, 1u);
    EXPECT_EQ(console.err(),
              "Team:\n  1) a\n  2) b\nChoose a number [1]: \nenter a number from 1 to 2\nChoose a number [1]: \n");
}

// Labels, defaults, choice items and said texts may come from a server.
TEST(ConsoleEscaping, ControlsAreShownEscaped) {
    Console console(StdinReader::from_text("\n\n"));
    EXPECT_EQ(console->prompt("Name\x1b[2J", std::string("d\xc2\x9b" "1m")).value(), "d\xc2\x9b" "1m");
    EXPECT_EQ(console.err(), "Name\\u{1b}[2J [d\\u{9b}1m]: \n");

    EXPECT_EQ(console->choose("Provider\r", {"okta\x07", "caf\xc3\xa9\x7f"}).value(), 0u);
    EXPECT_EQ(console.err(), "Provider\\u{d}:\n  1) okta\\u{7}\n  2) caf\xc3\xa9\\u{7f}\nChoose a number [1]: \n");

    console->say("Code:\tABCD\x1b]0;pwned\x07\nnext line\b");
    EXPECT_EQ(console.err(), "Code:\tABCD\\u{1b}]0;pwned\\u{7}\nnext line\\u{8}\n");
}

// What a child reports of prompt_secret: "ok:<secret>" or "err:<exit>:<message>".
std::string secret_result(const Result<std::string>& secret) {
    if (secret) return "ok:" + *secret;
    return "err:" + std::to_string(secret.error().exit_code()) + ":" + secret.error().message();
}

// Runs prompt_secret in a child of its own session: without a controlling
// terminal when `pty_slave` is -1, else with that pseudo-terminal as it.
// `meanwhile` plays the user's part from the parent.
std::string secret_in_child(int pty_slave = -1, int pty_master = -1, const std::function<void()>& meanwhile = {}) {
    int results[2];
    EXPECT_EQ(::pipe(results), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(results[0]);
        if (pty_master >= 0) ::close(pty_master);
        ::setsid();  // a new session has no controlling terminal
        if (pty_slave >= 0) {
            ::ioctl(pty_slave, TIOCSCTTY, 0);
            ::close(pty_slave);
        }
        std::string text = secret_result(make_console_terminal()->prompt_secret("Password"));
        (void)!::write(results[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(results[1]);
    if (meanwhile) meanwhile();
    std::string result = read_rest(results[0]);
    ::close(results[0]);
    ::waitpid(pid, nullptr, 0);
    return result;
}

bool echo_on(int fd) {
    termios t{};
    return ::tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

TEST(ConsoleSecret, WithoutATerminalSaysToUseAToken) {
    EXPECT_EQ(secret_in_child(),
              "err:2:cannot read 'Password': there is no terminal to read a password from; in scripts, use a token "
              "(--token or KESTRUNE_TOKEN)");
}

// Other failures keep their own text; the prompt's line is ended on the
// terminal, since no echoed Enter did it.
TEST(ConsoleSecret, EndOfInputKeepsItsTextAndEndsTheLine) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string shown;
    std::string result = secret_in_child(slave, master, [&] {
        shown = testing::read_until(master, "Password: ");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (echo_on(slave) && std::chrono::steady_clock::now() < deadline) ::usleep(1000);
        EXPECT_EQ(::write(master, "\x04", 1), 1);  // the end-of-input key
    });
    EXPECT_EQ(result, "err:2:cannot read 'Password': unexpected end of file");
    EXPECT_EQ(shown, "Password: ");
    EXPECT_EQ(read_rest(master, std::chrono::milliseconds(200)), "\r\n");
    ::close(slave);
    ::close(master);
}

}  // namespace
}  // namespace kestrune
