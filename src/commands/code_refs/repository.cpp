/*
 * Works out which repository, branch, commit and default branch a scan belongs to, from command
 * options, CI environment variables and the checkout's own git metadata, read straight from files
 * without running git. find_git_dirs locates the git directory, following a .git file's gitdir
 * line, and the common directory named by commondir. read_head, resolve_ref and read_origin_url
 * then read HEAD, loose refs, packed-refs and config beneath those two directories. Every file
 * read goes through open_below and size-bounded readers that reject oversized or non-UTF-8
 * content. detect_repository_info combines these, taking options first, then GitHub variables,
 * then GitLab variables, then the metadata.
 */
#include "commands/code_refs/repository.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/code_refs/code_refs.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace fs = std::filesystem;

namespace {

// Compared with the host part of a normalized name in browse_url_template_for; the GitHub host
// also fills the example in the usage error.
constexpr std::string_view kPublicGithubHost = "github.com";
constexpr std::string_view kPublicGitlabHost = "gitlab.com";
// Put in front of GITHUB_REPOSITORY when GITHUB_SERVER_URL is unset or blank.
constexpr std::string_view kPublicGithubServer = "https://github.com";

// HEAD, a loose ref, commondir and a .git file are a line each; anything
// larger is not git metadata.
constexpr std::size_t kSmallFileLimit = 64 * 1024;
// config and packed-refs are read line by line; these bound a hostile file.
constexpr std::size_t kLineLimit = 1024 * 1024;
// Total bytes for_each_line_below accepts from one file, counted across all chunks rather than per
// line.
constexpr std::uint64_t kLinesFileLimit = 256ull * 1024 * 1024;
// As deep as git itself follows symbolic refs.
constexpr int kSymbolicRefDepth = 5;

// Owns one POSIX descriptor and closes it on destruction; -1 means none. Move construction leaves
// the source at -1, and move assignment swaps, so the old descriptor is closed when the moved-from
// object is destroyed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string trimmed(std::string_view s) { return std::string(unicode::trim(s)); }

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Opens the regular file `relative` ("/"-separated) below `base`, following
// symbolic links wherever they lead, as git does. Not blocking on a FIFO or
// device: those are not regular files, and are not read.
FileDescriptor open_below(const fs::path& base, std::string_view relative) {
    // Empty or NUL-containing names are refused before any open, since a NUL would cut the C
    // string short and name a different file.
    if (relative.empty() || has_nul(relative)) return FileDescriptor(-1);
    // The base is opened as a directory first and the name is resolved relative to that
    // descriptor; an empty base stands for the current directory.
    FileDescriptor dir(::open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return FileDescriptor(-1);
    const int fd = open_regular_at(dir.get(), std::string(relative).c_str());
    return FileDescriptor(fd < 0 ? -1 : fd);
}

// Reads up to `want` bytes; 0 at the end; -1 on an error.
ssize_t read_some(int fd, char* buffer, std::size_t want) {
    // Retries only reads interrupted by a signal (EINTR); any other failure returns -1 with errno
    // left as read set it.
    for (;;) {
        ssize_t n = ::read(fd, buffer, want);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// The whole file as UTF-8 text, or absent (missing, unreadable, over `limit`, not UTF-8).
std::optional<std::string> read_text_below(const fs::path& base, std::string_view relative, std::size_t limit) {
    FileDescriptor file = open_below(base, relative);
    if (!file.valid()) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = read_some(file.get(), buffer, sizeof buffer);
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        // Checked before appending, so at most `limit` bytes are ever held: a file of exactly
        // `limit` bytes is accepted, and one byte more makes it absent.
        if (text.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> read_trimmed_below(const fs::path& base, std::string_view relative) {
    auto text = read_text_below(base, relative, kSmallFileLimit);
    if (!text) return std::nullopt;
    std::string result = trimmed(*text);
    // A file holding only white space counts as absent, like a missing one, so callers never get
    // an empty HEAD or ref value.
    if (result.empty()) return std::nullopt;
    return result;
}

// Calls `on_line` for every line (split at LF, a CR before the LF dropped).
// False when the file cannot be read as UTF-8 text, in which case any lines
// already seen must be disregarded. An LF never occurs inside a multi-byte
// sequence, so checking each line checks the whole text.
bool for_each_line_below(const fs::path& base, std::string_view relative,
                         const std::function<void(std::string_view)>& on_line) {
    FileDescriptor file = open_below(base, relative);
    if (!file.valid()) return false;
    std::string line;
    std::uint64_t total = 0;
    // Runs at each LF and once more at end of file. The final call covers a last line without LF;
    // for a file ending in LF, or an empty file, it passes one empty line, which the callers'
    // parsers ignore.
    auto finish_line = [&]() {
        std::string_view view(line);
        if (view.ends_with('\r')) view.remove_suffix(1);
        if (!unicode::is_valid_utf8(view)) return false;
        on_line(view);
        line.clear();
        return true;
    };
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        ssize_t n = read_some(file.get(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > kLinesFileLimit) return false;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            std::size_t lf = chunk.find('\n');
            std::string_view piece = chunk.substr(0, lf);
            // The partial line is measured before each append, so a file without LF cannot grow
            // the buffer past kLineLimit.
            if (line.size() + piece.size() > kLineLimit) return false;
            line.append(piece);
            // No further LF in this chunk: the piece stays in `line` and continues with the next
            // read.
            if (lf == std::string_view::npos) break;
            if (!finish_line()) return false;
            chunk.remove_prefix(lf + 1);
        }
    }
    return finish_line();
}

// Unset, empty or white-space-only variables count as absent, so a blank CI variable falls through
// to the next source.
std::optional<std::string> env_value(const EnvMap& env, const std::string& name) {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    std::string value = trimmed(it->second);
    if (value.empty()) return std::nullopt;
    return value;
}

// A ref that names an absolute path or climbs out with ".." is not followed.
bool ref_stays_inside(std::string_view name) {
    // Walks the "/"-separated segments: "refs/heads/main" passes, while "refs/../../x" fails at
    // its first ".." segment. Empty segments, as in "a//b", are not refused here.
    if (name.empty() || name.front() == '/' || has_nul(name)) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        if (name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
            return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// HEAD and symbolic refs hold "ref:" and then the target; read_head and resolve_ref take the
// target from offset 4 and trim it.
bool is_symbolic(std::string_view text) { return text.size() >= 4 && text.starts_with("ref:"); }

// Each line is split at its first space; the first line whose trimmed remainder equals ref_name
// supplies the text before the space. Lines without a space are skipped, and a read failure
// anywhere discards a value already found.
std::optional<std::string> packed_ref(const fs::path& common_dir, std::string_view ref_name) {
    std::optional<std::string> found;
    bool readable = for_each_line_below(common_dir, "packed-refs", [&](std::string_view line) {
        if (found) return;
        std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return;
        if (unicode::trim(line.substr(space + 1)) == ref_name) found = std::string(line.substr(0, space));
    });
    if (!readable) return std::nullopt;
    return found;
}

// Looks in the per-worktree git directory, then the common directory, then the common directory's
// packed-refs; the first non-empty value wins. In a plain checkout both directories are the same,
// so the first two reads look at one file.
std::optional<std::string> lookup_ref(const GitDirs& dirs, std::string_view ref_name) {
    if (auto value = read_trimmed_below(dirs.git_dir, ref_name)) return value;
    if (auto value = read_trimmed_below(dirs.common_dir, ref_name)) return value;
    return packed_ref(dirs.common_dir, ref_name);
}

std::string strip_slashes(std::string_view s) {
    while (s.starts_with('/')) s.remove_prefix(1);
    while (s.ends_with('/')) s.remove_suffix(1);
    return std::string(s);
}

bool all_ascii_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

CliError cannot_tell_repository() {
    return CliError::usage(fmt::format("cannot tell the repository: pass --repo (for example {}/acme/shop)",
                                       kPublicGithubHost));
}

}  // namespace

// Splits the path so the read still goes through open_below; a path with no file name, or ending
// in "." or "..", is refused rather than opened as a directory.
std::optional<std::string> read_trimmed_file(const fs::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return read_trimmed_below(path.parent_path(), name);
}

std::optional<GitDirs> find_git_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::path dot_git = dir / ".git";
    fs::path git_dir;
    // A .git link is followed wherever it leads, as git follows it.
    if (fs::is_directory(dot_git, ec)) {
        git_dir = dot_git;
    } else {
        auto text = read_text_below(dir, ".git", kSmallFileLimit);
        // The file must start with "gitdir:", and the trimmed rest is the target: "gitdir:
        // ../main/.git/worktrees/x" is joined below dir, while an absolute target replaces dir
        // entirely under path joining.
        if (!text || text->size() < 7 || !text->starts_with("gitdir:")) return std::nullopt;
        std::string target = trimmed(std::string_view(*text).substr(7));
        // An empty target would make the checkout itself the git directory.
        if (target.empty() || has_nul(target)) return std::nullopt;
        fs::path candidate = dir / fs::path(target);
        if (!fs::is_directory(candidate, ec)) return std::nullopt;
        git_dir = candidate;
    }
    // Both fields start as the git directory; only a commondir that names an existing directory
    // moves common_dir elsewhere.
    GitDirs dirs{git_dir, git_dir};
    // Read once from the git directory only: a commondir inside the common
    // directory is never consulted, so two that name each other cannot loop.
    if (auto common = read_trimmed_below(git_dir, "commondir"); common && !has_nul(*common)) {
        // A relative commondir is taken from the git directory; if the candidate is not a
        // directory, common_dir stays equal to git_dir.
        fs::path candidate = git_dir / fs::path(*common);
        if (fs::is_directory(candidate, ec)) dirs.common_dir = candidate;
    }
    return dirs;
}

std::optional<std::string> normalize_remote_url(std::string_view input) {
    std::string_view text = unicode::trim(input);
    text = text.substr(0, text.find_first_of("?#"));
    std::string_view host;
    std::string_view path;
    if (std::size_t sep = text.find("://"); sep != std::string_view::npos) {
        std::string_view rest = text.substr(sep + 3);
        // Everything up to the last "@" of the authority is dropped, so user info that itself
        // contains "@" is removed whole.
        if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
        std::size_t slash = rest.find('/');
        host = rest.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        // A trailing ":" followed by digits only, or by nothing, is a port and is dropped; a colon
        // followed by anything else stays in the host.
        if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos &&
                                                 all_ascii_digits(host.substr(colon + 1)))
            host = host.substr(0, colon);
    } else {
        if (std::size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
        std::size_t colon = text.find(':');
        std::size_t slash = text.find('/');
        // Without "://", a "/" before any ":" means a plain "host/path" such as
        // "github.com/acme/shop". Otherwise the first ":" separates host and path, as in scp
        // syntax; text with neither ":" nor "/" is no name.
        if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) {
            if (slash == std::string_view::npos) return std::nullopt;
            host = text.substr(0, slash);
            path = text.substr(slash + 1);
        } else {
            host = text.substr(0, colon);
            path = text.substr(colon + 1);
        }
    }
    std::string clean_path = strip_slashes(path);
    // ".git" is removed only at the end of the cleaned path; a path that is just ".git" becomes
    // empty and is rejected below.
    if (clean_path.size() >= 4 && clean_path.ends_with(".git")) {
        clean_path.resize(clean_path.size() - 4);
        while (clean_path.ends_with('/')) clean_path.pop_back();
    }
    if (clean_path.empty() || host.empty()) return std::nullopt;
    return unicode::ascii_lower(host) + "/" + clean_path;
}

std::string url_without_userinfo(std::string_view text) {
    // The same span that normalisation drops as credentials: up to the last
    // "@" after the scheme (or from the start), before any query or fragment.
    std::size_t end = text.find_first_of("?#");
    if (end == std::string_view::npos) end = text.size();
    std::size_t start = 0;
    if (std::size_t sep = text.substr(0, end).find("://"); sep != std::string_view::npos) start = sep + 3;
    std::size_t at = text.substr(start, end - start).rfind('@');
    std::string out(text);
    if (at != std::string_view::npos) out.erase(start, at + 1);
    return out;
}

Result<std::string> detect_repository(const std::optional<std::string>& repo_option, const EnvMap& env,
                                      const std::optional<GitDirs>& git_dirs) {
    // An explicit --repo is used alone: if it does not normalize, the error shows it without user
    // info instead of falling back to other sources.
    if (repo_option) {
        if (auto name = normalize_remote_url(*repo_option)) return *name;
        return fail(CliError::usage(
            fmt::format("--repo '{}' is not a host and path", url_without_userinfo(*repo_option))));
    }
    std::optional<std::string> candidate;
    if (auto repository = env_value(env, "GITHUB_REPOSITORY")) {
        std::string server = env_value(env, "GITHUB_SERVER_URL").value_or(std::string(kPublicGithubServer));
        while (server.ends_with('/')) server.pop_back();
        candidate = fmt::format("{}/{}", server, *repository);
    } else if (auto host = env_value(env, "CI_SERVER_HOST"), path = env_value(env, "CI_PROJECT_PATH");
               host && path) {
        // GitLab needs both variables; with only one of them set, the checkout's origin is used.
        candidate = fmt::format("https://{}/{}", *host, *path);
    } else if (git_dirs) {
        // The origin comes from the common directory's config, so a linked worktree reports its
        // main repository's remote.
        candidate = read_origin_url(git_dirs->common_dir);
    }
    // No candidate and a candidate that does not normalize end in the same usage error.
    if (!candidate) return fail(cannot_tell_repository());
    if (auto name = normalize_remote_url(*candidate)) return *name;
    return fail(cannot_tell_repository());
}

std::optional<std::string> read_origin_url(const fs::path& common_dir) {
    std::optional<std::string> url;
    bool in_origin = false;
    bool readable = for_each_line_below(common_dir, "config", [&](std::string_view raw) {
        // The first "url" key in the origin section wins; section headers are matched against the
        // exact trimmed text, and any other header ends the origin section.
        if (url) return;
        std::string_view line = unicode::trim(raw);
        if (line.starts_with('[')) {
            in_origin = line == "[remote \"origin\"]";
            return;
        }
        if (!in_origin) return;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        if (unicode::trim(line.substr(0, eq)) == "url") url = trimmed(line.substr(eq + 1));
    });
    if (!readable) return std::nullopt;
    return url;
}

// HEAD is read from the per-worktree git directory; a missing or blank HEAD gives an empty state.
// A HEAD without "ref:" is returned as its trimmed text, unresolved. For a symbolic one, "ref:
// refs/heads/feature/x" gives the branch "feature/x" plus the commit that resolve_ref finds.
HeadState read_head(const GitDirs& dirs) {
    auto head = read_trimmed_below(dirs.git_dir, "HEAD");
    if (!head) return {};
    if (!is_symbolic(*head)) return {std::nullopt, *head};
    std::string ref_name = trimmed(std::string_view(*head).substr(4));
    // A HEAD that points outside the git directory is not followed, and the
    // branch it would name is no branch of this repository either.
    if (!ref_stays_inside(ref_name)) return {};
    HeadState state;
    // A symbolic HEAD outside refs/heads/ still resolves a commit but names no branch.
    if (ref_name.starts_with("refs/heads/")) state.branch = ref_name.substr(11);
    state.commit = resolve_ref(dirs, ref_name);
    return state;
}

std::optional<std::string> resolve_ref(const GitDirs& dirs, std::string_view ref_name) {
    std::string name(ref_name);
    // At most six lookups (depth 0 to kSymbolicRefDepth), and a chain still symbolic after them
    // gives no commit. Every name in the chain, including later targets, must pass
    // ref_stays_inside.
    for (int depth = 0; depth <= kSymbolicRefDepth; ++depth) {
        if (!ref_stays_inside(name)) return std::nullopt;
        auto value = lookup_ref(dirs, name);
        // A missing ref is absent; a non-symbolic value is returned as read, without checking its
        // form.
        if (!value || !is_symbolic(*value)) return value;
        name = trimmed(std::string_view(*value).substr(4));
    }
    return std::nullopt;
}

std::optional<std::string> detect_default_branch(const std::optional<std::string>& option, const EnvMap& env,
                                                 const std::optional<GitDirs>& git_dirs) {
    // Precedence is the option, CI_DEFAULT_BRANCH, then origin's remote HEAD in the common
    // directory; GitHub variables are not consulted here.
    if (option) return option;
    if (auto value = env_value(env, "CI_DEFAULT_BRANCH")) return value;
    if (!git_dirs) return std::nullopt;
    auto text = read_trimmed_below(git_dirs->common_dir, "refs/remotes/origin/HEAD");
    // The file must read "ref: refs/remotes/origin/<name>": "ref: refs/remotes/origin/main" gives
    // "main", while the bare prefix or any other target gives no default branch.
    constexpr std::string_view prefix = "ref: refs/remotes/origin/";
    if (!text || !text->starts_with(prefix) || text->size() == prefix.size()) return std::nullopt;
    return text->substr(prefix.size());
}

std::optional<std::string> browse_url_template_for(const std::optional<std::string>& option,
                                                   std::string_view repository_name) {
    if (option) return option;
    std::string_view host = repository_name.substr(0, repository_name.find('/'));
    std::string base = "https://" + std::string(repository_name);
    if (host == kPublicGithubHost) return base + "/blob/{commit}/{path}#L{line}";
    if (host == kPublicGitlabHost) return base + "/-/blob/{commit}/{path}#L{line}";
    return std::nullopt;
}

// The git metadata is read once here and shared by the name, branch, commit and default-branch
// steps. The name is resolved first, so its error is reported before a missing branch or commit.
Result<RepositoryInfo> detect_repository_info(const ScanArgs& args, const EnvMap& env) {
    std::optional<GitDirs> git_dirs = find_git_dirs(args.dir);
    HeadState head = git_dirs ? read_head(*git_dirs) : HeadState{};

    auto name = detect_repository(args.repo, env, git_dirs);
    if (!name) return fail(name.error());

    // Precedence for branch and commit is the option, the GitHub variable, the GitLab variable,
    // then HEAD; with GITHUB_REF_NAME set, the branch checked out in HEAD is ignored.
    auto first_of = [&](const std::optional<std::string>& option, const char* github, const char* gitlab,
                        const std::optional<std::string>& from_head) -> std::optional<std::string> {
        if (option) return option;
        if (auto value = env_value(env, github)) return value;
        if (auto value = env_value(env, gitlab)) return value;
        return from_head;
    };
    auto branch = first_of(args.branch, "GITHUB_REF_NAME", "CI_COMMIT_REF_NAME", head.branch);
    if (!branch) return fail(CliError::usage("cannot tell the branch: pass --branch"));
    auto commit = first_of(args.commit, "GITHUB_SHA", "CI_COMMIT_SHA", head.commit);
    if (!commit) return fail(CliError::usage("cannot tell the commit: pass --commit"));

    RepositoryInfo info;
    info.name = std::move(*name);
    info.branch = std::move(*branch);
    info.commit = std::move(*commit);
    info.default_branch = detect_default_branch(args.default_branch, env, git_dirs);
    // Derived from the normalized name, so by default only names whose host is the public GitHub
    // or GitLab host get a template.
    info.browse_url_template = browse_url_template_for(args.browse_url, info.name);
    return info;
}

}  // namespace kestrune
