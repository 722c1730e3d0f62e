/*
 * Runs the Node.js OFREP test server as a child process. start finds node on PATH, spawns
 * ofrep_server.mjs with pipes on its stdin and stdout, and takes the port from its first stdout
 * line; on failure error_ holds the reason and port_ stays 0. stop closes stdin, sends SIGTERM,
 * falls back to SIGKILL and resets every handle, so both the failure path and the destructor can
 * call it. node_ofrep_missing and node_ofrep_required let tests decide whether to skip.
 */
#include "support/node_ofrep.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace kestrune::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(3);

fs::path node_dir() { return fs::path(KESTRUNE_SOURCE_DIR) / "tests" / "node"; }

// The first executable `node` on PATH, or empty.
std::string find_node() {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to a short default list; empty entries are skipped rather than
    // meaning the current directory.
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(dir) / "node";
            // Directories can pass access with X_OK, so they are excluded separately.
            if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

// Resetting to -1 makes a second call a no-op.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits up to `limit` for the child to end; true when it has been reaped.
bool reap_within(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A waitpid error other than EINTR, such as no such child, also counts as reaped and ends
        // the wait; otherwise it checks every 10 ms.
        if (done == pid || (done < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads the first line the server prints, up to the deadline. Returns false
// with `line` holding what came when the stream ends or time runs out.
bool read_first_line(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
    char chunk[256];
    // Bytes after the newline are discarded, and the line is cut before it.
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Each poll gets only the time left to the deadline, so EINTR retries never extend it.
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        line.append(chunk, static_cast<size_t>(n));
    }
    line.erase(line.find('\n'));
    return true;
}

}  // namespace

std::string node_ofrep_flags_file() { return node_dir() / "flags.json"; }

// Empty when node and both @openfeature packages are present; the error_code overload makes an
// unreadable directory count as absent instead of throwing.
std::string node_ofrep_missing() {
    if (find_node().empty()) return "node is not on PATH: the OFREP test server needs Node.js";
    fs::path modules = node_dir() / "node_modules" / "@openfeature";
    std::error_code ec;
    if (!fs::exists(modules / "flagd-core" / "package.json", ec) || !fs::exists(modules / "core" / "package.json", ec)) {
        return fmt::format("{} lacks its modules: run `npm ci` there (scripts/setup does)", node_dir().string());
    }
    return {};
}

bool node_ofrep_required() {
    const char* ci = std::getenv("CI");
    const char* forced = std::getenv("KESTRUNE_REQUIRE_NODE");
    // True when CI is exactly "true" or KESTRUNE_REQUIRE_NODE holds any nonempty value.
    return (ci && std::string_view(ci) == "true") || (forced && *forced);
}

NodeOfrepServer::NodeOfrepServer(NodeOfrepOptions options) { start(options); }

NodeOfrepServer::~NodeOfrepServer() { stop(); }

std::string NodeOfrepServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void NodeOfrepServer::start(const NodeOfrepOptions& options) {
    std::string node = find_node();
    if (node.empty()) {
        error_ = "node is not on PATH";
        return;
    }
    // Close-on-exec on our ends, so no other child we start holds the
    // server's stdin open and keeps it alive.
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        error_ = fmt::format("pipe: {}", std::strerror(errno));
        return;
    }
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        error_ = fmt::format("pipe: {}", std::strerror(errno));
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return;
    }

    // argv points into these strings, so args must live until posix_spawn returns.
    std::vector<std::string> args{node, (node_dir() / "ofrep_server.mjs").string()};
    if (!options.auth_token.empty()) {
        args.push_back("--auth-token");
        args.push_back(options.auth_token);
    }
    args.push_back(options.flags_file.empty() ? node_ofrep_flags_file() : options.flags_file);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto descriptors 0 and 1 clears close-on-exec on those copies, so the child keeps them
    // while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    // Standard error stays the test's own, so the server's complaints show.
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent drops the child's ends so that closing stdin_fd_ gives the child end of input,
    // and reads on stdout_fd_ see end of stream once the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    stdout_fd_ = out_pipe[0];
    if (rc != 0) {
        // posix_spawn returns the error number instead of setting errno, hence strerror(rc).
        error_ = fmt::format("cannot start {}: {}", node, std::strerror(rc));
        close_fd(stdin_fd_);
        close_fd(stdout_fd_);
        return;
    }
    pid_ = pid;

    std::string line;
    bool got_line = read_first_line(stdout_fd_, line, std::chrono::steady_clock::now() + kStartLimit);
    constexpr std::string_view prefix = "listening 127.0.0.1:";
    int port = 0;
    if (got_line && line.starts_with(prefix)) {
        std::string digits = line.substr(prefix.size());
        char* end = nullptr;
        long value = std::strtol(digits.c_str(), &end, 10);
        if (!digits.empty() && *end == '\0' && value > 0 && value < 65536) port = static_cast<int>(value);
    }
    if (port == 0) {
        error_ = got_line ? fmt::format("the OFREP server printed '{}' instead of its port", line)
                          : fmt::format("the OFREP server gave no port (output so far: '{}'; see its stderr)", line);
        // stop also kills and reaps a child that started but gave no usable port.
        stop();
        return;
    }
    port_ = port;
}

void NodeOfrepServer::stop() {
    // Closing stdin first asks the server to exit before any signal is sent.
    close_fd(stdin_fd_);
    if (pid_ > 0) {
        // The closed stdin already asks it to go; SIGTERM makes sure, and
        // SIGKILL ends one that hangs.
        ::kill(pid_, SIGTERM);
        if (!reap_within(pid_, kStopLimit)) {
            ::kill(pid_, SIGKILL);
            reap_within(pid_, kStopLimit);
        }
        // pid_ is cleared even when the child was not reaped after SIGKILL.
        pid_ = -1;
    }
    // stdout closes last, after the child has been signalled and waited for.
    close_fd(stdout_fd_);
    port_ = 0;
}

}  // namespace kestrune::test
