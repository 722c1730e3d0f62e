/*
 * Tests the file helpers inside a fresh temporary directory per test. Atomic writes must create
 * private parent directories and a private file, replace links rather than follow them, and leave
 * no temporary file after success or failure. The counter that names those temporaries,
 * open-for-write that refuses symbolic links, and the home directory lookup are covered too. Modes
 * come from lstat and directory listings show that nothing extra remains.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "platform/home.hpp"

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrune-fs-XXXXXX";
        // mkdtemp rewrites tmpl in place; a failed ASSERT in SetUp stops the test before dir is
        // used.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        stdfs::remove_all(dir, ec);
    }
    std::string read(const stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    unsigned mode_of(const stdfs::path& p) {
        struct stat st {};
        // lstat reports a link's own mode, not its target's; the mask keeps the permission bits
        // plus setuid, setgid and sticky.
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // Every entry of the directory, to prove no temporary file is left.
    std::vector<std::string> entries(const stdfs::path& d) {
        std::vector<std::string> names;
        for (auto& e : stdfs::directory_iterator(d)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    stdfs::path dir;
};

TEST_F(FsTest, AtomicWriteCreatesParentsAndPrivateFile) {
    // Under umask 022 plain creation would give 0755 directories and a 0644 file, so 0700 and 0600
    // show that the helper sets modes itself.
    mode_t old = ::umask(022);
    stdfs::path target = dir / "a" / "b" / "c" / "file";
    ASSERT_TRUE(write_file_atomically(target, "hello\n"));
    ::umask(old);
    EXPECT_EQ(read(target), "hello\n");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(mode_of(dir / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
    // The file alone in its directory proves the temporary was renamed away, not left beside it.
    EXPECT_EQ(entries(dir / "a" / "b" / "c"), std::vector<std::string>{"file"});
}

TEST_F(FsTest, AtomicWriteReplacesFileAndLinkWithPrivateFile) {
    stdfs::path target = dir / "config";
    {
        // Old contents longer than the new ones show the file is replaced, not overwritten in
        // place.
        std::ofstream(target) << "old contents that are longer";
    }
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);

    // A symbolic link is replaced by a regular file; what it pointed to is untouched.
    stdfs::path other = dir / "other";
    std::ofstream(other) << "keep";
    stdfs::path link = dir / "link";
    stdfs::create_symlink(other, link);
    // The link itself is replaced by a regular file, so the file it pointed to keeps "keep".
    ASSERT_TRUE(write_file_atomically(link, "fresh"));
    EXPECT_FALSE(stdfs::is_symlink(link));
    EXPECT_EQ(read(link), "fresh");
    EXPECT_EQ(read(other), "keep");
}

TEST_F(FsTest, AtomicWriteBareFileNameUsesWorkingDirectory) {
    auto cwd = stdfs::current_path();
    // A bare name has an empty parent path, so the write must go to the working directory; the
    // directory is restored before the ASSERT, which could otherwise return early and leave it
    // changed.
    stdfs::current_path(dir);
    auto written = write_file_atomically("plain", "x");
    stdfs::current_path(cwd);
    ASSERT_TRUE(written);
    EXPECT_EQ(read(dir / "plain"), "x");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"plain"});
}

TEST_F(FsTest, AtomicWriteCounterAndStaleTemporaryFile) {
    stdfs::path target = dir / "creds";
    // Reading the counter does not consume it; each write advances it by one, as the later checks
    // show.
    std::uint64_t next = next_atomic_write_counter();
    // A leftover temporary file with the name the next write will use is replaced, not reused.
    stdfs::path stale = dir / fmt::format(".creds.tmp-{}-{}", ::getpid(), next);
    std::ofstream(stale) << "stale data that must not survive";
    ::chmod(stale.c_str(), 0644);
    ASSERT_TRUE(write_file_atomically(target, "ok"));
    EXPECT_EQ(read(target), "ok");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(next_atomic_write_counter(), next + 1);
    ASSERT_TRUE(write_file_atomically(target, "again"));
    EXPECT_EQ(next_atomic_write_counter(), next + 2);
    // The stale file is gone and only the target remains.
    EXPECT_EQ(entries(dir), std::vector<std::string>{"creds"});
}

TEST_F(FsTest, AtomicWriteFailuresLeaveNothingBehind) {
    // The target is a directory: the rename fails and the temporary file goes.
    stdfs::create_directory(dir / "target");
    std::ofstream(dir / "target" / "inside") << "x";
    // Renaming onto a non-empty directory fails; the error text is the system message followed by
    // the errno value.
    auto written = write_file_atomically(dir / "target", "data");
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().not_regular);
    EXPECT_EQ(written.error().text, "Is a directory (os error 21)");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"target"});

    // A parent that is a file: the directories cannot be made.
    std::ofstream(dir / "blocker") << "x";
    // A path through a regular file fails with "Not a directory" (errno 20), and the blocking file
    // keeps its contents.
    written = write_file_atomically(dir / "blocker" / "sub" / "file", "data");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.ends_with("(os error 20)")) << written.error().text;
    EXPECT_EQ(read(dir / "blocker"), "x");
}

TEST_F(FsTest, AtomicWriteRefusesPathsWithoutFileName) {
    // None of these paths ends in a file name; the message repeats the path, so "" yields "invalid
    // file path " with a trailing space.
    for (std::string bad : {"", "/", "..", "a/.."}) {
        auto written = write_file_atomically(bad, "x");
        ASSERT_FALSE(written) << bad;
        EXPECT_EQ(written.error().text, "invalid file path " + bad);
    }
}

TEST_F(FsTest, NoFollowOpenRefusesLinks) {
    stdfs::path real = dir / "real";
    std::ofstream(real) << "secret";
    stdfs::create_symlink(real, dir / "link");
    // Opening without following links fails on a symbolic link with ELOOP, which compares equal to
    // too_many_symbolic_link_levels.
    auto opened = open_no_follow_for_write(dir / "link");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(read(real), "secret");

    auto out = open_no_follow_for_write(dir / "out");
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(out->get(), "abc"));
    out->close();
    // Append adds to the end instead of truncating, giving "abcdef", and CreateNew refuses a file
    // that already exists.
    out = open_no_follow_for_write(dir / "out", OpenForWrite::Append);
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_all(out->get(), "def"));
    out->close();
    EXPECT_EQ(read(dir / "out"), "abcdef");
    EXPECT_FALSE(open_no_follow_for_write(dir / "out", OpenForWrite::CreateNew));
}

TEST_F(FsTest, HomeDirectoryPrefersHome) {
    const char* saved = std::getenv("HOME");
    std::string keep = saved ? saved : "";
    ::setenv("HOME", "/somewhere/home", 1);
    EXPECT_EQ(platform::home_directory(), stdfs::path("/somewhere/home"));
    ::setenv("HOME", "", 1);
    // With HOME empty the lookup falls back to the user database; HOME is restored before the
    // ASSERTs so a failure cannot leave it changed.
    auto fallback = platform::home_directory();  // the user database entry
    if (saved) ::setenv("HOME", keep.c_str(), 1); else ::unsetenv("HOME");
    ASSERT_TRUE(fallback.has_value());
    EXPECT_FALSE(fallback->empty());
}

}  // namespace
}  // namespace kestrune
