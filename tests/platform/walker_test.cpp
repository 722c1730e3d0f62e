/*
 * Exercises the directory walker. walk() visits a tree depth-first and hands each entry's path,
 * relative path and kind to a callback, with failures going to an optional second callback. It
 * prunes entries using .gitignore, .ignore and .git/info/exclude files plus caller overrides.
 * run() gathers one walk into a Seen record, and excludes() builds the overrides. The later tests
 * run a Listing on several threads at once and require its PathList to match walk()'s files and
 * order exactly.
 */
#include "platform/walker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "platform/temp_tree.hpp"

namespace kestrune::walk {
namespace {

using testing::TempTree;

// The sets give order-free checks per entry kind. order keeps every relative path in visit
// sequence, and errors keeps the paths passed to the error callback.
struct Seen {
    std::set<std::string> files, dirs, links, others;
    std::vector<std::string> errors;
    std::vector<std::string> order;
};

// Walks with default Options apart from overrides. Each entry's full path must be the root joined
// to its relative path by exactly one slash: root "/t/" or "/t" with "a/b.txt" both give
// "/t/a/b.txt".
Seen run(const std::string& root, std::shared_ptr<const gitignore::Rules> overrides = nullptr) {
    Seen seen;
    Options options;
    options.overrides = std::move(overrides);
    walk(
        root, options,
        [&](const Entry& e) {
            seen.order.push_back(e.relative);
            EXPECT_EQ(e.path, root + (root.ends_with('/') ? "" : "/") + e.relative);
            switch (e.kind) {
            case EntryKind::File: seen.files.insert(e.relative); break;
            case EntryKind::Directory: seen.dirs.insert(e.relative); break;
            case EntryKind::Symlink: seen.links.insert(e.relative); break;
            case EntryKind::Other: seen.others.insert(e.relative); break;
            }
            return true;
        },
        [&](std::string_view path, int) { seen.errors.emplace_back(path); });
    return seen;
}

std::shared_ptr<const gitignore::Rules> excludes(std::initializer_list<const char*> globs) {
    auto rules = std::make_shared<gitignore::Rules>();
    for (auto g : globs) EXPECT_TRUE(rules->add_line(std::string("!") + g));
    return rules;
}

TEST(Walker, IgnoreFilesAndPrecedence) {
    TempTree t;
    t.file(".gitignore", "*.log\n/generated\n");
    t.file(".gitignore.d/unrelated", "");
    t.file(".ignore", "!important.log\n*.tmp\n");
    t.file(".git/HEAD", "ref: refs/heads/main\n");
    t.file(".git/info/exclude", "secret.txt\n");
    t.file("a.txt");
    t.file("x.log");
    t.file("important.log");
    t.file("secret.txt");
    t.file("generated/g.txt");
    t.file("sub/generated/kept.txt");
    t.file("sub/.gitignore", "!keep.log\n");
    t.file("sub/keep.log");
    t.file("sub/other.log");
    t.file(".env");
    t.file(".github/workflows/ci.yml");
    t.file("nested/.git/HEAD", "x");
    t.file("nested/y.log");
    t.file("nested/z.tmp");
    t.file("nested/deeper/w.log");

    // The ".git" override prunes both .git and nested/.git, yet .git/info/exclude is still read
    // and drops secret.txt.
    Seen s = run(t.root(), excludes({".git"}));
    // Anchored /generated drops only the top directory, so sub/generated/kept.txt stays. .ignore
    // re-includes important.log over *.log, and sub/.gitignore rescues keep.log but not other.log.
    // Inside nested, which has its own .git, the top *.log no longer applies, yet .ignore's *.tmp
    // still drops z.tmp. A directory merely named .gitignore.d is not an ignore file.
    std::set<std::string> expected = {
        ".gitignore", ".gitignore.d/unrelated", ".ignore", "a.txt", "important.log",
        "sub/generated/kept.txt", "sub/.gitignore", "sub/keep.log", ".env", ".github/workflows/ci.yml",
        "nested/y.log", "nested/deeper/w.log"};
    EXPECT_EQ(s.files, expected);
    EXPECT_TRUE(s.dirs.count("nested"));
    EXPECT_FALSE(s.dirs.count(".git"));
    EXPECT_FALSE(s.dirs.count("generated"));
    EXPECT_TRUE(s.errors.empty());
}

TEST(Walker, IgnoreFilesApplyOutsideRepositoriesButNotAboveRoot) {
    TempTree t;
    t.file(".gitignore", "*\n");  // parent of the walked root
    t.file("root/.gitignore", "drop.me\n");
    t.file("root/drop.me");
    t.file("root/keep.me");
    Seen s = run(t.path("root"));
    // The parent's "*" is never read, and the ignore file itself is listed.
    EXPECT_EQ(s.files, (std::set<std::string>{".gitignore", "keep.me"}));
}

TEST(Walker, DeeperGitignoreOverridesShallower) {
    TempTree t;
    t.file(".gitignore", "!*.gen\n");
    t.file("a/.gitignore", "*.gen\n");
    t.file("a/b/.gitignore", "!x.gen\n");
    t.file("top.gen");
    t.file("a/y.gen");
    t.file("a/b/x.gen");
    t.file("a/b/z.gen");
    // The deepest matching file decides: a/ drops *.gen and a/b/ brings back only x.gen.
    Seen s = run(t.root());
    EXPECT_TRUE(s.files.count("top.gen"));
    EXPECT_FALSE(s.files.count("a/y.gen"));
    EXPECT_TRUE(s.files.count("a/b/x.gen"));
    EXPECT_FALSE(s.files.count("a/b/z.gen"));
}

TEST(Walker, ExcludedDirectoryCannotBeReincluded) {
    TempTree t;
    t.file(".gitignore", "out/\n!out/keep.txt\n");
    t.file("out/keep.txt");
    t.file("other/out");  // a file named out is not a directory
    // "out/" matches only directories, and once out/ is pruned its contents are never visited, so
    // the negation cannot reach keep.txt.
    Seen s = run(t.root());
    EXPECT_FALSE(s.files.count("out/keep.txt"));
    EXPECT_TRUE(s.files.count("other/out"));
}

TEST(Walker, OverridesPruneAndWinOverIgnoreFiles) {
    TempTree t;
    t.file(".ignore", "!vendor\n");
    t.file("vendor/lib.js");
    t.file("src/vendor/x.js");
    t.file("Gemfile.lock");
    t.file("!notes.md");
    t.file("notes.md");
    Seen s = run(t.root(), excludes({"**/vendor", "**/*.lock", "!notes.md"}));
    EXPECT_EQ(s.files, (std::set<std::string>{".ignore", "notes.md"}));
    EXPECT_EQ(s.dirs, (std::set<std::string>{"src"}));
}

TEST(Walker, SpecialEntriesAreReportedNotFollowed) {
    TempTree t;
    t.file("real/a.txt", "x");
    t.symlink("real", "dirlink");
    t.symlink("real/a.txt", "filelink");
    ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0644), 0);
    // Links are reported as Symlink without being followed, so nothing appears under dirlink.
    Seen s = run(t.root());
    EXPECT_EQ(s.files, (std::set<std::string>{"real/a.txt"}));
    EXPECT_EQ(s.links, (std::set<std::string>{"dirlink", "filelink"}));
    EXPECT_EQ(s.others, (std::set<std::string>{"pipe"}));
    EXPECT_TRUE(s.errors.empty());
    // Only a regular file is an ignore file, as git reads them: a FIFO there
    // is passed over without blocking, a link is named but not applied, and
    // a folder of that name is walked like any other.
    ASSERT_EQ(::mkfifo(t.path("real/.gitignore").c_str(), 0644), 0);
    t.symlink("../pipe", "real/.ignore");
    t.file("dir/.gitignore/b.txt", "x");
    s = run(t.root());
    EXPECT_EQ(s.files, (std::set<std::string>{"real/a.txt", "dir/.gitignore/b.txt"}));
    // The link posing as .ignore is the only error, given by full path; the FIFO and the
    // .gitignore directory add none.
    EXPECT_EQ(s.errors, std::vector<std::string>{t.path("real/.ignore")});
    std::string out;
    EXPECT_FALSE(read_regular_file(t.path("pipe"), out, 100));  // never blocks
    EXPECT_FALSE(read_regular_file(t.path("filelink"), out, 100));
    EXPECT_TRUE(read_regular_file(t.path("real/a.txt"), out, 100));
    EXPECT_EQ(out, "x");
    // The same one-byte file fails with a limit of 0, so the third argument caps the size that may
    // be read.
    EXPECT_FALSE(read_regular_file(t.path("real/a.txt"), out, 0));
}

