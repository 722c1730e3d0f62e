// Whole detections. Every case passes its own environment map, so nothing
// of the CI job running the tests can leak in.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/code_refs/code_refs.hpp"
#include "commands/code_refs/git_tree.hpp"
#include "commands/code_refs/repository.hpp"

using namespace kestrune;
using kestrune::testing_git::TempTree;

namespace {

using Files = std::map<std::string, std::string>;

const std::string kSha = "89abcdef0123456789abcdef0123456789abcdef";
const std::string kCannotTell = "cannot tell the repository: pass --repo (for example github.com/acme/shop)";

// A checkout at "co" whose origin is git@GitHost.Example:acme/shop.git.
Files checkout_with_origin() {
    return {{"co/.git/HEAD", "ref: refs/heads/main\n"},
            {"co/.git/refs/heads/main", kSha + "\n"},
            {"co/.git/config", "[remote \"origin\"]\n\turl = git@GitHost.Example:acme/shop.git\n"}};
}

struct RepositoryCase {
    std::string name;
    std::optional<std::string> repo;
    EnvMap env;
    Files files;  // the checkout is "co" when it has one
    std::string expected;  // the name, or the usage error's message
    bool is_error = false;
};

TEST(DetectRepository, Table) {
    const Files origin = checkout_with_origin();
    const Files no_origin = {{"co/.git/HEAD", "ref: refs/heads/main"}, {"co/.git/config", "[core]\nbare = false\n"}};
    const Files empty_origin = {{"co/.git/HEAD", "x"}, {"co/.git/config", "[remote \"origin\"]\nurl =\n"}};
    const EnvMap github = {{"GITHUB_REPOSITORY", "acme/shop"}};
    const EnvMap gitlab = {{"CI_SERVER_HOST", "GitLab.Example"}, {"CI_PROJECT_PATH", "group/sub/proj"}};
    const RepositoryCase cases[] = {
        {"--repo wins over everything", "https://h.example/o/r.git",
         {{"GITHUB_REPOSITORY", "acme/shop"}, {"CI_SERVER_HOST", "g"}, {"CI_PROJECT_PATH", "p/q"}}, origin, "h.example/o/r"},
        {"--repo trimmed by normalisation", "  h.example/o/r \n", {}, {}, "h.example/o/r"},
        {"--repo without a path", "acme", github, origin, "--repo 'acme' is not a host and path", true},
        {"--repo credentials kept out of the message", "https://bob:hunter2@h.example", {}, {},
         "--repo 'https://h.example' is not a host and path", true},
        {"GitHub public server", std::nullopt, github, origin, "github.com/acme/shop"},
        {"GitHub server with port and trailing slashes", std::nullopt,
         {{"GITHUB_REPOSITORY", "acme/shop"}, {"GITHUB_SERVER_URL", "https://GHE.Example:8443///"}}, {},
         "ghe.example/acme/shop"},
        {"GitHub server with credentials", std::nullopt,
         {{"GITHUB_REPOSITORY", " acme/shop "}, {"GITHUB_SERVER_URL", "https://x-access-token:ghs_abc@ghe.example"}}, {},
         "ghe.example/acme/shop"},
        {"blank GitHub server counts as absent", std::nullopt,
         {{"GITHUB_REPOSITORY", "acme/shop"}, {"GITHUB_SERVER_URL", " \t"}}, {}, "github.com/acme/shop"},
        {"GitHub query and fragment dropped", std::nullopt, {{"GITHUB_REPOSITORY", "acme/shop.git?x=1#y"}}, {},
         "github.com/acme/shop"},
        {"GitHub wins over GitLab", std::nullopt,
         {{"GITHUB_REPOSITORY", "acme/shop"}, {"CI_SERVER_HOST", "gitlab.example"}, {"CI_PROJECT_PATH", "g/p"}}, origin,
         "github.com/acme/shop"},
        {"GitLab", std::nullopt, gitlab, origin, "gitlab.example/group/sub/proj"},
        {"GitLab host alone is ignored", std::nullopt, {{"CI_SERVER_HOST", "gitlab.example"}}, origin,
         "githost.example/acme/shop"},
        {"GitLab path alone is ignored", std::nullopt, {{"CI_PROJECT_PATH", "g/p"}}, origin, "githost.example/acme/shop"},
        {"blank GitHub repository is ignored", std::nullopt, {{"GITHUB_REPOSITORY", "  "}}, origin,
         "githost.example/acme/shop"},
        {"origin remote", std::nullopt, {}, origin, "githost.example/acme/shop"},
        // A chosen source that does not normalise does not fall through.
        {"hostile GitHub repository", std::nullopt, {{"GITHUB_REPOSITORY", "?acme/shop"}}, origin, kCannotTell, true},
        {"GitLab path of slashes", std::nullopt, {{"CI_SERVER_HOST", "gitlab.example"}, {"CI_PROJECT_PATH", "///"}}, origin,
         kCannotTell, true},
        {"empty origin url", std::nullopt, {}, empty_origin, kCannotTell, true},
        {"no origin remote", std::nullopt, {}, no_origin, kCannotTell, true},
        {"no source at all", std::nullopt, {}, {}, kCannotTell, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.mkdir("co");
        tree.write_all(c.files);
        auto dirs = find_git_dirs(tree.path("co"));
        auto result = detect_repository(c.repo, c.env, dirs);
        if (c.is_error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), CliError::Kind::Usage);
            EXPECT_EQ(result.error().exit_code(), 2);
            EXPECT_EQ(result.error().message(), c.expected);
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().message();
            EXPECT_EQ(*result, c.expected);
        }
    }
}

