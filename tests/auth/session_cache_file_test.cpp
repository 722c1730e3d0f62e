// The session cache file: layout, reading, timing rule, listing, removal and the lock.
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "auth/session.hpp"

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;
using datetime::UtcTime;

class SessionFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable
        // array rather than a string literal.
        char tmpl[] = "/tmp/kestrune-session-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // dir itself is not created here: several tests check that a call creates it with mode
        // 0700, or that a call leaves it absent.
        root = tmpl;
        dir = root / "sessions";
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failing cleanup from throwing out of TearDown.
        stdfs::remove_all(root, ec);
    }
    // Creates dir on demand and writes the bytes verbatim in binary mode; the temporary stream
    // flushes and closes at the end of the statement, before the test goes on.
    void write(const std::string& name, const std::string& text) {
        stdfs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << text;
    }
    // Returns the whole file as bytes, or an empty string when it cannot be opened.
    std::string read(const stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Fields in order: access token, refresh token, expiry as {seconds, nanoseconds}, user as {id,
    // username}. The layout test shows this expiry written as 2030-01-01T08:00:00.500Z.
    static SessionCache sample() {
        return SessionCache{"acc", "ref", {1893484800, 500'000'000}, {"u-1", "ann"}};
    }
    stdfs::path root;
    stdfs::path dir;
};

TEST_F(SessionFileTest, WritesKeysInRecordOrderWithExactLayout) {
    SessionCache cache = sample();
    cache.access_token = "a\"b\\c\n";
    // The expected text uses two-space indentation, keeps the record's key order, nests user one
    // level deeper and has no trailing newline.
    EXPECT_EQ(format_session_cache(cache),
              "{\n"
              "  \"accessToken\": \"a\\\"b\\\\c\\n\",\n"
              "  \"refreshToken\": \"ref\",\n"
              "  \"expiresAt\": \"2030-01-01T08:00:00.500Z\",\n"
              "  \"user\": {\n"
              "    \"id\": \"u-1\",\n"
              "    \"username\": \"ann\"\n"
              "  }\n"
              "}");
}

// The fraction is written with the fewest of 3, 6 or 9 digits that hold the nanoseconds exactly,
// and not at all when they are zero. For example 123'456'000 needs six digits (.123456), while 1
// needs all nine (.000000001).
TEST_F(SessionFileTest, ExpiryFractionUsesThreeSixOrNineDigits) {
    struct Case {
        std::uint32_t nanos;
        const char* text;
    } cases[] = {
        {0, "2030-01-01T08:00:00Z"},
        {500'000'000, "2030-01-01T08:00:00.500Z"},
        {123'456'000, "2030-01-01T08:00:00.123456Z"},
        {123'456'789, "2030-01-01T08:00:00.123456789Z"},
        {1, "2030-01-01T08:00:00.000000001Z"},
    };
    for (const Case& c : cases) {
        SessionCache cache = sample();
        cache.expires_at = {1893484800, c.nanos};
        std::string text = format_session_cache(cache);
        EXPECT_NE(text.find(std::string("\"expiresAt\": \"") + c.text + "\""), std::string::npos) << text;
        // Parsing the written text must give back the identical time, so no width loses digits.
        auto back = parse_session_cache(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->expires_at, cache.expires_at);
    }
}

TEST_F(SessionFileTest, SaveThenLoadRoundTripsWithPrivateModes) {
    ASSERT_TRUE(SessionCache::save(dir, "work", sample()));
    auto loaded = SessionCache::load(dir, "work");
    // load returns a result holding an optional: the outer test means no error, the inner one
    // means a cache file was there.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->access_token, "acc");
    EXPECT_EQ((*loaded)->refresh_token, "ref");
    EXPECT_EQ((*loaded)->expires_at, sample().expires_at);
    EXPECT_EQ((*loaded)->user.id, "u-1");
    EXPECT_EQ((*loaded)->user.username, "ann");

    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The 0777 mask keeps only the permission bits and drops the file-type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir / "work.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "work.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The lock file only serves for locking and holds no bytes.
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(SessionFileTest, OffsetIsReadAsUtcAndWrittenWithZ) {
    // Keys come in a different order, with an unknown key and a +02:00 offset; 10:00 at +02:00 is
    // 08:00 UTC, which is 1893484800.
    write("w.json",
          R"({"user": {"username": "ann", "id": "u"}, "expiresAt": "2030-01-01T10:00:00+02:00",
              "refreshToken": "r", "accessToken": "a", "extra": [1, 2]})");
    auto loaded = SessionCache::load(dir, "w");
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().message());
    EXPECT_EQ((*loaded)->expires_at, (UtcTime{1893484800, 0}));
    // Saving what was read rewrites the file in the fixed layout, so the offset becomes Z and the
    // unknown key is dropped.
    ASSERT_TRUE(SessionCache::save(dir, "w", **loaded));
    std::string text = read(dir / "w.json");
    EXPECT_NE(text.find("\"expiresAt\": \"2030-01-01T08:00:00Z\""), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
}

TEST_F(SessionFileTest, PositionalArrayIsAccepted) {
    // The positional form gives access token, refresh token, expiry, then [id, username].
    write("w.json", R"(["a", "r", "2030-01-01T08:00:00Z", ["u", "ann"]])");
    auto loaded = SessionCache::load(dir, "w");
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->user.username, "ann");
}

