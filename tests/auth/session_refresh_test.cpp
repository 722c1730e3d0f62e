// Token refresh under the session lock, and logout, against the fake backend.
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "auth/session.hpp"
#include "support/fake_backend.hpp"

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeBackend;
using testing::Reply;

// The refresh token is "ref-" plus the token, and the user (u-2) differs from the one write_cache
// stores (u-1), so tests can see both being replaced.
Json login_answer(const std::string& token, std::uint64_t expires_in = 3600) {
    return Json{{"token", token},
                {"refreshToken", "ref-" + token},
                {"expiresIn", expires_in},
                {"user", {{"id", "u-2"}, {"username", "bea"}}}};
}

class RefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrune-refresh-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        dir = root / "sessions";
        // backend is declared before endpoint and is built before SetUp runs, so its URL is ready;
        // no lock wait is given here.
        endpoint = SessionEndpoint{5, dir, "work", "prod", backend.url("/api/v1")};
    }
    void TearDown() override {
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }
    // A cache for "work" whose token has `seconds_left` seconds to live.
    void write_cache(std::int64_t seconds_left, const std::string& token = "old") {
        // The expiry is now plus seconds_left with now's nanoseconds kept, so seconds_left alone
        // decides whether a refresh is due.
        datetime::UtcTime now = datetime::now();
        SessionCache cache{token, "ref-" + token, {now.seconds + seconds_left, now.nanos}, {"u-1", "ann"}};
        ASSERT_TRUE(SessionCache::save(dir, "work", cache));
        // save creates the lock file; removing it lets tests check whether session_access_token
        // created one.
        stdfs::remove(dir / "work.lock");
    }
    std::string read(const stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    FakeBackend backend;
    stdfs::path root;
    stdfs::path dir;
    SessionEndpoint endpoint;
};

// More than 60 s left: the cached token is returned with no request and no lock file.
TEST_F(RefreshTest, FreshTokenIsUsedWithoutLockOrRequest) {
    write_cache(3600);
    auto token = session_access_token(endpoint);
    ASSERT_TRUE(token) << error_to_string(token.error());
    EXPECT_EQ(*token, "old");
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_FALSE(stdfs::exists(dir / "work.lock"));
}

TEST_F(RefreshTest, DueOrExpiredTokenIsRefreshedWithoutBearer) {
    // 59 s, 0 s and an hour past are all under the 60 s rule, so each must refresh.
    for (std::int64_t seconds_left : {59, 0, -3600}) {
        write_cache(seconds_left);
        backend.on("POST", "/api/v1/auth/refresh", Reply::json(200, login_answer("new")));
        // The backend keeps requests from earlier passes, so the new request is counted from here.
        std::size_t before = backend.request_count();
        auto token = session_access_token(endpoint);
        ASSERT_TRUE(token) << error_to_string(token.error());
        EXPECT_EQ(*token, "new");
        auto seen = backend.requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().method, "POST");
        EXPECT_EQ(seen.back().target, "/api/v1/auth/refresh");
        // The refresh carries no bearer header; its body holds only the cached refresh token.
        EXPECT_FALSE(seen.back().has_header("Authorization"));
        EXPECT_EQ(seen.back().json(), (Json{{"refreshToken", "ref-old"}}));

        auto saved = SessionCache::load(dir, "work");
        ASSERT_TRUE(saved && *saved);
        EXPECT_EQ((*saved)->access_token, "new");
        EXPECT_EQ((*saved)->refresh_token, "ref-new");
        EXPECT_EQ((*saved)->user.username, "bea");  // the user is replaced too
        // The saved expiry comes from expiresIn 3600, so the new cache is not due again.
        EXPECT_FALSE((*saved)->needs_refresh(datetime::now()));
        // A refresh goes through the lock, so the lock file now exists.
        EXPECT_TRUE(stdfs::exists(dir / "work.lock"));
    }
}

TEST_F(RefreshTest, ExtraKeysDisappearAtTheNextRefresh) {
    stdfs::create_directories(dir);
    // Written by hand in the year 2001, so the token is long expired and the next use refreshes
    // it.
    std::ofstream(dir / "work.json")
        << R"({"accessToken":"old","refreshToken":"r","expiresAt":"2001-01-01T00:00:00Z","user":{"id":"u","username":"n"},"theme":"dark"})";
    backend.on("POST", "/api/v1/auth/refresh", Reply::json(200, login_answer("new")));
    ASSERT_TRUE(session_access_token(endpoint));
    std::string text = read(dir / "work.json");
    EXPECT_EQ(text.find("theme"), std::string::npos);
    // After the refresh the file is in the fixed layout and the unknown key is gone.
    EXPECT_TRUE(text.starts_with("{\n  \"accessToken\": \"new\",\n  \"refreshToken\": \"ref-new\",\n  \"expiresAt\": \""))
        << text;
}

