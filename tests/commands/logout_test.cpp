// `kestrune logout`: sessions ended at their server and their caches
// deleted; the profile file stays as it was.
#include <filesystem>

#include "auth/session.hpp"
#include "commands/login_fixture.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

class Logout : public ::testing::Test {
protected:
    // Runs "logout" with text output against the temporary home.
    RunResult logout(std::vector<std::string> args = {}) {
        std::vector<std::string> full{"logout"};
        full.insert(full.end(), args.begin(), args.end());
        EnvMap env = home.env();
        env["KESTRUNE_OUTPUT"] = "text";
        return run_kestrune(full, env);
    }
    void write_config(const std::string& text) {
        home.write_config(text);
        // Keeps the profile file owner read/write.
        fs::permissions(home.config_file(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // A fresh cache for the session.
    void save_session(const std::string& name, const std::string& token) {
        datetime::UtcTime now = datetime::now();
        // Expires an hour from now, with refresh token "ref-" plus the token.
        SessionCache cache{token, "ref-" + token, {now.seconds + 3600, 0}, {"u", "ann"}};
        ASSERT_TRUE(SessionCache::save(home.sessions_dir(), name, cache));
    }
    bool has_cache(const std::string& name) const { return fs::exists(home.sessions_dir() / (name + ".json")); }

    TempHome home;
    FakeBackend backend;
};

TEST_F(Logout, EndsTheProfilesSessionAndKeepsTheProfile) {
    // The profile text must come out of the logout unchanged.
    write_config("[default]\nsession=s\n\n[session s]\nurl=" + backend.url("/api/v1") + "\n");
    std::string before = home.read(home.config_file());
    save_session("s", "tok");
    backend.on("POST", "/api/v1/auth/logout", Reply::json(200, Json::object()));
    auto r = logout();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Logged out of 's'\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(has_cache("s"));
    EXPECT_EQ(home.read(home.config_file()), before);
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The server logout uses the cache's access token as a bearer and sends its refresh token.
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].body, R"({"refreshToken":"ref-tok"})");
}

TEST_F(Logout, NothingToEnd) {
    // No sessions directory, an empty one, and a session without a cache all count as nothing to
    // end: exit 0 and no request.
    auto all_missing = logout({"--all"});
    EXPECT_EQ(all_missing.exit_code, 0);
    EXPECT_EQ(all_missing.out, "No active sessions\n");
    fs::create_directories(home.sessions_dir());
    EXPECT_EQ(logout({"--all"}).out, "No active sessions\n");
    write_config("[default]\nsession=s\n");
    auto no_cache = logout();
    EXPECT_EQ(no_cache.exit_code, 0);
    EXPECT_EQ(no_cache.out, "No active sessions\n");
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(Logout, AProfileWithoutASessionIsAUsageError) {
    // With no configuration at all, the default profile has no session, which is a usage error
    // (exit 2).
    auto r = logout();
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: profile 'default' has no login session\n");
}

TEST_F(Logout, AllSessionsAreEndedEvenWhenAServerRefuses) {
    FakeBackend refusing;
    refusing.on("POST", "/api/v1/auth/logout", Reply::json(500, {{"code", "down"}, {"message", "try later"}}));
    backend.on("POST", "/api/v1/auth/logout", Reply::json(200, Json::object()));
    // Two sessions at different servers. Session a's server refuses, and c.json is damaged.
    write_config("[session a]\nurl=" + refusing.url("/api/v1") + "\n\n[session b]\nurl=" + backend.url("/api/v1") +
                 "\n");
    save_session("a", "ta");
    save_session("b", "tb");
    home.write(home.sessions_dir() / "c.json", "[1, 2");
    auto r = logout({"--all"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The refusal and the damaged cache only warn, in this order. Every cache is still removed,
    // and each server sees exactly one request.
    EXPECT_EQ(r.err,
              "warning: server logout failed for session 'a': try later (code down, HTTP 500)\n"
              "warning: removed damaged session cache 'c'\n");
    EXPECT_EQ(r.out, "Logged out of 'a', 'b'\n");
    EXPECT_FALSE(has_cache("a"));
    EXPECT_FALSE(has_cache("b"));
    EXPECT_FALSE(has_cache("c"));
    EXPECT_EQ(refusing.request_count(), 1u);
    EXPECT_EQ(backend.request_count(), 1u);
}

}  // namespace
}  // namespace kestrune::testing
