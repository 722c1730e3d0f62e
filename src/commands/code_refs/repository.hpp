// Which repository, branch and commit a code-refs scan belongs to: from the
// options, the CI variables of GitHub Actions and GitLab CI, and the checkout's
// git metadata. The metadata is read as plain files (no git library, no git
// process), as git reads it: a .git link or "gitdir:" file, and links below
// the git directories, are followed wherever they lead; only regular files
// and folders are read, so a FIFO or device is never waited on. A ref whose
// name is an absolute path or climbs with ".." is not followed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "run.hpp"

namespace kestrune {

struct ScanArgs;

// What a scan reports about its checkout.
struct RepositoryInfo {
    std::string name;  // host/path, host in lower case; never empty
    std::string branch;
    std::string commit;
    std::optional<std::string> default_branch;
    // Holds "{commit}", "{path}", "{line}" (and maybe "{branch}") for the reader to fill.
    std::optional<std::string> browse_url_template;
};

struct GitDirs {
    std::filesystem::path git_dir;     // HEAD and the checkout's own refs
    std::filesystem::path common_dir;  // config, packed-refs, shared refs; git_dir when not a worktree
};

struct HeadState {
    std::optional<std::string> branch;  // absent for a detached HEAD or a ref outside refs/heads/
    std::optional<std::string> commit;
};

// The whole detection for a scan, from its options: --dir, and --repo,
// --branch, --commit, --default-branch and --browse-url used as typed. Usage
// errors, in this order: a --repo that does not normalise, no repository, no
// branch, no commit.
Result<RepositoryInfo> detect_repository_info(const ScanArgs& args, const EnvMap& env);

// The repository name alone (prune uses it). Only the first present source is tried.
Result<std::string> detect_repository(const std::optional<std::string>& repo_option, const EnvMap& env,
                                      const std::optional<GitDirs>& git_dirs);

// Looks at `dir` itself only (no parent search): a .git directory, or a .git
// file with a "gitdir:" line (worktrees, submodules), plus its commondir.
std::optional<GitDirs> find_git_dirs(const std::filesystem::path& dir);

// A remote URL, scp-like address or bare host/path as "host/path": scheme,
// credentials, port, query, fragment and a trailing ".git" dropped, host lowered.
std::optional<std::string> normalize_remote_url(std::string_view text);

// The url of [remote "origin"] in common_dir/config; the first one wins.
std::optional<std::string> read_origin_url(const std::filesystem::path& common_dir);

HeadState read_head(const GitDirs& dirs);

// The commit a ref names: the git dir's loose ref, the common dir's, then
// packed-refs. A loose ref that is itself symbolic ("ref: ...") is followed a
// few levels deep; a cycle gives nothing.
std::optional<std::string> resolve_ref(const GitDirs& dirs, std::string_view ref_name);

std::optional<std::string> detect_default_branch(const std::optional<std::string>& option, const EnvMap& env,
                                                 const std::optional<GitDirs>& git_dirs);

// --browse-url as given, else the blob link of the public GitHub or GitLab host.
std::optional<std::string> browse_url_template_for(const std::optional<std::string>& option,
                                                   std::string_view repository_name);

// The file's whole content, trimmed; absent when missing, not a regular file
// (links followed), too large, not UTF-8, or blank.
std::optional<std::string> read_trimmed_file(const std::filesystem::path& path);

// A repository URL as it may be shown in a message: any user-info
// (user:password@) removed.
std::string url_without_userinfo(std::string_view text);

}  // namespace kestrune