TEST(Walker, RootThroughSymlinkAndTrailingSlash) {
    TempTree t;
    t.file("real/a.txt");
    t.symlink("real", "link");
    // A root reached through a link is followed, unlike links met inside, and a trailing slash
    // changes no relative path.
    EXPECT_EQ(run(t.path("link")).files, (std::set<std::string>{"a.txt"}));
    EXPECT_EQ(run(t.path("real/")).files, (std::set<std::string>{"a.txt"}));
}

TEST(Walker, UnreadableDirectoriesAreReportedAndSkipped) {
    TempTree t;
    t.file("locked/a.txt");
    t.file("open/b.txt");
    ::chmod(t.path("locked").c_str(), 0);
    Seen s = run(t.root());
    // Permission bits do not stop root, so the skip is checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(s.errors, std::vector<std::string>{t.path("locked")});
        EXPECT_EQ(s.files, (std::set<std::string>{"open/b.txt"}));
    }
    Seen missing = run(t.path("nope"));
    EXPECT_EQ(missing.errors.size(), 1u);
}

TEST(Walker, DepthFirstInListingOrder) {
    TempTree t;
    t.file("d/e/f.txt");
    t.file("g.txt");
    Seen s = run(t.root());
    // f.txt coming right after d/e shows that a directory's contents follow it directly.
    auto pos = [&](const std::string& p) { return std::find(s.order.begin(), s.order.end(), p) - s.order.begin(); };
    EXPECT_LT(pos("d"), pos("d/e"));
    EXPECT_EQ(pos("d/e") + 1, pos("d/e/f.txt"));
}

