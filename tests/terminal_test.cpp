/*
 * Checks the console terminal's prompt, choose and say against text, pipe and bad-descriptor
 * input, and the shared stdin reader behind them. Console builds a terminal whose standard error
 * is a pipe, and err() drains what arrived since the previous call, so a test can check each
 * step's output on its own. Results are compared as exact written text plus the answer or error
 * returned.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/stdin_reader.hpp"
#include "terminal.hpp"

using namespace kestrune;

namespace {

// A console terminal answering from `input`, its standard error captured in a pipe.
class Console {
public:
    explicit Console(std::string input) : Console(StdinReader::from_text(std::move(input))) {}
    explicit Console(std::shared_ptr<StdinReader> reader) {
        // Only the read end is made nonblocking, so err() stops at an empty pipe instead of
        // waiting; the terminal's writes stay blocking.
        EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
        ::fcntl(pipe_[0], F_SETFL, O_NONBLOCK);
        // A null reader here makes the terminal read from the installed process-wide reader, as
        // the last test shows.
        terminal_ = make_console_terminal(ConsoleIo{std::move(reader), pipe_[1], nullptr});
    }
    ~Console() {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    Terminal& operator*() { return *terminal_; }
    Terminal* operator->() { return terminal_.get(); }
    // What was written to standard error since the last call.
    std::string err() {
        // The write end stays open, so read never returns end of file here; the loop ends when
        // read fails on the empty nonblocking pipe.
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }

private:
    int pipe_[2] = {-1, -1};
    std::unique_ptr<Terminal> terminal_;
};

}  // namespace

TEST(Prompt, WritesTheLabelAndTrimsTheAnswer) {
    struct Case {
        const char* input;
        std::optional<std::string> default_value;
        const char* written;
        const char* answer;
    };
    // Surrounding whitespace is trimmed, Unicode spaces such as U+3000 included; a blank answer
    // gives the default exactly, inner spaces kept; a typed answer replaces it; a last line
    // without a break still counts. Each written text ends in a newline because text input echoes
    // nothing.
    const Case cases[] = {
        {"alice\n", std::nullopt, "Username: \n", "alice"},
        {"  spaced out \t\r\n", std::nullopt, "Username: \n", "spaced out"},
        {"\u3000 \n", std::nullopt, "Username: \n", ""},
        {"   \n", std::string("https://api.test/api/v1"), "Username [https://api.test/api/v1]: \n",
         "https://api.test/api/v1"},
        {"\n", std::string(" kept as is "), "Username [ kept as is ]: \n", " kept as is "},
        {"other\n", std::string("d"), "Username [d]: \n", "other"},
        {"last line without break", std::nullopt, "Username: \n", "last line without break"},
    };
    for (const Case& c : cases) {
        Console console(c.input);
        auto answer = console->prompt("Username", c.default_value);
        ASSERT_TRUE(answer) << c.input;
        EXPECT_EQ(*answer, c.answer) << c.input;
        EXPECT_EQ(console.err(), c.written) << c.input;
    }
}

TEST(Prompt, PipedLinesAnswerSuccessivePromptsThenInputEnds) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "first\nsecond\n", 13), 13);
    ::close(fds[1]);
    Console console(StdinReader::from_fd(fds[0]));
    EXPECT_EQ(console->prompt("One", std::nullopt).value(), "first");
    EXPECT_EQ(console->prompt("Two", std::nullopt).value(), "second");
    // The pipe is at end of file by now, so this fails with exit code 2 despite the default: a
    // default fills in a blank line, not missing input.
    auto third = console->prompt("Kestrune API URL", std::string("x"));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message(), "no input for 'Kestrune API URL'");
    EXPECT_EQ(third.error().exit_code(), 2);
    EXPECT_EQ(console.err(), "One: \nTwo: \nKestrune API URL [x]: \n");
    ::close(fds[0]);
}

TEST(Prompt, Failures) {
    // \xc3 opens a two-byte UTF-8 sequence that the newline does not complete, so the answer is
    // not valid UTF-8.
    Console invalid("caf\xc3\n");
    auto bad = invalid->prompt("Name", std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), CliError::Kind::Other);

    // Standard error -1 makes writing the label fail, and the OS error text is returned.
    auto unwritable = make_console_terminal(ConsoleIo{StdinReader::from_text("x\n"), -1, nullptr})
                          ->prompt("Name", std::nullopt);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind(), CliError::Kind::Other);
    EXPECT_EQ(unwritable.error().message(), "Bad file descriptor (os error 9)");

    Console unreadable(StdinReader::from_fd(-1));
    auto read_error = unreadable->prompt("Name", std::nullopt);
    ASSERT_FALSE(read_error);
    EXPECT_EQ(read_error.error().kind(), CliError::Kind::Other);
    EXPECT_EQ(read_error.error().message(), "Bad file descriptor (os error 9)");
}

TEST(Choose, ListsTheItemsAndReasksUntilANumberFits) {
    struct Case {
        const char* input;
        std::size_t index;
        int reasks;
    };
    // The index is zero-based while typed numbers start at 1; blank picks the shown default 1; a
    // plus sign and surrounding spaces are accepted. In the last case zero, a negative, trailing
    // letters, an overflowing number, a decimal, a doubled sign and a bare sign are each rejected
    // once, seven re-asks before 3 is taken.
    const Case cases[] = {
        {"2\n", 1, 0},
        {"\n", 0, 0},
        {"+3\n", 2, 0},
        {" 3 \n", 2, 0},
        {"4\n2\n", 1, 1},
        {"0\n-1\n2x\n99999999999999999999999\n1.0\n++1\n+\n3\n", 2, 7},
    };
    for (const Case& c : cases) {
        Console console(c.input);
        auto chosen = console->choose("Team", {"a", "b", "c"});
        ASSERT_TRUE(chosen) << c.input;
        EXPECT_EQ(*chosen, c.index) << c.input;
        std::string expected = "Team:\n  1) a\n  2) b\n  3) c\nChoose a number [1]: \n";
        for (int i = 0; i < c.reasks; ++i) expected += "enter a number from 1 to 3\nChoose a number [1]: \n";
        EXPECT_EQ(console.err(), expected) << c.input;
    }
}

TEST(Choose, EmptyListAndEndOfInput) {
    Console console("1\n");
    // An empty list fails before anything is written, as the empty err() shows.
    auto empty = console->choose("Environment", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "nothing to choose for 'Environment'");
    EXPECT_EQ(empty.error().exit_code(), 2);
    EXPECT_EQ(console.err(), "");

    Console ended("9\n");
    auto failed = ended->choose("Team", {"only"});
    ASSERT_FALSE(failed);
    // The error names the re-asked "Choose a number" question, not the "Team" label.
    EXPECT_EQ(failed.error().message(), "no input for 'Choose a number'");
    EXPECT_EQ(ended.err(),
              "Team:\n  1) only\nChoose a number [1]: \nenter a number from 1 to 1\nChoose a number [1]: \n");
}

TEST(Say, WritesALine) {
    Console console("");
    console->say("Open this page: https://x.test");
    // Each say ends its text with a newline, so an empty text gives a blank line.
    console->say("");
    EXPECT_EQ(console.err(), "Open this page: https://x.test\n\n");
}

TEST(StdinReader, LinesThenTheRestShareOneBuffer) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string big(200000, 'x');
    std::string input = "answer\n{\"body\": \"" + big + "\"}\n";
    // A child writes the input because it is larger than a pipe usually holds; written from this
    // process before reading, the write would block forever.
    pid_t writer = ::fork();
    if (writer == 0) {
        ::close(fds[0]);
        (void)!::write(fds[1], input.data(), input.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    auto reader = StdinReader::from_fd(fds[0]);
    auto previous = set_stdin_reader(reader);
    // read_line keeps the line break; whatever was read past it stays in the reader's buffer and
    // must come back through read_standard_input.
    auto line = stdin_reader()->read_line();
    ASSERT_TRUE(line && *line);
    EXPECT_EQ(**line, "answer\n");
    auto rest = read_standard_input();
    ASSERT_TRUE(rest);
    // 7 is the length of "answer\n".
    EXPECT_EQ(*rest, input.substr(7));
    EXPECT_EQ(stdin_reader()->read_line().value(), std::nullopt);
    EXPECT_EQ(read_standard_input().value(), "");
    // set_stdin_reader returns the reader it replaces, which shows ours was still the installed
    // one.
    EXPECT_EQ(set_stdin_reader(previous), reader);
    ::close(fds[0]);
    ::waitpid(writer, nullptr, 0);
}

TEST(StdinReader, ConsoleTerminalUsesTheInstalledReader) {
    auto previous = set_stdin_reader(StdinReader::from_text("from the shared reader\nrest"));
    Console console{std::shared_ptr<StdinReader>()};
    // The prompt takes the first line from the installed reader and leaves "rest" for
    // read_standard_input, so both share one position.
    EXPECT_EQ(console->prompt("Q", std::nullopt).value(), "from the shared reader");
    EXPECT_EQ(read_standard_input().value(), "rest");
    set_stdin_reader(previous);
}
