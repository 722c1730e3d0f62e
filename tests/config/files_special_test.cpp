// A FIFO, device or socket where the profile, the credentials or a session
// cache belongs (or a link to one) is refused at once, by the read and by the
// atomic write: nothing waits, nothing reads without end, nothing replaces it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "auth/session.hpp"
#include "config/files.hpp"
#include "support/run_driver.hpp"
#include "support/test_io.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Special { Fifo, LinkToFifo, LinkToDevNull, LinkToDevZero, Socket, DeviceNode };

const char* special_name(Special s) {
    switch (s) {
    case Special::Fifo: return "FIFO";
    case Special::LinkToFifo: return "link to a FIFO";
    case Special::LinkToDevNull: return "link to /dev/null";
    case Special::LinkToDevZero: return "link to /dev/zero";
    case Special::Socket: return "socket";
    case Special::DeviceNode: return "device node";
    }
    return "?";
}

// Puts the special file at `path` (its directory is made first); false when
// this machine cannot make it here (a device node needs root and a file
// system that allows it).
bool make_special(Special kind, const fs::path& path) {
    fs::create_directories(path.parent_path());
    switch (kind) {
    case Special::Fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case Special::LinkToFifo: {
        fs::path target = path.parent_path() / "fifo-target";
        return ::mkfifo(target.c_str(), 0600) == 0 && ::symlink(target.c_str(), path.c_str()) == 0;
    }
    case Special::LinkToDevNull: return ::symlink("/dev/null", path.c_str()) == 0;
    case Special::LinkToDevZero: return ::symlink("/dev/zero", path.c_str()) == 0;
    case Special::Socket: {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string text = path.string();
        if (fd < 0 || text.size() >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);  // the socket file stays
        return bound;
    }
    case Special::DeviceNode:
        // A node of the null device, inside the test's own directory only.
        return ::geteuid() == 0 && ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    }
    return false;
}