TEST_F(RefreshTest, MissingCacheIsNotLoggedIn) {
    auto token = session_access_token(endpoint);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind(), CliError::Kind::Auth);
    EXPECT_EQ(token.error().message(), "not logged in: run kestrune login --profile prod");
    // Reporting that no one is logged in must not create the session directory.
    EXPECT_FALSE(stdfs::exists(dir));
}

TEST_F(RefreshTest, RefusedOrFailedRefreshLeavesTheCacheAsItWas) {
    // 401 and 400 both become "session expired" (Auth, exit 3); 500 and 403 stay Api errors (exits
    // 7 and 4); a 200 that cannot be read is Other, exit 1.
    struct Case {
        Reply reply;
        CliError::Kind kind;
        int exit_code;
        std::string message_part;
    } cases[] = {
        {Reply::json(401, {{"code", "unauthorized"}, {"message", "bad token"}}), CliError::Kind::Auth, 3,
         "session expired: run kestrune login --profile prod"},
        {Reply::json(400, {{"code", "bad_request"}, {"message", "no"}}), CliError::Kind::Auth, 3,
         "session expired: run kestrune login --profile prod"},
        {Reply::json(500, {{"code", "boom"}, {"message", "server fell over"}}), CliError::Kind::Api, 7,
         "server fell over"},
        {Reply::json(403, {{"code", "forbidden"}, {"message", "nope"}}), CliError::Kind::Api, 4, "nope"},
        {Reply::json(200, {{"token", "t"}, {"refreshToken", "r"}, {"expiresIn", 60}}), CliError::Kind::Other, 1,
         "unexpected refresh response: missing field `user`"},
        {Reply::json(200, {{"token", "t"}, {"refreshToken", "r"}, {"expiresIn", -5}, {"user", {{"id", "u"}, {"username", "n"}}}}),
         CliError::Kind::Other, 1, "unexpected refresh response: "},
        {Reply::json(200, login_answer("t", std::uint64_t{1} << 62)), CliError::Kind::Other, 1,
         "unexpected refresh response: "},
    };
    for (const Case& c : cases) {
        // Ten seconds left makes the token due, so every case reaches the backend.
        write_cache(10);
        std::string before = read(dir / "work.json");
        backend.on("POST", "/api/v1/auth/refresh", c.reply);
        auto token = session_access_token(endpoint);
        ASSERT_FALSE(token) << c.message_part;
        EXPECT_EQ(token.error().kind(), c.kind) << c.message_part;
        EXPECT_EQ(token.error().exit_code(), c.exit_code) << c.message_part;
        EXPECT_NE(error_to_string(token.error()).find(c.message_part), std::string::npos)
            << error_to_string(token.error());
        // However the refresh fails, the cache bytes stay unchanged.
        EXPECT_EQ(read(dir / "work.json"), before);
    }
}

TEST_F(RefreshTest, UnreachableBackendIsANetworkError) {
    write_cache(10);
    // Nothing is expected to listen on loopback port 1, so the refresh cannot connect and the
    // error is Network.
    endpoint.url = "http://127.0.0.1:1/api/v1";
    auto token = session_access_token(endpoint);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind(), CliError::Kind::Network);
}

