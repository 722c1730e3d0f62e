// End-to-end runs of the built program: exit codes, closed descriptors,
// a closed pipe and the captured environment.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_driver.hpp"

namespace kestrune {
namespace {

struct Exec {
    int exit_code = -1;
    std::string out;
    std::string err;
};

enum class Stdout { Capture, Closed, ClosedPipe };

std::string slurp(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Runs the binary with exactly these environment entries ("NAME=value").
Exec exec_kestrune(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   Stdout mode = Stdout::Capture) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    if (mode == Stdout::ClosedPipe) close(out_pipe[0]);  // nobody will ever read stdout
    pid_t pid = fork();
    if (pid == 0) {
        if (mode == Stdout::Closed) close(1);
        else dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (mode != Stdout::ClosedPipe) close(out_pipe[0]);
        std::vector<char*> argv{const_cast<char*>(KESTRUNE_BINARY)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(KESTRUNE_BINARY, argv.data(), envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    Exec result;
    if (mode != Stdout::ClosedPipe) {
        result.out = slurp(out_pipe[0]);
        close(out_pipe[0]);
    }
    result.err = slurp(err_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TEST(Binary, HelpVersionAndUsageErrors) {
    Exec help = exec_kestrune({"--help"}, {});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: kestrune [OPTIONS] <COMMAND>"), std::string::npos);
    Exec version = exec_kestrune({"--version"}, {});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "kestrune 2.0.1\n");
    Exec unknown = exec_kestrune({"--no-such-option"}, {});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_NE(unknown.err.find("error: unexpected argument '--no-such-option' found"), std::string::npos);
}

TEST(Binary, AClosedReaderOrClosedStdoutKeepsTheExitCode) {
    EXPECT_EQ(exec_kestrune({"--help"}, {}, Stdout::ClosedPipe).exit_code, 0);
    EXPECT_EQ(exec_kestrune({"--help"}, {}, Stdout::Closed).exit_code, 0);
    testing::TempHome home;
    std::vector<std::string> env{"KESTRUNE_CONFIG_FILE=" + home.config_file().string(),
                                 "KESTRUNE_SHARED_CREDENTIALS_FILE=" + home.credentials_file().string()};
    EXPECT_EQ(exec_kestrune({"whoami"}, env, Stdout::ClosedPipe).exit_code, 3);
}

TEST(Binary, EnvironmentCapture) {
    testing::TempHome home;
    std::vector<std::string> base{"KESTRUNE_CONFIG_FILE=" + home.config_file().string(),
                                  "KESTRUNE_SHARED_CREDENTIALS_FILE=" + home.credentials_file().string()};
    const std::string text_error = "error: no credentials for profile default: run kestrune configure or kestrune login\n";
    // Of a name given twice, the later value wins.
    auto env = base;
    env.push_back("KESTRUNE_OUTPUT=json");
    env.push_back("KESTRUNE_OUTPUT=text");
    EXPECT_EQ(exec_kestrune({"whoami"}, env).err, text_error);
    // A value that is not UTF-8 is invisible, so the earlier one stands.
    env = base;
    env.push_back("KESTRUNE_OUTPUT=text");
    env.push_back("KESTRUNE_OUTPUT=te\xffxt");
    EXPECT_EQ(exec_kestrune({"whoami"}, env).err, text_error);
}

}  // namespace
}  // namespace kestrune
