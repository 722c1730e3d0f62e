// Several runs of the built program share one login session whose token is
// about to expire, against a backend that takes its time to answer the
// refresh: the session lock must let exactly one of them refresh, and every
// run must then use the new token.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/session.hpp"
#include "platform/base64.hpp"
#include "platform/time.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeBackend;
using testing::Reply;
using testing::TempHome;

// "header.{payload}.signature", so whoami shows whose token it sent.
std::string token_for(const std::string& username) {
    Json claims = {{"sub", "u-" + username}, {"username", username}, {"exp", 1801396800}};
    return "eyJhbGciOiJIUzI1NiJ9." + base64::encode(claims.dump(), base64::Alphabet::UrlSafe, base64::Padding::None) +
           ".c2ln";
}

std::string slurp(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

mode_t mode_of(const stdfs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

struct ChildRun {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    int exit_code = -1;
    std::string out_text;
    std::string err_text;
};

TEST(BinaryRefresh, ConcurrentRunsRefreshOnceAndAllUseTheNewToken) {
    constexpr int kRuns = 6;
    FakeBackend backend;
    TempHome home;
    const std::string old_token = token_for("ann");
    const std::string new_token = token_for("bea");

    home.write_config("[default]\nsession = work\n\n[session work]\nurl = " + backend.url("/api/v1") + "\n");
    // The cache a login left behind, 20 seconds from expiry. The lock file
    // the save made goes, so the runs must create it themselves.
    {
        mode_t previous = ::umask(0);
        datetime::UtcTime now = datetime::now();
        SessionCache due{old_token, "ref-old", {now.seconds + 20, now.nanos}, {"u-ann", "ann"}};
        auto saved = SessionCache::save(home.sessions_dir(), "work", due);
        ::umask(previous);
        ASSERT_TRUE(saved) << error_to_string(saved.error());
        ASSERT_TRUE(stdfs::remove(home.sessions_dir() / "work.lock"));
    }

    Reply refreshed = Reply::json(200, {{"token", new_token},
                                        {"refreshToken", "ref-new"},
                                        {"expiresIn", 3600},
                                        {"user", {{"id", "u-bea"}, {"username", "bea"}}}});
    refreshed.delay = std::chrono::milliseconds(700);  // every run finds the token due meanwhile
    backend.on("POST", "/api/v1/auth/refresh", refreshed);
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", "t-1"}, {"name", "Shop"}}})));

    // Everything the children use is built before fork: the backend's
    // threads make malloc unsafe in a forked child.
    std::vector<std::string> args{KESTRUNE_BINARY, "whoami", "--output", "json"};
    std::vector<std::string> env;
    for (const auto& [name, value] : home.env()) env.push_back(name + "=" + value);
    env.push_back("NO_PROXY=127.0.0.1,localhost");
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The children wait on this pipe until all of them exist, then start together.
    int start[2];
    ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
    std::vector<ChildRun> runs(kRuns);
    for (ChildRun& run : runs) {
        int out[2], err[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
        run.pid = ::fork();
        ASSERT_GE(run.pid, 0);
        if (run.pid == 0) {
            ::close(start[1]);
            char c;
            while (::read(start[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::umask(0);  // the modes checked below must come from the program, not the umask
            ::execve(KESTRUNE_BINARY, argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        run.out = out[0];
        run.err = err[0];
    }
    ::close(start[0]);
    ::close(start[1]);
    // Each run writes far less than a pipe holds, so reading in turn cannot block a writer.
    for (ChildRun& run : runs) {
        run.out_text = slurp(run.out);
        run.err_text = slurp(run.err);
        ::close(run.out);
        ::close(run.err);
        int status = 0;
        ::waitpid(run.pid, &status, 0);
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    for (const ChildRun& run : runs) {
        EXPECT_EQ(run.exit_code, 0) << run.err_text;
        EXPECT_EQ(run.err_text, "");
        Json out = Json::parse(run.out_text, nullptr, false);
        ASSERT_TRUE(out.is_object()) << run.out_text;
        EXPECT_EQ(out["credential"], "session 'work'");
        EXPECT_EQ(out["username"], "bea");
        EXPECT_EQ(out["teams"], Json::array({"Shop"}));
    }

    std::size_t refreshes = 0, team_lists = 0;
    for (const auto& request : backend.requests()) {
        if (request.target == "/api/v1/auth/refresh") {
            ++refreshes;
            EXPECT_EQ(request.method, "POST");
            EXPECT_FALSE(request.has_header("Authorization"));
            EXPECT_EQ(request.json(), (Json{{"refreshToken", "ref-old"}}));
        } else {
            ++team_lists;
            EXPECT_EQ(request.method + " " + request.target, "GET /api/v1/teams");
            EXPECT_EQ(request.header("Authorization"), "Bearer " + new_token);
        }
    }
    EXPECT_EQ(refreshes, 1u);
    EXPECT_EQ(team_lists, static_cast<std::size_t>(kRuns));

    // The cache holds the new session in record order; its expiry is an
    // hour after the refresh, written in canonical UTC form.
    std::string text = home.read(home.sessions_dir() / "work.json");
    const std::string head = "{\n  \"accessToken\": \"" + new_token +
                             "\",\n  \"refreshToken\": \"ref-new\",\n  \"expiresAt\": \"";
    const std::string tail = "\",\n  \"user\": {\n    \"id\": \"u-bea\",\n    \"username\": \"bea\"\n  }\n}";
    ASSERT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
    std::string expires = text.substr(head.size(), text.size() - head.size() - tail.size());
    datetime::ParsedTime parsed = datetime::parse_rfc3339(expires);
    ASSERT_TRUE(parsed.ok()) << expires;
    EXPECT_EQ(datetime::format_rfc3339(parsed.utc, datetime::UtcSuffix::Z).value_or(""), expires);
    std::int64_t left = parsed.utc.seconds - datetime::now().seconds;
    EXPECT_GT(left, 3600 - 30);
    EXPECT_LE(left, 3600);

    EXPECT_EQ(mode_of(home.sessions_dir() / "work.json"), 0600u);
    EXPECT_EQ(mode_of(home.sessions_dir() / "work.lock"), 0600u);
    EXPECT_EQ(mode_of(home.sessions_dir()), 0700u);
    // Nothing but the cache and its lock: no temporary file was left behind.
    std::vector<std::string> entries;
    for (const auto& entry : stdfs::directory_iterator(home.sessions_dir()))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"work.json", "work.lock"}));
}

}  // namespace
}  // namespace kestrune