// The file type at the path itself (a link stays a link).
mode_t type_at(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

// Runs `step` under an alarm, so a hang ends the test binary instead of the
// run, and checks that it came back at once.
template <class Step>
auto promptly(const std::string& what, Step step) {
    ::alarm(20);
    auto start = std::chrono::steady_clock::now();
    auto result = step();
    auto took = std::chrono::steady_clock::now() - start;
    ::alarm(0);
    EXPECT_LT(took, 2s) << what;
    return result;
}

// Which of the three files stands in for the special file.
enum class Target { Profile, Credentials, SessionCache };

struct TargetCase {
    Target target;
    const char* name;
};

constexpr TargetCase kTargets[] = {
    {Target::Profile, "profile"},
    {Target::Credentials, "credentials"},
    {Target::SessionCache, "session cache"},
};

constexpr Special kSpecials[] = {Special::Fifo,          Special::LinkToFifo, Special::LinkToDevNull,
                                 Special::LinkToDevZero, Special::Socket,     Special::DeviceNode};

fs::path path_of(const TempHome& home, Target t) {
    switch (t) {
    case Target::Profile: return home.config_file();
    case Target::Credentials: return home.credentials_file();
    case Target::SessionCache: return home.sessions_dir() / "default.json";
    }
    return {};
}

Status load(const TempHome& home, Target t) {
    if (t == Target::SessionCache) {
        auto cache = SessionCache::load(home.sessions_dir(), "default");
        if (!cache) return fail(cache.error());
        return {};
    }
    auto files = load_profile_files({home.config_file(), home.credentials_file(), home.sessions_dir()});
    if (!files) return fail(files.error());
    return {};
}

Status save(const TempHome& home, Target t) {
    if (t == Target::SessionCache) {
        SessionCache cache{"access", "refresh", {1'900'000'000, 0}, {"u1", "ann"}};
        return SessionCache::save(home.sessions_dir(), "default", cache);
    }
    IniDocument document;
    ini_set(document, "default", "url", "http://127.0.0.1:1/api/v1");
    return write_ini_file(document, path_of(home, t));
}

// Calls `check` for each file and each special kind this machine can make,
// each in a home of its own.
void for_each_case(const std::function<void(const TempHome&, const TargetCase&, Special, const std::string&)>& check) {
    for (const TargetCase& t : kTargets) {
        for (Special kind : kSpecials) {
            TempHome home;
            if (!make_special(kind, path_of(home, t.target))) {
                EXPECT_EQ(kind, Special::DeviceNode) << t.name << ": cannot make " << special_name(kind);
                continue;  // device nodes need root
            }
            check(home, t, kind, std::string(t.name) + ", " + special_name(kind));
        }
    }
}

TEST(SpecialFiles, ReadsRefuseWithTheReadErrorNamingThePath) {
    for_each_case([](const TempHome& home, const TargetCase& t, Special, const std::string& what) {
        fs::path path = path_of(home, t.target);
        Status loaded = promptly(what, [&] { return load(home, t.target); });
        ASSERT_FALSE(loaded) << what;
        EXPECT_EQ(loaded.error().message(), "cannot read " + path.string() + ": not a regular file") << what;
        // The profile files' read error is a usage error; the cache's keeps its category.
        EXPECT_EQ(loaded.error().kind(),
                  t.target == Target::SessionCache ? CliError::Kind::Other : CliError::Kind::Usage)
            << what;
    });
}

TEST(SpecialFiles, SavesLeaveTheSpecialFileAndNoTemporaryFile) {
    for_each_case([](const TempHome& home, const TargetCase& t, Special, const std::string& what) {
        fs::path path = path_of(home, t.target);
        mode_t before = type_at(path);
        Status saved = promptly(what, [&] { return save(home, t.target); });
        ASSERT_FALSE(saved) << what;
        EXPECT_EQ(saved.error().message(), "cannot write " + path.string() + ": not a regular file") << what;
        EXPECT_EQ(saved.error().kind(), CliError::Kind::Other) << what;
        EXPECT_EQ(type_at(path), before) << what;
        for (const std::string& name : names_in(path.parent_path()))
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << what << ": " << name;
    });
}

// `configure set` loads both files before it writes one: it must fail at
// the load, not wait on it.
TEST(SpecialFiles, ConfigureSetFailsAtOnce) {
    struct Case {
        Target target;
        const char* key;
    };
    for (Case c : {Case{Target::Profile, "url"}, Case{Target::Credentials, "token"}}) {
        for (Special kind : {Special::Fifo, Special::LinkToDevZero, Special::Socket}) {
            TempHome home;
            fs::path path = path_of(home, c.target);
            ASSERT_TRUE(make_special(kind, path));
            std::string what = std::string(c.key) + ", " + special_name(kind);
            mode_t before = type_at(path);
            RunResult r = promptly(what, [&] {
                return run_kestrune({"configure", "set", c.key, "http://127.0.0.1:1/api/v1", "--output", "text"},
                                    home.env());
            });
            EXPECT_EQ(r.exit_code, 2) << what;
            EXPECT_EQ(r.err, "error: cannot read " + path.string() + ": not a regular file\n") << what;
            EXPECT_EQ(type_at(path), before) << what;
        }
    }
}

// A FIFO in place of the session's lock file fails the save at once too.
TEST(SpecialFiles, SessionLockThatIsAFifo) {
    TempHome home;
    fs::path lock = home.sessions_dir() / "default.lock";
    ASSERT_TRUE(make_special(Special::Fifo, lock));
    Status saved = promptly("lock", [&] { return save(home, Target::SessionCache); });
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "cannot write " + lock.string() + ": not a regular file");
    EXPECT_FALSE(fs::exists(home.sessions_dir() / "default.json"));
}

// Links to regular files still work both ways: a read follows the link, a
// save replaces the link with the new file.
TEST(SpecialFiles, LinksToRegularFilesAreReadAndReplaced) {
    for (const TargetCase& t : kTargets) {
        TempHome home;
        fs::path path = path_of(home, t.target);
        fs::create_directories(path.parent_path());
        fs::path real = path.parent_path() / "real";
        home.write(real, t.target == Target::SessionCache
                             ? format_session_cache({"a", "r", {1'900'000'000, 0}, {"u1", "ann"}})
                             : "[default]\nurl=http://127.0.0.1:1/api/v1\n");
        fs::create_symlink(real, path);
        EXPECT_TRUE(load(home, t.target)) << t.name;
        EXPECT_TRUE(save(home, t.target)) << t.name;
        EXPECT_EQ(type_at(path), S_IFREG) << t.name;
    }
}

}  // namespace
}  // namespace kestrune::testing
