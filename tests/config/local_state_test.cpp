// The files in ~/.kestrune under hostile local conditions, run through the
// built binary: a file that cannot be read is an error that names it (never
// "not set", never written over), errors about files of secrets quote none of
// their text, parallel runs all keep their changes, a lock held elsewhere
// fails clearly, and a write cut off by a file-size limit leaves nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/session.hpp"
#include "config/files.hpp"
#include "platform/fs.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"
#include "support/test_io.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The user and group id that unprivileged runs switch to.
constexpr uid_t kNobody = 65534;

// Outcome of one run: its exit code, or 128 plus the signal number if it was killed, and all of
// its standard error.
struct Exec {
    int exit_code = -1;
    std::string err;
};

struct ExecOptions {
    bool unprivileged = false;              // run as nobody (the test may run as root)
    std::optional<rlim_t> file_size_limit;  // RLIMIT_FSIZE, as `ulimit -f` sets it
};

// A started run of the binary; its standard error is read by `finish`.
struct Started {
    pid_t pid = -1;
    int err_fd = -1;
};

// Forks and execs the built binary with only the given environment. Standard input and output go
// to /dev/null; only standard error is piped back. Returns a default Started with pid -1 if no
// pipe could be made.
Started start(const std::vector<std::string>& args, const EnvMap& env, const ExecOptions& options = {}) {
    // Built before the fork, so the child only execs.
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    // The char pointers point into args and entries, which both outlive the execve call.
    std::vector<char*> argv{const_cast<char*>(KESTRUNE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    int err_pipe[2];
    if (::pipe(err_pipe) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err_pipe[1], 2);
        ::close(err_pipe[0]);
        ::close(err_pipe[1]);
        // stdin reads end of file at once and stdout is discarded.
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        // The program itself must be what turns a file-size signal away.
        ::signal(SIGXFSZ, SIG_DFL);
        // Soft and hard limits are set in the child only, so the test process itself can still
        // write freely.
        if (options.file_size_limit) {
            struct rlimit limit {*options.file_size_limit, *options.file_size_limit};
            // Exit codes 126 and 127 mark a failed setup or exec in the child, separate from the
            // program's own codes.
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        // Groups are dropped first, then the gid, then the uid, because after setuid the process
        // could no longer change the other two.
        if (options.unprivileged &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        ::execve(KESTRUNE_BINARY, argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(err_pipe[1]);
    // The parent closed its write end, so finish sees end of file once the child and its
    // descendants exit.
    return {pid, err_pipe[0]};
}

// Drains standard error before waiting, so a child that writes more than the pipe holds cannot
// stall while the parent waits.
Exec finish(const Started& run) {
    Exec result;
    // Read to the end, however slow the run (a sanitizer build on a busy machine).
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(run.err_fd, buffer, sizeof buffer)) != 0) {
        // A read interrupted by a signal is retried rather than taken as the end.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.err.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(run.err_fd);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    // Reports a killed run the way a shell does, as 128 plus the signal.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

Exec exec_binary(const std::vector<std::string>& args, const EnvMap& env, const ExecOptions& options = {}) {
    return finish(start(args, env, options));
}

// Root passes permission bits, so the permission faults need special handling.
bool is_root() { return ::geteuid() == 0; }

// --- A file that cannot be read is not an absent file ---

enum class Target { Config, Credentials, SessionCache };

enum class Fault {
    UnreadableFile,       // mode 000
    UnenterableFolder,    // its folder has mode 000
    LinkIntoClosedFolder, // a link to a file in a folder that cannot be entered
    LinkLoop,             // a link to itself
    FileAsFolder,         // its folder is a regular file ("~/.kestrune is a file")
};

struct FaultCase {
    const char* name;
    Fault fault;
    const char* reason;
    bool needs_permissions;  // root reads through permission bits
};

// Each reason is the system text and number the program must show for that fault.
const FaultCase kFaults[] = {
    {"unreadable file", Fault::UnreadableFile, "Permission denied (os error 13)", true},
    {"folder that cannot be entered", Fault::UnenterableFolder, "Permission denied (os error 13)", true},
    {"link into a folder that cannot be entered", Fault::LinkIntoClosedFolder, "Permission denied (os error 13)",
     true},
    {"link loop", Fault::LinkLoop, "Too many levels of symbolic links (os error 40)", false},
    {"folder that is a file", Fault::FileAsFolder, "Not a directory (os error 20)", false},
};

// The home's environment with errors as plain text lines.
EnvMap text_env(const TempHome& home) {
    EnvMap env = home.env();
    env["KESTRUNE_OUTPUT"] = "text";
    return env;
}

// What one target needs: the file the error must name, the run's environment, and the text the
// file must still hold afterwards.
struct TargetSetup {
    fs::path file;     // the file the error must name
    EnvMap env;        // the run's environment
    std::string text;  // what the file holds
};

// The credentials live in a folder of their own, so that a fault in their
// folder is not met first at the profile file.
TargetSetup set_up(const TempHome& home, Target target) {
    TargetSetup s;
    s.env = text_env(home);
    switch (target) {
    case Target::Config:
        s.file = home.config_file();
        s.text = "[default]\nteam=shop\n";
        break;
    case Target::Credentials:
        s.file = home.dir() / "secrets" / "credentials";
        // Pointing the variable at this path makes the program read this file instead of the
        // default one.
        s.env["KESTRUNE_SHARED_CREDENTIALS_FILE"] = s.file.string();
        s.text = "[default]\ntoken=kept-token\n";
        break;
    case Target::SessionCache:
        // The profile selects session s1, so the program looks for s1.json in the sessions folder.
        home.write_config("[default]\nsession=s1\n");
        s.file = home.sessions_dir() / "s1.json";
        // A well-formed cache, so the only problem the run meets is the fault applied later.
        s.text = format_session_cache({"access", "refresh", {1'900'000'000, 0}, {"u1", "ann"}});
        break;
    }
    home.write(s.file, s.text);
    ::chmod(s.file.c_str(), 0600);
    return s;
}

// Puts the fault in place; the returned function takes it away again, so
// the file can be checked afterwards.
std::function<void()> apply(Fault fault, const TempHome& home, const fs::path& file) {
    fs::path folder = file.parent_path();
    switch (fault) {
    case Fault::UnreadableFile:
        ::chmod(file.c_str(), 0);
        // Restoring read access is enough for the content check that follows.
        return [file] { ::chmod(file.c_str(), 0644); };
    case Fault::UnenterableFolder:
        ::chmod(folder.c_str(), 0);
        return [folder] { ::chmod(folder.c_str(), 0755); };
    case Fault::LinkIntoClosedFolder: {
        fs::path closed = home.dir() / "closed";
        fs::create_directories(closed);
        // The real file moves into the closed folder and a link takes its place, so the path
        // resolves only through a folder that cannot be entered.
        fs::rename(file, closed / "real");
        fs::create_symlink(closed / "real", file);
        ::chmod(closed.c_str(), 0);
        return [file, closed] {
            ::chmod(closed.c_str(), 0755);
            fs::remove(file);
            fs::rename(closed / "real", file);
        };
    }
    case Fault::LinkLoop: {
        fs::path saved = home.dir() / "saved";
        fs::rename(file, saved);
        // A link that points to its own path; resolving it fails with too many levels of links.
        fs::create_symlink(file, file);
        return [file, saved] {
            // If the program had replaced the path with a file, the link would be gone.
            EXPECT_TRUE(fs::is_symlink(file)) << "the link was replaced";
            fs::remove(file);
            fs::rename(saved, file);
        };
    }
    case Fault::FileAsFolder: {
        fs::path saved = home.dir() / "saved-folder";
        // The folder is moved aside and a regular file takes its name, so opening the target fails
        // at its parent.
        fs::rename(folder, saved);
        home.write(folder, "a file, not a folder");
        return [folder, saved] {
            fs::remove(folder);
            fs::rename(saved, folder);
        };
    }
    }
    // Reached only for a value outside the listed faults.
    return [] {};
}

// The home is opened to everyone so that a run as nobody meets only the
// fault under test.
void open_to_everyone(const fs::path& dir) {
    ::chmod(dir.c_str(), 0755);
    // Folders get 0755 and files 0644, so that for a run as nobody only the applied fault blocks
    // access.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

TEST(LocalState, AFileThatCannotBeReadIsAnErrorNamingItAndIsNeverWrittenOver) {
    struct Command {
        Target target;
        std::vector<std::string> args;
        int exit_code;
    };
    // Each command reads one target, and the set commands also show that a failed read stops the
    // write. The profile and credentials commands must exit 2, the session command 1.
    const Command commands[] = {
        {Target::Config, {"configure", "get", "team"}, 2},
        {Target::Config, {"configure", "list"}, 2},
        {Target::Config, {"configure", "set", "environment", "e"}, 2},
        {Target::Credentials, {"configure", "get", "token"}, 2},
        {Target::Credentials, {"configure", "set", "token", "new-token"}, 2},
        {Target::SessionCache, {"whoami"}, 1},
    };
    // As root the permission faults can only show if the run drops to nobody. A --version probe
    // from an opened home checks that nobody can start the binary here.
    bool can_drop = is_root() && [] {
        TempHome probe;
        open_to_everyone(probe.dir());
        return exec_binary({"--version"}, {}, {.unprivileged = true, .file_size_limit = std::nullopt}).exit_code == 0;
    }();
    if (is_root() && !can_drop)
        std::cerr << "note: running as root and cannot run the program as nobody here: "
                     "the permission cases are skipped\n";

    for (const FaultCase& f : kFaults) {
        // Only the permission faults are skipped; the link-loop and file-as-folder faults still
        // run as root.
        if (f.needs_permissions && is_root() && !can_drop) continue;
        for (const Command& c : commands) {
            TempHome home;
            TargetSetup s = set_up(home, c.target);
            open_to_everyone(home.dir());
            std::function<void()> undo = apply(f.fault, home, s.file);
            // A label for failure messages, built from up to three arguments.
            std::string what = std::string(f.name) + ": " + c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "") +
                               " " + (c.args.size() > 2 ? c.args[2] : "");
            // Privileges are dropped only when root would otherwise read straight past the
            // permission fault.
            Exec r = exec_binary(c.args, s.env, {.unprivileged = f.needs_permissions && is_root(), .file_size_limit = std::nullopt});
            // The fault is undone before the checks so the file can be read again and the home can
            // be removed.
            undo();
            EXPECT_EQ(r.exit_code, c.exit_code) << what << "\n" << r.err;
            // The whole of standard error must be one line naming the file and the system reason.
            EXPECT_EQ(r.err, "error: cannot read " + s.file.string() + ": " + f.reason + "\n") << what;
            EXPECT_EQ(home.read(s.file), s.text) << what;
        }
    }
}

// --- Errors about files of secrets quote none of their text ---

TEST(LocalState, DamagedSecretsAreDescribedWithoutTheirText) {
    // A unique string placed in every damaged file. Finding it in the output would mean the error
    // quoted the file's text.
    const std::string marker = "MARKER-7f3a-SECRET";
    struct Case {
        Target target;
        std::string text;
        std::string description;
    };
    // The credentials cases are INI syntax and encoding errors. The cache cases are JSON syntax
    // errors, a repeated key and wrong types. Positions count past the marker's 18 characters, so
    // a key made only of the marker fails at column 19.
    const Case cases[] = {
        {Target::Credentials, "[default]\ntoken=" + marker + "\n  ; note\n", "3:3 doesn't support inline comment"},
        {Target::Credentials, "[default]\ntoken='" + marker + "\n", "2:7 unterminated quoted value"},
        {Target::Credentials, "[default]\n" + marker + "\n", "2:19 expected '=' or ':' after the key"},
        {Target::Credentials, "[default]\ntoken=" + marker + "\xff\n", "the file is not valid UTF-8"},
        {Target::SessionCache, "{\"refresh_token\":\"" + marker + "\" x}", "not valid JSON at line 1 column 39"},
        {Target::SessionCache, "{\"accessToken\": \"" + marker, "not valid JSON at line 1 column 36"},
        {Target::SessionCache, "{\"" + marker + "\": 1, \"" + marker + "\": 2}",
         "a key given twice at line 1 column 46"},
        {Target::SessionCache,
         "{\"accessToken\": \"a\", \"refreshToken\": \"r\", \"expiresAt\": \"2030-01-01T00:00:00Z\", \"user\": \"" +
             marker + "\"}",
         "invalid type: string, expected struct SessionUser at line 1 column 108"},
        {Target::SessionCache, "[\"" + marker + "\", 5]",
         "invalid type: integer, expected a string for `refreshToken` in struct SessionCache at line 1 column 25"},
    };
    for (const Case& c : cases) {
        TempHome home;
        TargetSetup s = set_up(home, c.target);
        home.write(s.file, c.text);
        ::chmod(s.file.c_str(), 0600);
        // Credentials use the read-error form; a damaged cache gets its own form, which tells the
        // user to log in again.
        std::string expected =
            c.target == Target::Credentials
                ? "error: cannot read " + s.file.string() + ": " + c.description + "\n"
                : "error: session cache " + s.file.string() + " is damaged (" + c.description +
                      "): run kestrune login\n";
        // whoami meets both the credentials file and the session cache, so one command covers both
        // targets.
        RunResult r = run_kestrune({"whoami"}, s.env);
        // Exit 2 for an unreadable credentials file, 3 for a damaged cache.
        EXPECT_EQ(r.exit_code, c.target == Target::Credentials ? 2 : 3) << c.description;
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.err.find(marker), std::string::npos) << r.err;
    }
}

// --- Locks ---

TEST(LocalState, ALockHeldByAnotherProcessFailsNamingTheFileAndWritesNothing) {
    TempHome home;
    home.write_config("[default]\nteam=shop\n");
    // The lock sits next to the file in the same folder, named config.lock.
    fs::path lock = ini_lock_path(home.config_file());
    EXPECT_EQ(lock, home.dir() / ".kestrune" / "config.lock");

    // ready tells the parent the child holds the lock; release lets the child exit.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t holder = ::fork();
    // The child holds the lock until release is written. _exit skips the test framework's teardown
    // in the forked copy.
    if (holder == 0) {
        auto held = lock_file(lock);
        // 'y' only if the child actually got the lock.
        char byte = held ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    auto edit = [](IniDocument& config) { set_profile_value(config, "default", "team", "other"); };
    // With the lock held elsewhere, the update waits 300 ms and then fails.
    auto refused = update_ini_file(home.config_file(), edit, 300ms);
    ASSERT_FALSE(refused);
    // A held lock is an error of kind Other, not a usage error.
    EXPECT_EQ(refused.error().kind(), CliError::Kind::Other);
    EXPECT_EQ(refused.error().message(), "cannot write " + home.config_file().string() +
                                             ": another process holds its lock " + lock.string() +
                                             " (waited 300 ms)");
    // The refused update left the file as it was.
    EXPECT_EQ(home.read(home.config_file()), "[default]\nteam=shop\n");

    (void)!::write(release[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    // The holder has exited and its lock is gone, so the same edit now succeeds.
    EXPECT_TRUE(update_ini_file(home.config_file(), edit, 300ms));
    EXPECT_EQ(home.read(home.config_file()), "[default]\nteam=other\n");
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// A session lock that another process keeps (a kestrune stopped with Ctrl-Z)
// ends a refresh, a login's save and a logout's removal after 10 s, naming
// the cache and its lock. The three run side by side to wait only once.
TEST(LocalState, ASessionLockHeldElsewhereEndsWhoamiLoginAndLogoutAfterTheWait) {
    FakeBackend backend;
    // The backend routes cover logout, device authorisation and the device token exchange.
    backend.on("POST", "/api/v1/auth/logout", Reply::json(200, Json::object()));
    backend.on("POST", "/api/v1/auth/device/authorize",
               Reply::json(200, Json{{"deviceCode", "dev"},
                                     {"userCode", "CODE-1"},
                                     {"verificationUri", "https://id.example.test/device"},
                                     {"verificationUriComplete", "https://id.example.test/device?c=CODE-1"},
                                     {"expiresIn", 60},
                                     {"interval", 0}}));
    // A successful token reply. A run that reached this point would still have to save the new
    // cache under the held lock.
    backend.on("POST", "/api/v1/auth/device/token",
               Reply::json(200, Json{{"token", "new"},
                                     {"refreshToken", "ref-new"},
                                     {"expiresIn", 3600},
                                     {"user", {{"id", "u-1"}, {"username", "ann"}}}}));
    struct Case {
        std::vector<std::string> args;
        std::optional<std::int64_t> cache_seconds_left;  // the session's cache before the run
        const char* verb;
    };
    // whoami starts with 10 seconds left, login with no cache, and logout with an hour left.
    const Case cases[] = {
        {{"whoami"}, 10, "write"},  // due, so it refreshes
        {{"login", "--use-device-code", "--no-browser"}, std::nullopt, "write"},
        {{"logout"}, 3600, "remove"},
    };
    // Homes are kept behind pointers so the reference held in the loop stays valid as the vector
    // grows. All of them live until every run has been checked.
    std::vector<std::unique_ptr<TempHome>> homes;
    // This process holds each session lock for the whole test.
    std::vector<UniqueFd> locks;
    std::vector<std::string> befores;
    std::vector<Started> runs;
    for (const Case& c : cases) {
        auto& home = *homes.emplace_back(std::make_unique<TempHome>());
        home.write_config("[default]\nsession=s1\n\n[session s1]\nurl=" + backend.url("/api/v1") + "\n");
        if (c.cache_seconds_left) {
            datetime::UtcTime now = datetime::now();
            // Expiry is now plus the seconds left.
            SessionCache cache{"old", "ref-old", {now.seconds + *c.cache_seconds_left, 0}, {"u-1", "ann"}};
            ASSERT_TRUE(SessionCache::save(home.sessions_dir(), "s1", cache));
        }
        // The cache text before the run, or "(none)" when there is none, to compare against
        // afterwards.
        befores.push_back(c.cache_seconds_left ? home.read(home.sessions_dir() / "s1.json") : "(none)");
        // The folder must exist before locking, even when no cache was saved.
        fs::create_directories(home.sessions_dir());
        auto held = lock_file(home.sessions_dir() / "s1.lock");
        ASSERT_TRUE(held);
        locks.push_back(std::move(*held));
        // Started without waiting, so the three 10 s waits overlap.
        runs.push_back(start(c.args, text_env(home)));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        const TempHome& home = *homes[i];
        Exec r = finish(runs[i]);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        // The device login's instructions come first.
        EXPECT_TRUE(r.err.ends_with("error: cannot " + std::string(c.verb) + " " +
                                    (home.sessions_dir() / "s1.json").string() + ": another process holds its lock " +
                                    (home.sessions_dir() / "s1.lock").string() + " (waited 10 s)\n"))
            << r.err;
        fs::path cache = home.sessions_dir() / "s1.json";
        // The cache is unchanged: still the old text, or still absent after the login.
        EXPECT_EQ(fs::exists(cache) ? home.read(cache) : std::string("(none)"), befores[i]) << c.args[0];
    }
}

TEST(LocalState, LockFilesFollowNoLinkAndArePrivate) {
    TempHome home;
    fs::path target = home.dir() / "target";
    // The profile file's lock.
    fs::create_directories(home.config_file().parent_path());
    // The lock path is a link to a file that does not exist; creating the lock must not follow it.
    fs::create_symlink(target, ini_lock_path(home.config_file()));
    RunResult r = run_kestrune({"configure", "set", "team", "x"}, text_env(home));
    EXPECT_EQ(r.exit_code, 1);
    // The error names the lock rather than the profile file.
    EXPECT_EQ(r.err, "error: cannot write " + ini_lock_path(home.config_file()).string() +
                         ": Too many levels of symbolic links (os error 40)\n");
    // The session's lock, met by logout removing a damaged cache.
    home.write_config("[default]\nsession=s1\n");
    // A damaged cache, which logout removes; that removal needs the session lock.
    home.write(home.sessions_dir() / "s1.json", "damaged");
    ::chmod((home.sessions_dir() / "s1.json").c_str(), 0600);
    fs::create_symlink(target, home.sessions_dir() / "s1.lock");
    r = run_kestrune({"logout"}, text_env(home));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "error: cannot write " + (home.sessions_dir() / "s1.lock").string() +
                         ": Too many levels of symbolic links (os error 40)\n");
    // Following either link would have created the target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    // The logout stopped before removing the cache.
    EXPECT_EQ(home.read(home.sessions_dir() / "s1.json"), "damaged");

    // Made fresh, a lock file is 0600.
    fs::remove(ini_lock_path(home.config_file()));
    // With the link gone, the set creates a fresh lock.
    ASSERT_EQ(run_kestrune({"configure", "set", "team", "x"}, text_env(home)).exit_code, 0);
    struct stat st {};
    ASSERT_EQ(::stat(ini_lock_path(home.config_file()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LocalState, ParallelRunsAllKeepTheirChanges) {
    TempHome home;
    EnvMap env = text_env(home);
    std::vector<Started> runs;
    // 40 runs write different profiles, half to the profile file and half to credentials. All of
    // them start before any is waited on, so they overlap.
    for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(i);
        runs.push_back(start({"--profile", "p" + n, "configure", "set", "team", "t" + n}, env));
        runs.push_back(start({"--profile", "c" + n, "configure", "set", "token", "token-" + n}, env));
    }
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"team", "shop"}, {"environment", "prod"}, {"output", "json"},
        {"timeout", "60"}, {"url", "http://127.0.0.1:1/api/v1"}, {"edge_url", "http://127.0.0.1:2"}};
    // Six more runs set keys of the default profile at the same time.
    for (const auto& [key, value] : keys) runs.push_back(start({"configure", "set", key, value}, env));
    for (const Started& run : runs) {
        Exec r = finish(run);
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }

    // Read back through the library with the home's three paths.
    auto files = load_profile_files({home.config_file(), home.credentials_file(), home.sessions_dir()});
    ASSERT_TRUE(files);
    for (int i = 0; i < 20; ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(get_profile_value(files->config, "p" + n, "team"), "t" + n);
        EXPECT_EQ(get_credentials_value(files->credentials, "c" + n, "token"), "token-" + n);
    }
    for (const auto& [key, value] : keys) EXPECT_EQ(get_profile_value(files->config, "default", key), value) << key;
    // Only the two files and their two locks remain; no other file, such as a temporary copy, is
    // left behind.
    EXPECT_EQ(names_in(home.config_file().parent_path()),
              (std::vector<std::string>{"config", "config.lock", "credentials", "credentials.lock"}));
}

// --- A write cut off by a file-size limit ---

TEST(LocalState, AWriteCutOffByAFileSizeLimitLeavesTheOldFileAndNothingElse) {
    // The value alone, 3000 bytes, is more than the 1024-byte limit, so writing the new file must
    // fail partway.
    const std::string long_value(3000, 'v');
    struct Case {
        const char* key;
        // A pointer to the TempHome member that gives the file this case writes.
        fs::path (TempHome::*file)() const;
    };
    for (const Case& c : {Case{"team", &TempHome::config_file}, Case{"token", &TempHome::credentials_file}}) {
        TempHome home;
        fs::path file = (home.*c.file)();
        const std::string before = "[default]\n" + std::string(c.key) + "=old\n";
        home.write(file, before);
        ::chmod(file.c_str(), 0600);
        // SIGXFSZ is at its default in the child, so an exit code of 1, not 128 plus the signal,
        // means the program itself dealt with the oversized write.
        Exec r = exec_binary({"configure", "set", c.key, long_value}, text_env(home), {.unprivileged = false, .file_size_limit = 1024});
        EXPECT_EQ(r.exit_code, 1) << c.key;
        // Error 27 is the error a write beyond the file-size limit returns.
        EXPECT_EQ(r.err, "error: cannot write " + file.string() + ": File too large (os error 27)\n") << c.key;
        // The old file is intact.
        EXPECT_EQ(home.read(file), before) << c.key;
        // Only the file and its lock are left, with no partial new file beside them.
        EXPECT_EQ(names_in(file.parent_path()),
                  (std::vector<std::string>{file.filename().string(), file.filename().string() + ".lock"}))
            << c.key;
    }
}

}  // namespace
}  // namespace kestrune::testing
