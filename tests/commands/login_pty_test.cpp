// `kestrune login` as a built program under a pseudo-terminal: the password
// is read from the controlling terminal without echo, never from standard
// input; without a controlling terminal the login fails and writes nothing.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/login_fixture.hpp"
#include "support/test_io.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the terminal's local mode flags and reports the ECHO bit.
bool echo_on(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return (t.c_lflag & ECHO) != 0;
}

// The built program with the given arguments and environment, standard input
// from a pipe holding a decoy line, standard output and error to pipes. With
// a terminal slave it becomes the child's controlling terminal.
struct Child {
    // The argv and envp pointers point into argv_text and env_text. Those strings live until the
    // child's execve, because fork copies this stack frame.
    Child(const std::vector<std::string>& args, const EnvMap& env, int terminal_slave) {
        std::vector<std::string> argv_text{KESTRUNE_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text;
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2], out[2], err[2];
        // O_CLOEXEC keeps stray pipe ends out of the program. The copies that dup2 puts on 0, 1
        // and 2 lose that flag and stay open.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        (void)!::write(in[1], "decoy\n", 6);
        ::close(in[1]);
        pid = ::fork();
        if (pid == 0) {
            ::setsid();
            if (terminal_slave >= 0) ::ioctl(terminal_slave, TIOCSCTTY, 0);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdout_fd = out[0];
        stderr_fd = err[0];
    }
    ~Child() {
        // Kills and reaps a child that wait() has not collected; wait() sets pid to -1.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(stdout_fd);
        ::close(stderr_fd);
    }
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        // -1 means the child did not exit normally, for example because a signal killed it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid = -1;
    int stdout_fd = -1, stderr_fd = -1;
};

EnvMap program_env(const TempHome& home) {
    EnvMap env = home.env();
    // NO_PROXY keeps the requests to the local fake backend off any proxy. PATH is fixed to the
    // system directories.
    env["NO_PROXY"] = "127.0.0.1,localhost";
    env["PATH"] = "/usr/bin:/bin";
    return env;
}

TEST(LoginUnderTerminal, ThePasswordComesFromTheTerminalWithoutEcho) {
    TempHome home;
    FakeBackend backend;
    backend.on("POST", "/api/v1/auth/login", Reply::json(200, login_answer("t1")));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Echo starts on, so turning it off later must be the program's doing.
    ASSERT_TRUE(echo_on(slave));
    Child child({"login", "--url", backend.url("/api/v1"), "--username", "ann", "--output", "text"},
                program_env(home), slave);
    EXPECT_EQ(read_until(master, "Password: "), "Password: ");
    // Waits until the program has disabled echo after printing the prompt. Writing earlier could
    // let the terminal echo the password.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (echo_on(slave) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(echo_on(slave));
    // The trailing space is kept: the body below shows the password is not trimmed.
    ASSERT_EQ(::write(master, "s3cret \n", 8), 8);
    EXPECT_EQ(child.wait(), 0) << read_rest(child.stderr_fd, 100ms);
    EXPECT_EQ(read_rest(child.stdout_fd, 1000ms), "Logged in as ann (session 'default')\n");
    // Only the line break came back: the password was never shown.
    EXPECT_EQ(read_rest(master, 100ms), "\r\n");
    // Echo is restored once the password has been read.
    EXPECT_TRUE(echo_on(slave));
    ASSERT_EQ(backend.request_count(), 1u);
    EXPECT_EQ(backend.requests()[0].body, R"({"password":"s3cret ","username":"ann"})");
    // The password never reaches the profile file; only the session cache is written.
    EXPECT_EQ(home.read(home.config_file()).find("s3cret"), std::string::npos);
    EXPECT_TRUE(fs::exists(home.sessions_dir() / "default.json"));
    ::close(master);
    ::close(slave);
}

TEST(LoginUnderTerminal, NoControllingTerminalFailsAndWritesNothing) {
    TempHome home;
    FakeBackend backend;
    Child child({"login", "--url", backend.url("/api/v1"), "--username", "ann", "--output", "text"}, program_env(home),
                -1);
    // Without a controlling terminal the password cannot be read. The run exits 2 before any
    // request or file write.
    EXPECT_EQ(child.wait(), 2);
    std::string err = read_rest(child.stderr_fd, 1000ms);
    EXPECT_TRUE(err.starts_with("error: cannot read 'Password': ")) << err;
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_FALSE(fs::exists(home.config_file()));
    EXPECT_FALSE(fs::exists(home.sessions_dir()));
}

}  // namespace
}  // namespace kestrune::testing