TEST_F(SessionFileTest, MissingFileIsNoCache) {
    // A missing file is no error: the outer result succeeds and the inner optional is empty.
    auto loaded = SessionCache::load(dir, "none");
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
}

TEST_F(SessionFileTest, DamagedFilesAreAuthErrorsNamingThePath) {
    // In order: empty, cut off, no user, a duplicated key, a number where a string is needed, an
    // unreadable time, a user without username, a null user, text after the object, and a bare
    // string.
    const char* bodies[] = {
        "",
        "{",
        R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "2030-01-01T08:00:00Z"})",
        R"({"accessToken": "a", "accessToken": "b", "refreshToken": "r", "expiresAt": "2030-01-01T08:00:00Z", "user": {"id": "u", "username": "n"}})",
        R"({"accessToken": 1, "refreshToken": "r", "expiresAt": "2030-01-01T08:00:00Z", "user": {"id": "u", "username": "n"}})",
        R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "tomorrow", "user": {"id": "u", "username": "n"}})",
        R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "2030-01-01T08:00:00Z", "user": {"id": "u"}})",
        R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "2030-01-01T08:00:00Z", "user": null})",
        R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "2030-01-01T08:00:00Z", "user": {"id": "u", "username": "n"}} x)",
        "\"text\"",
    };
    for (const char* body : bodies) {
        // Each pass overwrites the same d.json, so only the current body is on disk.
        write("d.json", body);
        auto loaded = SessionCache::load(dir, "d");
        ASSERT_FALSE(loaded) << body;
        // Every damaged body is an Auth error with exit code 3, and its message begins with the
        // file path and ends with the login hint.
        EXPECT_EQ(loaded.error().kind(), CliError::Kind::Auth) << body;
        EXPECT_EQ(loaded.error().exit_code(), 3);
        const std::string& m = loaded.error().message();
        EXPECT_TRUE(m.starts_with("session cache " + (dir / "d.json").string() + " is damaged (")) << m;
        EXPECT_TRUE(m.ends_with("): run kestrune login")) << m;
    }
}

TEST_F(SessionFileTest, DamagedMessageNamesWhatIsWrong) {
    write("d.json", R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "2030-01-01T08:00:00Z"})");
    auto loaded = SessionCache::load(dir, "d");
    ASSERT_FALSE(loaded);
    // The parse detail inside the parentheses names the missing field and the position where
    // reading stopped.
    EXPECT_NE(loaded.error().message().find("missing field `user`"), std::string::npos) << loaded.error().message();
    EXPECT_NE(loaded.error().message().find("line 1 column"), std::string::npos) << loaded.error().message();
    write("d.json", "\"text\"");
    loaded = SessionCache::load(dir, "d");
    ASSERT_FALSE(loaded);
    // A value of the wrong JSON kind is reported by the record type that was expected.
    EXPECT_NE(loaded.error().message().find("struct SessionCache"), std::string::npos) << loaded.error().message();
}

TEST_F(SessionFileTest, UnreadableCacheIsOtherError) {
    // A directory in place of the cache file makes the read fail in the OS, which is reported as
    // Other, not as a damaged cache.
    stdfs::create_directories(dir / "x.json");
    auto loaded = SessionCache::load(dir, "x");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), CliError::Kind::Other);
    EXPECT_NE(loaded.error().message().find("os error"), std::string::npos);
}