// The files walk() visits, in its order.
std::vector<std::string> walked_files(const std::string& root, const Options& options) {
    std::vector<std::string> files;
    walk(root, options, [&](const Entry& e) {
        if (e.kind == EntryKind::File) files.push_back(e.relative);
        return true;
    });
    return files;
}

// The listing made on `threads` threads (the calling one among them).
std::vector<std::string> listed_files(const std::string& root, const Options& options, unsigned threads) {
    Listing listing(root, options);
    std::vector<std::thread> workers;
    // threads - 1 workers and the calling thread all call run() on one Listing at once; files() is
    // read only after every worker is joined.
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&] { listing.run(); });
    listing.run();
    for (auto& w : workers) w.join();
    const PathList list = listing.files();
    std::vector<std::string> files;
    list.for_each([&](std::size_t i, const std::string& path) {
        // Indices must come out as 0, 1, 2, ... in step with the paths.
        EXPECT_EQ(i, files.size());
        files.push_back(path);
    });
    return files;
}

// The parallel listing gives walk()'s files in walk()'s order, whatever the
// number of threads: ignore files at every depth (a glob among them whose
// regex the threads compile on first use), a repository of its own,
// overrides, links, a FIFO, a directory that cannot be read, names that are
// not UTF-8, and a tree wide and deep enough for threads to share it.
TEST(Walker, ListingFollowsTheWalkOnAnyNumberOfThreads) {
    TempTree t;
    t.file(".gitignore", "*.log\n/generated\nf[0-2].c\n");
    t.file(".ignore", "!important.log\n");
    t.file(".git/info/exclude", "secret.txt\n");
    t.file("important.log");
    t.file("x.log");
    t.file("secret.txt");
    t.file("generated/g.txt");
    t.file("vendor/lib.js");
    t.file("nested/.git/HEAD", "x");
    t.file("nested/y.log");
    t.file("bad\xff/c.go");
    t.symlink("nested", "link");
    t.symlink(t.root(), "self");
    ASSERT_EQ(::mkfifo(t.path("pipe").c_str(), 0644), 0);
    t.file("locked/a.txt");
    ::chmod(t.path("locked").c_str(), 0);
    // In each mid directory, f0, f2 and f4 are .c files and f1 and f3 are .tmp files. The top
    // f[0-2].c drops f0.c and f2.c. In d0, d3, d6 and d9, the local .gitignore drops f1.tmp and
    // f3.tmp but keeps keep.tmp. Before ignoring, that is 12 × 6 × 7 = 504 mid-level files plus 72
    // between files.
    for (int a = 0; a < 12; ++a) {
        const std::string top = "d" + std::to_string(a);
        if (a % 3 == 0) t.file(top + "/.gitignore", "*.tmp\n!keep.tmp\n");
        for (int b = 0; b < 6; ++b) {
            const std::string mid = top + "/m" + std::to_string(b);
            for (int f = 0; f < 5; ++f) t.file(mid + "/f" + std::to_string(f) + (f % 2 ? ".tmp" : ".c"));
            t.file(mid + "/keep.tmp");
            t.file(mid + "/deep/er/still.c");
            t.file(top + "/between" + std::to_string(b) + ".c");
        }
    }
    Options options;
    options.overrides = excludes({".git", "**/vendor"});
    Options without_ignore_files = options;
    without_ignore_files.ignore_files = false;
    // "self" is a link to the root, followed as a root but only reported inside. expected is
    // recomputed by walk() for every root and options pair, and ASSERT_GT stops an empty result
    // passing trivially.
    for (const std::string& root : {t.root(), t.root() + "/", t.path("self")}) {
        for (const Options* o : {&options, &without_ignore_files}) {
            const std::vector<std::string> expected = walked_files(root, *o);
            ASSERT_GT(expected.size(), 1u);
            for (unsigned threads : {1u, 3u, 8u})
                EXPECT_EQ(listed_files(root, *o, threads), expected) << root << ", " << threads << " threads";
        }
    }
    EXPECT_TRUE(listed_files(t.path("nope"), options, 4).empty());
}

TEST(Walker, PathListReadsBackEveryPath) {
    for (std::size_t count : {0u, 1u, 15u, 16u, 17u, 100u}) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i)
            paths.push_back(i % 7 == 3 ? std::string(200 + i, 'x') : "src/dir" + std::to_string(i / 5) + "/f" +
                                                                        std::to_string(i) + (i % 2 ? ".c" : ""));
        PathList list;
        for (const auto& p : paths) list.push_back(p);
        ASSERT_EQ(list.size(), count);
        std::string out = "stale";
        // Reading back in reverse into a string that starts as "stale" checks that get() fully
        // replaces its output and works in any order.
        for (std::size_t i = count; i-- > 0;) {
            list.get(i, out);
            EXPECT_EQ(out, paths[i]) << i;
        }
        std::vector<std::string> seen;
        list.for_each([&](std::size_t, const std::string& p) { seen.push_back(p); });
        EXPECT_EQ(seen, paths);
    }
}

}  // namespace
}  // namespace kestrune::walk