struct InfoCase {
    std::string name;
    ScanArgs options;  // dir relative to the tree root
    EnvMap env;
    Files files;
    std::optional<RepositoryInfo> expected;
    std::string error;  // when no info is expected
};

ScanArgs opts(std::string dir, std::optional<std::string> repo = std::nullopt,
                       std::optional<std::string> branch = std::nullopt,
                       std::optional<std::string> commit = std::nullopt) {
    ScanArgs o;
    o.dir = dir;
    o.repo = std::move(repo);
    o.branch = std::move(branch);
    o.commit = std::move(commit);
    return o;
}

TEST(DetectRepositoryInfo, Table) {
    const std::string github_template = "https://github.com/acme/shop/blob/{commit}/{path}#L{line}";
    // A worktree: its own HEAD, the main repository's config, packed-refs and origin HEAD.
    const Files worktree = {
        {"repo/.git/config", "[remote \"origin\"]\n\turl = https://GitHub.com/acme/shop.git\n"},
        {"repo/.git/packed-refs", "# pack-refs with: peeled fully-peeled sorted \n" + kSha + " refs/heads/feature/x\n"},
        {"repo/.git/refs/remotes/origin/HEAD", "ref: refs/remotes/origin/trunk\n"},
        {"repo/.git/HEAD", "ref: refs/heads/trunk\n"},
        {"repo/.git/worktrees/feature/HEAD", "ref: refs/heads/feature/x\n"},
        {"repo/.git/worktrees/feature/commondir", "../..\n"},
        {"repo/wt/.git", "gitdir: ../.git/worktrees/feature\n"},
    };
    Files detached = checkout_with_origin();
    detached["co/.git/HEAD"] = kSha + "\n";
    const Files outside = {{"co/.git/HEAD", "ref: ../../secret"}, {"secret", "leaked"},
                           {"co/.git/config", "[remote \"origin\"]\nurl = h.example/a/b\n"}};

    ScanArgs as_typed = opts("co", "h.example/o/r", " main ", " abc ");
    as_typed.default_branch = "";
    as_typed.browse_url = " https://x/{path} ";

    const InfoCase cases[] = {
        {"worktree from git metadata alone", opts("repo/wt"), {}, worktree,
         RepositoryInfo{"github.com/acme/shop", "feature/x", kSha, "trunk", github_template}, ""},
        {"plain checkout, no default branch, self-hosted", opts("co"), {}, checkout_with_origin(),
         RepositoryInfo{"githost.example/acme/shop", "main", kSha, std::nullopt, std::nullopt}, ""},
        {"options used as typed", as_typed, {{"GITHUB_REF_NAME", "ci"}, {"GITHUB_SHA", "cisha"}}, checkout_with_origin(),
         RepositoryInfo{"h.example/o/r", " main ", " abc ", "", " https://x/{path} "}, ""},
        {"GitHub Actions", opts("co"),
         {{"GITHUB_REPOSITORY", "acme/shop"}, {"GITHUB_REF_NAME", " gh-branch "}, {"GITHUB_SHA", "ghsha"},
          {"CI_COMMIT_REF_NAME", "gl-branch"}, {"CI_COMMIT_SHA", "glsha"}, {"CI_DEFAULT_BRANCH", "main"}},
         checkout_with_origin(), RepositoryInfo{"github.com/acme/shop", "gh-branch", "ghsha", "main", github_template}, ""},
        {"GitLab CI outside any checkout", opts("plain"),
         {{"CI_SERVER_HOST", "gitlab.com"}, {"CI_PROJECT_PATH", "g/p"}, {"CI_COMMIT_REF_NAME", "gl-branch"},
          {"CI_COMMIT_SHA", "glsha"}, {"GITHUB_REF_NAME", "  "}, {"GITHUB_SHA", ""}},
         {{"plain/README", "x"}},
         RepositoryInfo{"gitlab.com/g/p", "gl-branch", "glsha", std::nullopt,
                        "https://gitlab.com/g/p/-/blob/{commit}/{path}#L{line}"},
         ""},
        {"upper-case public host still gets the template", opts("co", "https://GITHUB.COM/acme/shop"), {},
         checkout_with_origin(), RepositoryInfo{"github.com/acme/shop", "main", kSha, std::nullopt, github_template}, ""},
        {"detached HEAD", opts("co"), {}, detached, std::nullopt, "cannot tell the branch: pass --branch"},
        {"detached HEAD with --branch", opts("co", std::nullopt, "main"), {}, detached,
         RepositoryInfo{"githost.example/acme/shop", "main", kSha, std::nullopt, std::nullopt}, ""},
        {"outside git without anything", opts("plain"), {}, {{"plain/README", "x"}}, std::nullopt, kCannotTell},
        {"bad --repo comes first", opts("plain", "acme"), {}, {{"plain/README", "x"}}, std::nullopt,
         "--repo 'acme' is not a host and path"},
        {"outside git with --repo", opts("plain", "h.example/a/b"), {}, {{"plain/README", "x"}}, std::nullopt,
         "cannot tell the branch: pass --branch"},
        {"outside git with --repo and --branch", opts("plain", "h.example/a/b", "main"), {}, {{"plain/README", "x"}},
         std::nullopt, "cannot tell the commit: pass --commit"},
        {"HEAD pointing outside", opts("co"), {}, outside, std::nullopt, "cannot tell the branch: pass --branch"},
        {"subdirectory of a checkout", opts("co/src"), {}, [] {
             Files f = checkout_with_origin();
             f["co/src/a.c"] = "x";
             return f;
         }(),
         std::nullopt, kCannotTell},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        tree.write_all(c.files);
        ScanArgs options = c.options;
        options.dir = tree.root() / c.options.dir;
        auto result = detect_repository_info(options, c.env);
        if (!c.expected) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind(), CliError::Kind::Usage);
            EXPECT_EQ(result.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->name, c.expected->name);
        EXPECT_EQ(result->branch, c.expected->branch);
        EXPECT_EQ(result->commit, c.expected->commit);
        EXPECT_EQ(result->default_branch, c.expected->default_branch);
        EXPECT_EQ(result->browse_url_template, c.expected->browse_url_template);
    }
}

}  // namespace
