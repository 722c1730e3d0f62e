#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/code_refs/git_tree.hpp"
#include "commands/code_refs/repository.hpp"

using namespace kestrune;
using kestrune::testing_git::TempTree;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;
using Setup = std::function<void(const TempTree&)>;

bool same_dir(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// ---- find_git_dirs -------------------------------------------------------

struct GitDirsCase {
    std::string name;
    Files files;               // relative to the tree root
    Setup setup;               // symbolic links, FIFOs, absolute paths
    std::string scanned;       // directory handed to find_git_dirs
    std::optional<std::string> git_dir;     // expected, relative to the root
    std::optional<std::string> common_dir;  // expected, relative to the root
};

TEST(FindGitDirs, Table) {
    const std::string none;
    const GitDirsCase cases[] = {
        {"plain directory", {{"co/.git/HEAD", "ref: refs/heads/main\n"}}, nullptr, "co", "co/.git", "co/.git"},
        {"worktree with commondir",
         {{"repo/.git/HEAD", "x"}, {"repo/.git/worktrees/feature/HEAD", "x"},
          {"repo/.git/worktrees/feature/commondir", "../..\n"}, {"repo/wt/.git", "gitdir: ../.git/worktrees/feature\n"}},
         nullptr, "repo/wt", "repo/.git/worktrees/feature", "repo/.git"},
        {"absolute gitdir and commondir",
         {{"main.git/HEAD", "x"}, {"main.git/worktrees/w/HEAD", "x"}},
         [](const TempTree& t) {
             t.write("co/.git", "gitdir: " + t.path("main.git/worktrees/w").string() + "\n");
             t.write("main.git/worktrees/w/commondir", t.path("main.git").string());
         },
         "co", "main.git/worktrees/w", "main.git"},
        {"gitdir without a space", {{"m/HEAD", "x"}, {"co/.git", "gitdir:../m"}}, nullptr, "co", "m", "m"},
        {"commondir naming nothing", {{"co/.git/HEAD", "x"}, {"co/.git/commondir", "../nowhere"}}, nullptr, "co",
         "co/.git", "co/.git"},
        {"commondir naming a file", {{"co/.git/HEAD", "x"}, {"co/.git/commondir", "HEAD"}}, nullptr, "co", "co/.git",
         "co/.git"},
        {"commondir loop is read once",
         {{"a/HEAD", "x"}, {"a/commondir", "../b"}, {"b/HEAD", "x"}, {"b/commondir", "../a"}, {"co/.git", "gitdir: ../a"}},
         nullptr, "co", "a", "b"},
        {"commondir naming itself", {{"co/.git/commondir", "."}}, nullptr, "co", "co/.git", "co/.git/."},
        {"no metadata", {{"co/README", "x"}}, nullptr, "co", std::nullopt, std::nullopt},
        {"subdirectory of a checkout", {{"co/.git/HEAD", "x"}, {"co/src/main.c", "x"}}, nullptr, "co/src",
         std::nullopt, std::nullopt},
        {"gitdir target missing", {{"co/.git", "gitdir: ../missing"}}, nullptr, "co", std::nullopt, std::nullopt},
        {"gitdir target a file", {{"f", "x"}, {"co/.git", "gitdir: ../f"}}, nullptr, "co", std::nullopt, std::nullopt},
        {"empty gitdir", {{"co/.git", "gitdir:   \n"}}, nullptr, "co", std::nullopt, std::nullopt},
        {"short file", {{"co/.git", "gitdi"}}, nullptr, "co", std::nullopt, std::nullopt},
        {"other spelling", {{"m/HEAD", "x"}, {"co/.git", "GITDIR: ../m"}}, nullptr, "co", std::nullopt, std::nullopt},
        {"leading space", {{"m/HEAD", "x"}, {"co/.git", " gitdir: ../m"}}, nullptr, "co", std::nullopt,
         std::nullopt},
        {"not UTF-8", {{"m/HEAD", "x"}, {"co/.git", "gitdir: ../m\n\xff"}}, nullptr, "co", std::nullopt,
         std::nullopt},
        // Links are followed wherever they lead, as git follows them.
        {".git a symbolic link to a directory", {{"real/HEAD", "x"}},
         [](const TempTree& t) { t.symlink("../real", "co/.git"); }, "co", "real", "real"},
        {".git a symbolic link to a gitdir file",
         {{"m/HEAD", "x"}, {"outside", "gitdir: ../m"}}, [](const TempTree& t) { t.symlink("../outside", "co/.git"); },
         "co", "m", "m"},
        {"commondir a symbolic link", {{"m/HEAD", "x"}, {"co/.git/HEAD", "x"}, {"shared", "../../m"}},
         [](const TempTree& t) { t.symlink("../../shared", "co/.git/commondir"); }, "co", "co/.git", "m"},
        {".git a FIFO", {}, [](const TempTree& t) { t.fifo("co/.git"); }, "co", std::nullopt, std::nullopt},
        {"oversized .git file", {{"m/HEAD", "x"}, {"co/.git", "gitdir: ../m" + std::string(70000, ' ')}}, nullptr,
         "co", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.write_all(c.files);
        tree.mkdir(c.scanned);
        if (c.setup) c.setup(tree);
        auto dirs = find_git_dirs(tree.path(c.scanned));
        ASSERT_EQ(dirs.has_value(), c.git_dir.has_value());
        if (!dirs) continue;
        EXPECT_TRUE(same_dir(dirs->git_dir, tree.path(*c.git_dir))) << dirs->git_dir;
        EXPECT_TRUE(same_dir(dirs->common_dir, tree.path(*c.common_dir))) << dirs->common_dir;
    }
}

// ---- read_head and resolve_ref ------------------------------------------

struct HeadCase {
    std::string name;
    Files files;  // relative to the tree root; the checkout's git dir is ".git"
    Setup setup;
    std::optional<std::string> branch;
    std::optional<std::string> commit;
};

const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

TEST(ReadHead, Table) {
    const HeadCase cases[] = {
        {"loose ref", {{".git/HEAD", "ref: refs/heads/main\n"}, {".git/refs/heads/main", kSha + "\n"}}, nullptr, "main",
         kSha},
        {"no space after ref:", {{".git/HEAD", "ref:refs/heads/main"}, {".git/refs/heads/main", kSha}}, nullptr, "main",
         kSha},
        {"packed ref with peeled lines and comments",
         {{".git/HEAD", "ref: refs/heads/feature/x\n"},
          {".git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n"
                               "1111111111111111111111111111111111111111 refs/heads/feature\n"
                               "^2222222222222222222222222222222222222222\n" +
                                   kSha + " refs/heads/feature/x\n"
                                          "^3333333333333333333333333333333333333333\n"}},
         nullptr, "feature/x", kSha},
        {"packed ref with CRLF", {{".git/HEAD", "ref: refs/heads/main"}, {".git/packed-refs", "# x\r\n" + kSha + " refs/heads/main\r\n"}},
         nullptr, "main", kSha},
        {"first packed line wins",
         {{".git/HEAD", "ref: refs/heads/main"}, {".git/packed-refs", "aaa refs/heads/main\nbbb refs/heads/main\n"}},
         nullptr, "main", "aaa"},
        {"packed ref with no final line end", {{".git/HEAD", "ref: refs/heads/main"}, {".git/packed-refs", "aaa refs/heads/main"}},
         nullptr, "main", "aaa"},
        {"loose ref wins over packed",
         {{".git/HEAD", "ref: refs/heads/main"}, {".git/refs/heads/main", "loose"}, {".git/packed-refs", "packed refs/heads/main\n"}},
         nullptr, "main", "loose"},
        {"ref outside refs/heads", {{".git/HEAD", "ref: refs/remotes/origin/main"}, {".git/refs/remotes/origin/main", kSha}},
         nullptr, std::nullopt, kSha},
        {"empty branch name", {{".git/HEAD", "ref: refs/heads/"}}, nullptr, "", std::nullopt},
        {"unborn branch", {{".git/HEAD", "ref: refs/heads/main\n"}}, nullptr, "main", std::nullopt},
        {"detached", {{".git/HEAD", kSha + "\n"}}, nullptr, std::nullopt, kSha},
        {"HEAD missing", {{".git/refs/heads/main", kSha}}, nullptr, std::nullopt, std::nullopt},
        {"HEAD blank", {{".git/HEAD", " \n\t"}}, nullptr, std::nullopt, std::nullopt},
        {"HEAD not UTF-8", {{".git/HEAD", "ref: refs/heads/m\xc3"}}, nullptr, std::nullopt, std::nullopt},
        {"HEAD a directory", {{".git/HEAD/x", "y"}}, nullptr, std::nullopt, std::nullopt},
        {"HEAD oversized", {{".git/HEAD", std::string(100000, 'a')}}, nullptr, std::nullopt, std::nullopt},
        {"HEAD a FIFO", {}, [](const TempTree& t) { t.fifo(".git/HEAD"); }, std::nullopt, std::nullopt},
        // Refs that point outside the git directory are not followed.
        {"absolute ref", {{".git/HEAD", "ref: /etc/hostname"}}, nullptr, std::nullopt, std::nullopt},
        {"ref climbing out", {{".git/HEAD", "ref: refs/heads/../../../secret"}, {"secret", "leaked"}}, nullptr,
         std::nullopt, std::nullopt},
        {"ref climbing out at once", {{".git/HEAD", "ref: ../secret"}, {"secret", "leaked"}}, nullptr, std::nullopt,
         std::nullopt},
        // Links below the git directory are followed wherever they lead, as
        // git follows them; only regular files are read.
        {"ref a symbolic link", {{".git/HEAD", "ref: refs/heads/main"}, {"elsewhere-ref", kSha}},
         [](const TempTree& t) { t.symlink(t.path("elsewhere-ref").string(), ".git/refs/heads/main"); }, "main", kSha},
        {"refs directory a symbolic link", {{".git/HEAD", "ref: refs/heads/main"}, {"elsewhere/main", kSha}},
         [](const TempTree& t) { t.symlink(t.path("elsewhere").string(), ".git/refs/heads"); }, "main", kSha},
        {"HEAD a symbolic link", {{"head", "ref: refs/heads/main"}, {".git/refs/heads/main", kSha}},
         [](const TempTree& t) { t.symlink("../head", ".git/HEAD"); }, "main", kSha},
        {"HEAD a symbolic link to a FIFO", {},
         [](const TempTree& t) {
             t.fifo("pipe");
             t.symlink("../pipe", ".git/HEAD");
         },
         std::nullopt, std::nullopt},
        // Symbolic loose refs are followed, a few levels deep, never round a cycle.
        {"symbolic ref", {{".git/HEAD", "ref: refs/heads/alias"}, {".git/refs/heads/alias", "ref: refs/heads/real"},
                          {".git/refs/heads/real", kSha}},
         nullptr, "alias", kSha},
        {"symbolic ref to a packed ref",
         {{".git/HEAD", "ref: refs/heads/alias"}, {".git/refs/heads/alias", "ref: refs/heads/real\n"},
          {".git/packed-refs", kSha + " refs/heads/real\n"}},
         nullptr, "alias", kSha},
        {"symbolic cycle", {{".git/HEAD", "ref: refs/heads/a"}, {".git/refs/heads/a", "ref: refs/heads/b"}, {".git/refs/heads/b", "ref: refs/heads/a"}},
         nullptr, "a", std::nullopt},
        {"HEAD naming itself", {{".git/HEAD", "ref: HEAD"}}, nullptr, std::nullopt, std::nullopt},
        {"symbolic ref pointing outside", {{".git/HEAD", "ref: refs/heads/a"}, {".git/refs/heads/a", "ref: ../../secret"}, {"secret", "leaked"}},
         nullptr, "a", std::nullopt},
        // Garbage packed-refs gives no commit and no crash.
        {"packed-refs not UTF-8 after the hit",
         {{".git/HEAD", "ref: refs/heads/main"}, {".git/packed-refs", kSha + " refs/heads/main\n\xff\xfe\n"}}, nullptr,
         "main", std::nullopt},
        {"packed-refs without spaces", {{".git/HEAD", "ref: refs/heads/main"}, {".git/packed-refs", "refs/heads/main\n^refs/heads/main\n"}},
         nullptr, "main", std::nullopt},
        {"packed-refs binary", {{".git/HEAD", "ref: refs/heads/main"}, {".git/packed-refs", std::string("\0\x01\x80 refs/heads/main", 20)}},
         nullptr, "main", std::nullopt},
        {"packed-refs with one endless line",
         {{".git/HEAD", "ref: refs/heads/main"}, {".git/packed-refs", std::string(2 * 1024 * 1024, 'a') + "\naaa refs/heads/main\n"}},
         nullptr, "main", std::nullopt},
        {"packed-refs a directory", {{".git/HEAD", "ref: refs/heads/main"}, {".git/packed-refs/x", "aaa refs/heads/main"}},
         nullptr, "main", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.mkdir(".git");
        tree.write_all(c.files);
        if (c.setup) c.setup(tree);
        GitDirs dirs{tree.path(".git"), tree.path(".git")};
        HeadState head = read_head(dirs);
        EXPECT_EQ(head.branch, c.branch);
        EXPECT_EQ(head.commit, c.commit);
    }
}

TEST(ResolveRef, WorktreeRefWinsOverCommonThenPacked) {
    TempTree tree;
    tree.write_all({{"common/refs/heads/a", "common-a"},
                    {"wt/refs/heads/a", "worktree-a"},
                    {"common/refs/heads/b", "common-b"},
                    {"common/packed-refs", "packed-b refs/heads/b\npacked-c refs/heads/c\n"}});
    GitDirs dirs{tree.path("wt"), tree.path("common")};
    EXPECT_EQ(resolve_ref(dirs, "refs/heads/a"), "worktree-a");
    EXPECT_EQ(resolve_ref(dirs, "refs/heads/b"), "common-b");
    EXPECT_EQ(resolve_ref(dirs, "refs/heads/c"), "packed-c");
    EXPECT_EQ(resolve_ref(dirs, "refs/heads/d"), std::nullopt);
    EXPECT_EQ(resolve_ref(dirs, "refs/heads/../../common/refs/heads/a"), std::nullopt);
}

// ---- read_origin_url ------------------------------------------------------

struct OriginCase {
    std::string name;
    std::optional<std::string> config;  // absent: no config file
    std::optional<std::string> expected;
};

TEST(ReadOriginUrl, Table) {
    const OriginCase cases[] = {
        {"git's own layout",
         "[core]\n\trepositoryformatversion = 0\n[remote \"origin\"]\n\turl = git@h.example:acme/shop.git\n"
         "\tfetch = +refs/heads/*:refs/remotes/origin/*\n",
         "git@h.example:acme/shop.git"},
        {"after another remote", "[remote \"upstream\"]\nurl = a\n[remote \"origin\"]\nurl=b\n", "b"},
        {"first url wins", "[remote \"origin\"]\nurl = first\nurl = second\n", "first"},
        {"value keeps its inner = and spaces", "[remote \"origin\"]\n  url  =  https://h/a?x=1 y  \n", "https://h/a?x=1 y"},
        {"CRLF lines", "[remote \"origin\"]\r\nurl = crlf\r\n", "crlf"},
        {"empty value is taken", "[remote \"origin\"]\nurl =\nurl = later\n", ""},
        {"another header ends the section", "[remote \"origin\"]\nfetch = x\n[branch \"main\"]\nurl = nope\n", std::nullopt},
        {"other spelling of the header", "[remote \"Origin\"]\nurl = a\n[remote origin]\nurl = b\n[remote  \"origin\"]\nurl = c\n",
         std::nullopt},
        {"other keys", "[remote \"origin\"]\nURL = a\npushurl = b\nurl\n", std::nullopt},
        {"url before any section", "url = a\n", std::nullopt},
        {"not UTF-8", "[remote \"origin\"]\nurl = a\n[x]\n\xff\n", std::nullopt},
        {"no config file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.mkdir("common");
        if (c.config) tree.write("common/config", *c.config);
        EXPECT_EQ(read_origin_url(tree.path("common")), c.expected);
    }
}

// ---- detect_default_branch -----------------------------------------------

struct DefaultBranchCase {
    std::string name;
    std::optional<std::string> option;
    EnvMap env;
    std::optional<std::string> origin_head;  // refs/remotes/origin/HEAD of the common dir
    bool with_git = true;
    std::optional<std::string> expected;
};

TEST(DetectDefaultBranch, Table) {
    const DefaultBranchCase cases[] = {
        {"option as typed", std::string(" trunk "), {{"CI_DEFAULT_BRANCH", "main"}}, "ref: refs/remotes/origin/dev", true,
         " trunk "},
        {"CI variable", std::nullopt, {{"CI_DEFAULT_BRANCH", "  main \n"}}, "ref: refs/remotes/origin/dev", true, "main"},
        {"blank CI variable", std::nullopt, {{"CI_DEFAULT_BRANCH", "  "}}, "ref: refs/remotes/origin/dev\n", true, "dev"},
        {"origin HEAD", std::nullopt, {}, "ref: refs/remotes/origin/release/2", true, "release/2"},
        {"origin HEAD other content", std::nullopt, {}, "ref: refs/heads/main", true, std::nullopt},
        {"origin HEAD a commit", std::nullopt, {}, kSha, true, std::nullopt},
        {"origin HEAD with nothing after the prefix", std::nullopt, {}, "ref: refs/remotes/origin/", true, std::nullopt},
        {"no origin HEAD", std::nullopt, {}, std::nullopt, true, std::nullopt},
        {"no git dirs", std::nullopt, {}, "ref: refs/remotes/origin/dev", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.mkdir("common/refs");
        if (c.origin_head) tree.write("common/refs/remotes/origin/HEAD", *c.origin_head);
        std::optional<GitDirs> dirs;
        if (c.with_git) dirs = GitDirs{tree.path("wt"), tree.path("common")};
        EXPECT_EQ(detect_default_branch(c.option, c.env, dirs), c.expected);
    }
}

TEST(ReadTrimmedFile, Table) {
    TempTree tree;
    tree.write_all({{"plain", "  value \n"}, {"blank", " \n "}, {"bad", "\xff"}, {"dir/x", "y"}});
    tree.symlink("plain", "link");
    EXPECT_EQ(read_trimmed_file(tree.path("plain")), "value");
    EXPECT_EQ(read_trimmed_file(tree.path("blank")), std::nullopt);
    EXPECT_EQ(read_trimmed_file(tree.path("bad")), std::nullopt);
    EXPECT_EQ(read_trimmed_file(tree.path("dir")), std::nullopt);
    EXPECT_EQ(read_trimmed_file(tree.path("missing")), std::nullopt);
    EXPECT_EQ(read_trimmed_file(tree.path("link")), "value");
}

}  // namespace
