// End-to-end runs of the built program: exit codes, closed descriptors,
// a closed pipe, the captured environment, signals during an export and
// memory running out.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"
#include "support/test_io.hpp"

namespace kestrune {
namespace {

struct Exec {
    int exit_code = -1;
    std::string out;
    std::string err;
};

enum class Stdout { Capture, Closed, ClosedPipe, File };

// Where standard output goes for Stdout::File, and the file-size limit.
struct OutFile {
    std::string path;
    rlim_t size_limit = RLIM_INFINITY;
};

std::string slurp(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// execve's argument and environment vectors, built before a fork: after it,
// a process with threads (the fake backend's) must not allocate.
struct ExecVectors {
    ExecVectors(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        argv.push_back(const_cast<char*>(KESTRUNE_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    std::vector<char*> argv, envp;
};

// Runs the binary with exactly these environment entries ("NAME=value"),
// its address space limited to `address_space` bytes.
Exec exec_kestrune(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   Stdout mode = Stdout::Capture, const OutFile& file = {},
                   rlim_t address_space = RLIM_INFINITY) {
    int out_pipe[2], err_pipe[2];
    EXPECT_EQ(pipe(out_pipe), 0);
    EXPECT_EQ(pipe(err_pipe), 0);
    if (mode == Stdout::ClosedPipe) close(out_pipe[0]);  // nobody will ever read stdout
    int file_fd = mode == Stdout::File ? open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    EXPECT_EQ(mode == Stdout::File, file_fd >= 0);
    ExecVectors vectors(args, env);
    pid_t pid = fork();
    if (pid == 0) {
        if (mode == Stdout::Closed) close(1);
        else dup2(mode == Stdout::File ? file_fd : out_pipe[1], 1);
        // The program itself sees to it that a write past the limit fails
        // rather than ending it with SIGXFSZ.
        signal(SIGXFSZ, SIG_DFL);
        if (file.size_limit != RLIM_INFINITY) {
            struct rlimit limit {file.size_limit, file.size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        dup2(err_pipe[1], 2);
        close(out_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        if (mode != Stdout::ClosedPipe) close(out_pipe[0]);
        if (address_space != RLIM_INFINITY) {
            struct rlimit limit {address_space, address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        execve(KESTRUNE_BINARY, vectors.argv.data(), vectors.envp.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (file_fd >= 0) close(file_fd);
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
    EXPECT_EQ(exec_kestrune({"--help"}, {}, Stdout::Closed).exit_code, 0);
    testing::TempHome home;
    std::vector<std::string> env{"KESTRUNE_CONFIG_FILE=" + home.config_file().string(),
                                 "KESTRUNE_SHARED_CREDENTIALS_FILE=" + home.credentials_file().string()};
    EXPECT_EQ(exec_kestrune({"whoami"}, env, Stdout::ClosedPipe).exit_code, 3);
}

// Standard output on a full device, past the file-size limit and into a pipe
// nobody reads: a failed write is an error with exit 1, whether it comes in
// the middle (a long completion script) or at the final flush (help); a
// reader that has gone ends the run quietly with its own code.
TEST(Binary, AFailedWriteToStandardOutputIsAnError) {
    testing::TempHome home;
    std::vector<std::string> env{"KESTRUNE_CONFIG_FILE=" + home.config_file().string(),
                                 "KESTRUNE_SHARED_CREDENTIALS_FILE=" + home.credentials_file().string()};
    const std::string file = (home.dir() / "out").string();
    const std::string full = "cannot write to standard output: No space left on device (os error 28)";
    const std::string too_large = "cannot write to standard output: File too large (os error 27)";
    struct Case {
        std::vector<std::string> args;
        Stdout mode;
        OutFile out;
        int exit_code;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"--help"}, Stdout::File, {"/dev/full"}, 1, "error: " + full + "\n"},
        {{"--output", "text", "completions", "bash"}, Stdout::File, {"/dev/full"}, 1, "error: " + full + "\n"},
        // Not a terminal: the run's errors are JSON.
        {{"completions", "bash"}, Stdout::File, {"/dev/full"}, 1,
         "{\n  \"error\": \"error\",\n  \"message\": \"" + full + "\"\n}\n"},
        {{"--help"}, Stdout::File, {file, 1024}, 1, "error: " + too_large + "\n"},
        {{"--output", "text", "completions", "bash"}, Stdout::File, {file, 1024}, 1, "error: " + too_large + "\n"},
        {{"--help"}, Stdout::ClosedPipe, {}, 0, ""},
        {{"completions", "bash"}, Stdout::ClosedPipe, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + (c.mode == Stdout::ClosedPipe ? " into a closed pipe" : " into " + c.out.path));
        Exec r = exec_kestrune(c.args, env, c.mode, c.out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        if (c.out.size_limit != RLIM_INFINITY) {
            EXPECT_EQ(std::filesystem::file_size(c.out.path), c.out.size_limit);
        }
    }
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

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers' shadow memory needs more address space than any limit here
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

const std::string kOutOfMemory = "Cannot allocate memory (os error 12)\n";

// Reading a file far larger than the address space allowed fails in the
// middle of a command; the program says so in one line.
TEST(Binary, MemoryRunningOutInACommandEndsWithOneLine) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    testing::TempHome home;
    fs::path snapshot = home.dir() / "snapshot.bin";
    home.write(snapshot, "");
    fs::resize_file(snapshot, 256 << 20);  // sparse: no disk space used
    Exec r = exec_kestrune({"edge", "snapshot", "verify", snapshot.string(), "--trusted-key", "k:AAAA"},
                           {"HOME=" + home.dir().string()}, Stdout::Capture, {}, 96 << 20);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "error: " + kOutOfMemory);
}

// A scan with hits under address-space limits from tight to ample: the
// regular-expression library compiles lazily inside std::call_once, so memory
// can run out while an exception crosses the C library's frames. Every run
// either completes or ends with one error line and exit 1, never an abort.
TEST(Binary, MemoryRunningOutDuringAScanNeverAborts) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    testing::TempHome home;
    Json features = Json::array();
    std::string keys[10];
    for (int i = 0; i < 10; ++i) {
        keys[i] = "flag-key-" + std::to_string(i);
        features.push_back({{"key", keys[i]}});
    }
    for (int file = 0; file < 15; ++file) {
        std::string text;
        for (int line = 0; line < 40; ++line)
            text += "if (client.variation('" + keys[(file + line) % 10] + "', false)) { step" + std::to_string(line) +
                    "(); }\n";
        home.write(home.dir() / "co" / ("file" + std::to_string(file) + ".js"), text);
    }
    testing::FakeBackend backend;
    const std::string team = "/api/v1/teams/3f2a6c1e-8d4b-4f7a-9c0e-5b1d2e3f4a5b";
    backend.on("GET", team + "/features", testing::Reply::json(200, features));
    backend.on("GET", team + "/code-refs/deleted-keys", testing::Reply::json(200, {{"keys", Json::array()}}));
    std::vector<std::string> env{"HOME=" + home.dir().string(), "KESTRUNE_URL=" + backend.url("/api/v1"),
                                 "KESTRUNE_TOKEN=tok", "KESTRUNE_TEAM=3f2a6c1e-8d4b-4f7a-9c0e-5b1d2e3f4a5b",
                                 "NO_PROXY=127.0.0.1,localhost"};
    std::vector<std::string> args{"code-refs", "scan", "--dry-run", "--output", "text",
                                  "--dir", (home.dir() / "co").string(), "--repo", "git.example.com/acme/shop",
                                  "--branch", "main", "--commit", "9fceb02d0ae598e95dc970b74767f19372d61af8"};
    for (rlim_t mebibytes : {60, 70, 80, 90, 100, 150}) {
        Exec r = exec_kestrune(args, env, Stdout::Capture, {}, mebibytes << 20);
        std::string where = std::to_string(mebibytes) + " MiB: " + r.err;
        if (r.exit_code == 0) continue;
        EXPECT_EQ(r.exit_code, 1) << where;
        EXPECT_TRUE(r.err.ends_with(kOutOfMemory)) << where;
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << where;
    }
}

// The binary running in the background with its standard error in a file.
// The signals the program guards against have their default dispositions in
// it, whatever the test process inherited, except `ignored`, which it starts
// with ignored (as under nohup).
class Background {
public:
    Background(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& err_file,
               int ignored = 0)
        : err_file_(err_file) {
        ExecVectors vectors(args, env);
        int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        int err_fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(err_fd, 2);
            struct sigaction action {};
            sigemptyset(&action.sa_mask);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                action.sa_handler = sig == ignored ? SIG_IGN : SIG_DFL;
                ::sigaction(sig, &action, nullptr);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execve(KESTRUNE_BINARY, vectors.argv.data(), vectors.envp.data());
            ::_exit(127);
        }
        ::close(null_fd);
        ::close(err_fd);
    }
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const {
        siginfo_t info{};
        return pid_ > 0 && ::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    std::string err() const {
        std::ifstream in(err_file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The wait status, or nullopt when the program is still running after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

private:
    fs::path err_file_;
    pid_t pid_ = -1;
};

// True once the file holds at least `size` bytes, false when the program ends
// first or nothing comes within ten seconds.
bool wait_for_size(const fs::path& file, off_t size, const Background& run) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && run.running()) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && st.st_size >= size) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

struct ExportRun {
    testing::FakeBackend backend;
    testing::TempHome home;
    fs::path dir = home.dir() / "exports";
    fs::path file = dir / "audit.csv";
    fs::path partial = dir / "audit.csv.partial";

    explicit ExportRun(testing::Reply reply) {
        backend.on("GET", "/api/v1/audit/export", std::move(reply));
        home.write(file, "earlier export");
    }
    std::unique_ptr<Background> start(int ignored = 0) const {
        std::vector<std::string> env{"HOME=" + home.dir().string(),
                                     "KESTRUNE_CONFIG_FILE=" + home.config_file().string(),
                                     "KESTRUNE_SHARED_CREDENTIALS_FILE=" + home.credentials_file().string(),
                                     "KESTRUNE_URL=" + backend.url("/api/v1"), "KESTRUNE_TOKEN=tok",
                                     "NO_PROXY=127.0.0.1,localhost"};
        return std::make_unique<Background>(
            std::vector<std::string>{"audit-log", "export", "--from", "a", "--to", "b", "--out", file.string()}, env,
            home.dir() / "stderr", ignored);
    }
};

// A signal in the middle of the body removes FILE.partial and ends the
// program with that signal; the earlier FILE stays as it was.
TEST(Binary, ASignalDuringAnExportRemovesThePartialFile) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        testing::Reply stalled = testing::Reply::text(200, "first,row\nsecond,row\n");
        stalled.stall_after = 10;
        ExportRun e(stalled);
        auto run = e.start();
        ASSERT_TRUE(wait_for_size(e.partial, 10, *run)) << sigabbrev_np(sig) << ": " << run->err();
        ::kill(run->pid(), sig);
        auto status = run->wait(10s);
        ASSERT_TRUE(status) << sigabbrev_np(sig) << ": still running";
        ASSERT_TRUE(WIFSIGNALED(*status)) << sigabbrev_np(sig) << ": status " << *status << ", " << run->err();
        EXPECT_EQ(WTERMSIG(*status), sig) << sigabbrev_np(sig);
        EXPECT_EQ(e.home.read(e.file), "earlier export") << sigabbrev_np(sig);
        EXPECT_EQ(testing::names_in(e.dir), std::vector<std::string>{"audit.csv"}) << sigabbrev_np(sig);
    }
}

// Under nohup the hang-up changes nothing: the export completes.
TEST(Binary, AnIgnoredHangUpLetsTheExportFinish) {
    testing::Reply slow = testing::Reply::text(200, "first,row\nsecond,row\n");
    slow.piece_size = 4;
    slow.piece_delay = 100ms;
    ExportRun e(slow);
    auto run = e.start(SIGHUP);
    ASSERT_TRUE(wait_for_size(e.partial, 4, *run)) << run->err();
    ::kill(run->pid(), SIGHUP);
    auto status = run->wait(10s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0) << run->err();
    EXPECT_EQ(e.home.read(e.file), "first,row\nsecond,row\n");
    EXPECT_EQ(testing::names_in(e.dir), std::vector<std::string>{"audit.csv"});
}

}  // namespace
}  // namespace kestrune