// Runs `body` in a child that holds the session lock, and returns once the
// child has the lock; the child releases it by exiting after `body`.
pid_t hold_lock_in_child(const stdfs::path& lock_path, const std::function<void()>& body) {
    int ready[2];
    // Returns -1 if the pipe cannot be made.
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        // The lock object is never destroyed in the child; the lock goes only when the process
        // exits.
        auto lock = SessionLock::acquire(lock_path);
        char c = lock ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        ::usleep(200'000);  // long enough for the parent to be waiting for the lock
        // body runs while the parent is expected to be blocked on the lock, so whatever it does to
        // the cache happens during that wait.
        body();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    // If the child dies before writing, or fork failed, no writer is left, read returns 0, c stays
    // 0 and the result is -1.
    return c == 'y' ? child : -1;
}

TEST_F(RefreshTest, WaiterAdoptsTheRefreshMadeWhileItWaited) {
    write_cache(10);
    // Any refresh request would show up both in the count and as the token "never".
    backend.on("POST", "/api/v1/auth/refresh", Reply::json(200, login_answer("never")));
    pid_t child = hold_lock_in_child(dir / "work.lock", [&] {
        datetime::UtcTime now = datetime::now();
        // An hour left, so once the parent gets the lock and rereads the cache it must use this
        // token without a request.
        SessionCache fresh{"theirs", "ref-theirs", {now.seconds + 3600, 0}, {"u", "n"}};
        std::ofstream(dir / "work.json", std::ios::binary) << format_session_cache(fresh);
    });
    ASSERT_GT(child, 0);
    auto token = session_access_token(endpoint);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(token) << error_to_string(token.error());
    EXPECT_EQ(*token, "theirs");
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(RefreshTest, CacheDeletedWhileWaitingIsSessionExpired) {
    write_cache(10);
    // The child deletes the cache while the parent waits; when the parent rereads it under the
    // lock, nothing is there.
    pid_t child = hold_lock_in_child(dir / "work.lock", [&] { stdfs::remove(dir / "work.json"); });
    ASSERT_GT(child, 0);
    auto token = session_access_token(endpoint);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().kind(), CliError::Kind::Auth);
    // A cache gone during the wait is reported as "session expired", not "not logged in", and no
    // request is made.
    EXPECT_EQ(token.error().message(), "session expired: run kestrune login --profile prod");
    EXPECT_EQ(backend.request_count(), 0u);
}

// Several processes find the token due at once: exactly one refresh reaches
// the backend and every process ends up with the new token.
TEST_F(RefreshTest, ConcurrentProcessesRefreshOnce) {
    write_cache(5);
    Reply slow = Reply::json(200, login_answer("new"));
    // The 400 ms delay keeps the first process in its refresh long enough for the others to queue
    // on the lock.
    slow.delay = std::chrono::milliseconds(400);
    backend.on("POST", "/api/v1/auth/refresh", slow);

    constexpr int kProcesses = 6;
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(results[0]);
            auto token = session_access_token(endpoint);
            // Each child writes one line, its token or its error.
            std::string line = (token ? *token : "error: " + error_to_string(token.error())) + "\n";
            (void)!::write(results[1], line.data(), line.size());  // short lines: one atomic write each
            ::_exit(token ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(results[1]);
    std::string output;
    char buffer[256];
    // read returns 0 only once every write end is closed: the parent closed its own, and each
    // child's closes when it exits.
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    ::close(results[0]);
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string expected;
    for (int i = 0; i < kProcesses; ++i) expected += "new\n";
    // Six lines of "new": the processes that waited adopted the refreshed token instead of sending
    // their own.
    EXPECT_EQ(output, expected);
    // Only the first process to hold the lock reached the backend.
    EXPECT_EQ(backend.request_count(), 1u);
    auto saved = SessionCache::load(dir, "work");
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ((*saved)->access_token, "new");
}

TEST_F(RefreshTest, LogoutSendsBearerAndRefreshToken) {
    write_cache(3600);
    backend.on("POST", "/api/v1/auth/logout", Reply::empty(204));
    ASSERT_TRUE(logout_session(endpoint));
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v1/auth/logout");
    // Logout sends the cached access token as bearer and the refresh token in the body.
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer old");
    EXPECT_EQ(seen[0].json(), (Json{{"refreshToken", "ref-old"}}));
    EXPECT_TRUE(stdfs::exists(dir / "work.json"));  // the caller removes it
}

TEST_F(RefreshTest, LogoutOfADueSessionRefreshesFirst) {
    // Thirty seconds left is due, so logout refreshes first and then logs out with the new tokens.
    write_cache(30);
    backend.on("POST", "/api/v1/auth/refresh", Reply::json(200, login_answer("new")));
    // A 200 with an empty object is accepted for logout, as is the 204 above.
    backend.on("POST", "/api/v1/auth/logout", Reply::json(200, Json::object()));
    ASSERT_TRUE(logout_session(endpoint));
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].target, "/api/v1/auth/logout");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer new");
    EXPECT_EQ(seen[1].json(), (Json{{"refreshToken", "ref-new"}}));
}

TEST_F(RefreshTest, LogoutRefusalIsPassedOn) {
    write_cache(3600);
    backend.on("POST", "/api/v1/auth/logout", Reply::json(401, {{"code", "unauthorized"}, {"message", "gone"}}));
    auto done = logout_session(endpoint);
    ASSERT_FALSE(done);
    // A 401 on logout stays an Api error with exit 3 instead of becoming "session expired", and
    // the cache is left in place.
    EXPECT_EQ(done.error().kind(), CliError::Kind::Api);
    EXPECT_EQ(done.error().exit_code(), 3);
    EXPECT_TRUE(stdfs::exists(dir / "work.json"));
}

}  // namespace
}  // namespace kestrune