TEST_F(SessionFileTest, InvalidSessionNamesTouchNoFile) {
    // Rejected names: empty, starting with a dot, holding a slash or backslash, or holding a
    // control character such as a tab.
    const char* names[] = {"", ".hidden", "..", "a/b", "../x", "a\\b", "tab\there"};
    for (const char* name : names) {
        std::string expected = std::string("invalid session name '") + name + "'";
        auto loaded = SessionCache::load(dir, name);
        ASSERT_FALSE(loaded) << name;
        EXPECT_EQ(loaded.error().kind(), CliError::Kind::Usage);
        // The whole message is the name in quotes, with no path, for load, save and remove alike.
        EXPECT_EQ(loaded.error().message(), expected);
        auto saved = SessionCache::save(dir, name, sample());
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), expected);
        auto removed = remove_session_cache(dir, name);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().message(), expected);
    }
    // dir still not existing proves that each of the three calls rejects the name before creating
    // anything.
    EXPECT_FALSE(stdfs::exists(dir));
}

// A refresh is due when strictly less than 60 s remain, compared down to the nanosecond.
TEST_F(SessionFileTest, RefreshIsNeededWithStrictlyLessThanSixtySecondsLeft) {
    SessionCache cache = sample();
    cache.expires_at = {1'000'060, 0};
    EXPECT_FALSE(cache.needs_refresh({1'000'000, 0}));            // exactly 60 s
    // Expiry 1'000'060.0 less now 1'000'000.000000001 leaves 59.999999999 s, under the limit.
    EXPECT_TRUE(cache.needs_refresh({1'000'000, 1}));             // 59.999999999 s
    EXPECT_FALSE(cache.needs_refresh({999'999, 999'999'999}));    // 60.000000001 s
    // An expiry already past counts as due, however long ago.
    EXPECT_TRUE(cache.needs_refresh({1'000'060 + 3600, 0}));       // expired an hour ago
    cache.expires_at = {1'000'060, 500'000'000};
    // The half second on both sides cancels out, leaving exactly 60 s and so no refresh; one more
    // nanosecond makes it due.
    EXPECT_FALSE(cache.needs_refresh({1'000'000, 500'000'000}));
    EXPECT_TRUE(cache.needs_refresh({1'000'000, 500'000'001}));
}

TEST_F(SessionFileTest, FromLoginKeepsTheFractionOfNow) {
    LoginResponse login{"tok", "ref", 3600, {"u", "ann"}, false};
    // The expiry is now plus expiresIn with now's nanoseconds kept: 1893481200.5 + 3600 =
    // 1893484800.5.
    auto cache = SessionCache::from_login(login, {1893481200, 500'000'000});
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->access_token, "tok");
    EXPECT_EQ(cache->refresh_token, "ref");
    EXPECT_EQ(cache->expires_at, (UtcTime{1893484800, 500'000'000}));
    EXPECT_NE(format_session_cache(*cache).find("2030-01-01T08:00:00.500Z"), std::string::npos);
}

TEST_F(SessionFileTest, FromLoginRefusesAnExpiryNoFileCouldHold) {
    // Each of these expiresIn values makes from_login fail with an Other error instead of
    // producing an expiry.
    for (std::uint64_t seconds : {std::uint64_t{1} << 62, ~std::uint64_t{0}, std::uint64_t{300'000'000'000}}) {
        LoginResponse login{"tok", "ref", seconds, {"u", "ann"}, false};
        auto cache = SessionCache::from_login(login, {1893481200, 0});
        ASSERT_FALSE(cache) << seconds;
        EXPECT_EQ(cache.error().kind(), CliError::Kind::Other);
    }
}

TEST_F(SessionFileTest, LoginResponseReading) {
    struct Case {
        const char* json;
        // nullptr marks a case that must read successfully; otherwise the error must contain this
        // text.
        const char* error_part;  // nullptr: readable
    } cases[] = {
        {R"({"token":"t","refreshToken":"r","expiresIn":60,"user":{"id":"u","username":"n"}})", nullptr},
        {R"({"token":"t","refreshToken":"r","expiresIn":60,"user":{"id":"u","username":"n"},"isTemporary":true,"x":1})",
         nullptr},
        {R"(["t","r",60,["u","n"]])", nullptr},
        {R"({"token":"t","refreshToken":"r","expiresIn":60})", "missing field `user`"},
        {R"({"token":"t","refreshToken":"r","expiresIn":-1,"user":{"id":"u","username":"n"}})", "expiresIn"},
        {R"({"token":"t","refreshToken":"r","expiresIn":1.5,"user":{"id":"u","username":"n"}})", "expiresIn"},
        {R"({"token":"t","refreshToken":"r","expiresIn":60,"user":{"id":"u","username":"n"},"isTemporary":null})",
         "isTemporary"},
        {R"("nope")", "struct LoginResponse"},
    };
    for (const Case& c : cases) {
        // This reader's error is a plain string searched with find, not a CliError.
        auto login = read_login_response(Json::parse(c.json));
        if (!c.error_part) {
            ASSERT_TRUE(login) << c.json << ": " << login.error();
            EXPECT_EQ(login->token, "t");
            // Readable cases hold 60 in expiresIn; -1 and 1.5 fail because expiresIn must be a
            // whole, non-negative number.
            EXPECT_EQ(login->expires_in, 60u);
            EXPECT_EQ(login->user.username, "n");
        } else {
            ASSERT_FALSE(login) << c.json;
            EXPECT_NE(login.error().find(c.error_part), std::string::npos) << login.error();
        }
    }
    // cases[1] is the only readable case that sets isTemporary, and it sets it to true.
    auto temporary = read_login_response(Json::parse(cases[1].json));
    EXPECT_TRUE(temporary->is_temporary);
}

TEST_F(SessionFileTest, ListsSessionNamesOfJsonFilesSorted) {
    // A directory that does not exist lists as no sessions rather than as an error.
    auto none = list_session_names(dir);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    // Excluded: the lock file, the upper-case suffix, and the two names whose stem is empty or
    // starts with a dot; only the last .json is stripped from x.tar.json.
    for (const char* f : {"b.json", "a.json", "c.lock", "notes.JSON", ".json", "..json", "x.tar.json"})
        write(f, "{}");
    auto names = list_session_names(dir);
    ASSERT_TRUE(names);
    // The result is sorted, whatever order the directory lists the files in.
    EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "x.tar"}));
}

TEST_F(SessionFileTest, RemoveKeepsTheLockFile) {
    // The result tells whether a cache file was removed; with nothing there it is false, and dir
    // is not created.
    auto nothing = remove_session_cache(dir, "w");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_FALSE(stdfs::exists(dir));

    ASSERT_TRUE(SessionCache::save(dir, "w", sample()));
    auto removed = remove_session_cache(dir, "w");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(stdfs::exists(dir / "w.json"));
    // Only the cache goes; the lock file stays for later lockers.
    EXPECT_TRUE(stdfs::exists(dir / "w.lock"));
    auto again = remove_session_cache(dir, "w");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST_F(SessionFileTest, ExistingLockFileIsReusedUntouched) {
    write("w.lock", "keep me");
    ::chmod((dir / "w.lock").c_str(), 0640);
    ASSERT_TRUE(SessionCache::save(dir, "w", sample()));
    EXPECT_EQ(read(dir / "w.lock"), "keep me");
    struct stat st{};
    ASSERT_EQ(::stat((dir / "w.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Save and remove wait for a holder of the session lock (a refresh in flight),
// so what they do lands after the holder's write, never under it.
TEST_F(SessionFileTest, SaveAndRemoveWaitForTheSessionLock) {
    // Each pass saves an older cache, then forks a child that takes the lock, writes its own cache
    // after 300 ms and exits, which releases the lock.
    for (bool removing : {false, true}) {
        SessionCache older = sample();
        older.access_token = "older";
        ASSERT_TRUE(SessionCache::save(dir, "w", older));
        // The pipe tells the parent the child holds the lock, so the parent's call is sure to
        // start while it is held.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto lock = SessionLock::acquire(dir / "w.lock");
            // The child reports 'n' if it could not lock; the parent asserts 'y'.
            char c = lock ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            ::usleep(300'000);
            SessionCache holders = sample();
            holders.access_token = "from-holder";
            // The child writes the file directly, since it already holds the lock that save would
            // take.
            std::ofstream(dir / "w.json", std::ios::binary) << format_session_cache(holders);
            ::_exit(0);
        }
        char c = 0;
        // Blocks until the child has written, meaning it holds the lock.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ASSERT_EQ(c, 'y');
        ::close(ready[0]);
        ::close(ready[1]);
        // Both calls must block until the child exits; had they gone first, the child's later
        // write would be what remains.
        if (removing) {
            auto removed = remove_session_cache(dir, "w");
            ASSERT_TRUE(removed);
            EXPECT_TRUE(*removed);
        } else {
            ASSERT_TRUE(SessionCache::save(dir, "w", sample()));
        }
        ::waitpid(child, nullptr, 0);
        auto now = SessionCache::load(dir, "w");
        ASSERT_TRUE(now);
        if (removing) {
            EXPECT_FALSE(*now);
        } else {
            ASSERT_TRUE(*now);
            // "acc" from sample rather than the child's token proves the parent's save landed
            // after the holder's write.
            EXPECT_EQ((*now)->access_token, "acc");
        }
    }
}

// A lock that stays held (a process stopped while holding it) ends each change
// after the wait, naming the cache and its lock, and leaves the cache alone.
TEST_F(SessionFileTest, ALockHeldPastTheWaitFailsNamingIt) {
    using namespace std::chrono_literals;
    SessionCache older = sample();
    older.access_token = "older";
    // An expiry of now has under 60 s left, so session_access_token takes the refresh path, which
    // needs the lock.
    older.expires_at = datetime::now();  // due, so that a use refreshes it
    ASSERT_TRUE(SessionCache::save(dir, "w", older));
    // Kept to show below that no failed change touched the file.
    const std::string before = read(dir / "w.json");
    // This process holds the lock for the rest of the test, so each change below can only time
    // out.
    auto held = lock_file(dir / "w.lock");
    ASSERT_TRUE(held);

    const std::string lock_text = "another process holds its lock " + (dir / "w.lock").string() + " (waited 300 ms)";
    // The lock wait given here is 300 ms; the URL points at port 1, so the refresh case can only
    // produce the lock message if it stops at the lock first.
    SessionEndpoint endpoint{5, dir, "w", "prod", "http://127.0.0.1:1/api/v1", 300ms};
    struct Case {
        const char* label;
        std::function<Status()> change;
        std::string message;
    };
    const Case cases[] = {
        {"save", [&] { return SessionCache::save(dir, "w", sample(), 300ms); },
         "cannot write " + (dir / "w.json").string() + ": " + lock_text},
        {"remove",
         [&]() -> Status {
             auto removed = remove_session_cache(dir, "w", 300ms);
             // The Result's error is turned into a failed Status so all three cases share one
             // signature.
             if (!removed) return fail(removed.error());
             return {};
         },
         "cannot remove " + (dir / "w.json").string() + ": " + lock_text},
        {"refresh",
         [&]() -> Status {
             auto token = session_access_token(endpoint);
             if (!token) return fail(token.error());
             return {};
         },
         "cannot write " + (dir / "w.json").string() + ": " + lock_text},
    };
    for (const Case& c : cases) {
        auto start = std::chrono::steady_clock::now();
        Status done = c.change();
        ASSERT_FALSE(done) << c.label;
        // At least 300 ms must pass, so the change waited out the full limit rather than failing
        // at once.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << c.label;
        EXPECT_EQ(done.error().kind(), CliError::Kind::Other) << c.label;
        EXPECT_EQ(done.error().message(), c.message) << c.label;
        // Each failed change, refresh included, leaves the bytes on disk as they were.
        EXPECT_EQ(read(dir / "w.json"), before) << c.label;
    }
}

// A login that cannot finish takes back the cache it saved, but not one that
// another login has saved since, nor one that cannot be read.
TEST_F(SessionFileTest, WithdrawRemovesOnlyTheCacheThatWasSaved) {
    // withdraw removes the file only when it still holds the given cache; theirs differs in both
    // tokens.
    SessionCache mine = sample();
    SessionCache theirs = sample();
    theirs.access_token = "theirs";
    theirs.refresh_token = "ref-theirs";
    struct Case {
        const char* label;
        std::optional<std::string> file;  // what the cache file holds when withdrawn
        bool removed;
    };
    const Case cases[] = {
        {"still the one saved", format_session_cache(mine), true},
        {"another login's", format_session_cache(theirs), false},
        {"damaged", std::string("{not json"), false},
        {"gone", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Each case starts with no cache file; stdfs::remove only returns false when the file is
        // already absent.
        stdfs::remove(dir / "w.json");
        if (c.file) write("w.json", *c.file);
        auto withdrawn = withdraw_session_cache(dir, "w", mine);
        // Neither a damaged nor a missing file makes withdraw fail; it just reports that nothing
        // was removed.
        ASSERT_TRUE(withdrawn) << c.label;
        EXPECT_EQ(*withdrawn, c.removed) << c.label;
        // The file remains only when a case wrote it and withdraw left it.
        EXPECT_EQ(stdfs::exists(dir / "w.json"), c.file && !c.removed) << c.label;
    }
}

}  // namespace
}  // namespace kestrune
