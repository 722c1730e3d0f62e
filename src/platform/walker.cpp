#include "platform/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "platform/beneath.hpp"
#include "platform/fs.hpp"

namespace kestrune::walk {

namespace {

using gitignore::Rules;
using gitignore::Verdict;

struct Chained {
    const Rules* rules;
    std::size_t prefix_len;  // bytes of the relative path to drop: the rules' directory and "/"
};

// The ignore state of one directory: its own rule files, and the chains of
// rule files that govern its entries, deepest first.
struct Level {
    std::shared_ptr<const Level> parent;
    std::shared_ptr<const Rules> ignore, gitignore, exclude;
    std::vector<Chained> ignore_chain, git_chain, exclude_chain;
};

struct RawEntry {
    std::string name;
    EntryKind kind;
};

struct Frame {
    std::string path;
    std::string relative;
    std::shared_ptr<const Level> level;
    std::vector<RawEntry> entries;
    std::size_t next = 0;
};

EntryKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return EntryKind::Symlink;
    return EntryKind::Other;
}

EntryKind kind_of_dtype(unsigned char type) {
    switch (type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Directory;
    case DT_LNK: return EntryKind::Symlink;
    default: return EntryKind::Other;
    }
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

// A name of a folder's trouble joined onto the folder's path. A file of
// git's that a "gitdir:" line or commondir leads to is named by its real
// path, which starts with "/" and is whole already; entry names never hold
// "/".
std::string below(std::string_view dir, std::string_view name) {
    return name.starts_with('/') ? std::string(name) : join(dir, name);
}

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

// Reads the whole regular file open at `fd` into `out`: 0, -1 when it is not
// a regular file or holds more than `max_bytes` (it may grow while it is
// read), or the errno of the failed fstat or read.
int read_fd(int fd, std::string& out, std::size_t max_bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return -1;
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return -1;
    out.clear();
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() > max_bytes) return -1;  // grew past the limit while we read
            out.resize(out.size() + std::min(out.size(), max_bytes - out.size() + 1));
        }
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > max_bytes) return -1;
    out.resize(have);
    return 0;
}

// What reading a folder found besides its entries.
struct Trouble {
    std::vector<std::pair<std::string, int>> denied;  // names below the folder (or whole paths, see
                                                      // below()) that cannot be read for permission,
                                                      // with the errno
    std::vector<std::string> linked;  // names of ignore files that are symbolic links: not applied
    std::optional<Problem> failure;   // path relative to the folder, or whole
};

std::function<int(std::string_view)> read_fault;
std::function<int(std::string_view)> ignore_read_fault;

// A file or folder that failed to open or be read with `err`, naming `shown`:
// permission is named and counted, one that is not there (any more) is
// passed over, and anything else leaves the folder's listing incomplete.
void note_trouble(int err, std::string shown, Trouble& trouble) {
    if (beneath::is_denied(err)) trouble.denied.emplace_back(std::move(shown), err);
    else if (!beneath::is_gone(err)) trouble.failure = Problem{Problem::Kind::Failed, std::move(shown), err};
}

// The rules of an ignore file: null when there is none, it is not a regular
// file, or it holds no rule. `shown` is its name for messages, relative to
// the folder being read (`folder`, relative to the root). An ignore file of
// the checkout (`follow` false) is read as git reads it, whatever its size:
// a symbolic link there is not applied, and is named in `trouble.linked`.
// One that cannot be opened or read for permission is named in
// `trouble.denied`; any other failure to open or read it is the folder's
// (`trouble.failure`), whose listing would lack its rules.
std::shared_ptr<const Rules> rules_at(int dirfd, std::string_view folder, const char* name, std::string_view shown,
                                      bool follow, Trouble& trouble) {
    const int fd = open_regular_at(dirfd, name, follow ? 0 : O_NOFOLLOW);
    if (fd < 0) {
        const int err = -fd;
        if (err == ELOOP && !follow) trouble.linked.emplace_back(shown);
        else if (err != EINVAL) note_trouble(err, std::string(shown), trouble);  // EINVAL: not a regular file
        return nullptr;
    }
    std::string text;
    int err = 0;
    if (ignore_read_fault) err = ignore_read_fault(below(folder, shown));
    if (err == 0) err = read_fd(fd, text, kNoLimit);
    ::close(fd);
    if (err == EACCES || err == EPERM) trouble.denied.emplace_back(std::string(shown), err);
    else if (err > 0) trouble.failure = Problem{Problem::Kind::Failed, std::string(shown), err};
    if (err != 0) return nullptr;
    auto rules = std::make_shared<Rules>(Rules::from_text(text));
    if (rules->empty()) return nullptr;
    return rules;
}

constexpr std::string_view kSpace = " \t\r\n\v\f";

std::string trimmed(std::string text) {
    text.erase(0, std::min(text.size(), text.find_first_not_of(kSpace)));
    text.erase(text.find_last_not_of(kSpace) + 1);
    return text;
}

// Reads a small file of git's metadata into `text`, `shown` in messages:
// 0, -1 when there is none (absent, or not a regular file), or the errno
// of the failed open or read, noted in `trouble`.
int git_file_text(int dirfd, const char* name, std::string_view folder, const std::string& shown,
                  std::string& text, Trouble& trouble) {
    constexpr std::size_t kGitFileBytes = 64 * 1024;
    const int fd = open_regular_at(dirfd, name);
    if (fd < 0) {
        if (beneath::is_gone(-fd) || fd == -EINVAL) return -1;
        note_trouble(-fd, shown, trouble);
        return -fd;
    }
    int err = ignore_read_fault ? ignore_read_fault(below(folder, shown)) : 0;
    if (err == 0) err = read_fd(fd, text, kGitFileBytes);
    ::close(fd);
    if (err > 0) note_trouble(err, shown, trouble);
    if (err != 0) text.clear();
    return err;
}

// The path of the folder open at `fd` as the system tells it, for messages;
// `lexical` when it cannot.
std::string real_path(int fd, std::string lexical) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof path || path[0] != '/') return lexical;
    return std::string(path, static_cast<std::size_t>(n));
}

// The repository's "info/exclude", as git finds it: .git is a folder, or a
// file whose "gitdir:" line names one (worktrees, submodules), and the
// shared folder that its "commondir" names holds the file. Links are
// followed wherever they lead, as git follows them; only regular files and
// folders are read. A folder on the way that cannot be opened is named by
// the exclude file that git would read through it.
std::shared_ptr<const Rules> git_exclude_at(int dirfd, std::string_view folder, Trouble& trouble) {
    // The folders on the way are only passed through, as git passes through
    // them: searching them is all that is needed, not listing.
    constexpr int dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // The git folder as messages name it: ".git" below the folder, else the
    // real path of the folder that a "gitdir:" line or "commondir" leads to,
    // which may lie anywhere.
    std::string where = ".git";
    UniqueFd git(::openat(dirfd, ".git", dir_flags));
    if (!git.valid()) {
        // ENOTDIR: a file, read below. A loop of links leads nowhere, as a
        // dangling link does: no repository there, for git either.
        if (const int err = errno; err != ENOTDIR) {
            note_trouble(err, ".git/info/exclude", trouble);
            return nullptr;
        }
        std::string text;
        if (git_file_text(dirfd, ".git", folder, ".git", text, trouble) != 0 || !text.starts_with("gitdir:"))
            return nullptr;
        text = trimmed(text.substr(7));
        if (text.empty() || text.find('\0') != std::string::npos) return nullptr;
        git = UniqueFd(::openat(dirfd, text.c_str(), dir_flags));
        if (!git.valid()) {
            const int err = errno;
            note_trouble(err, text + "/info/exclude", trouble);
            return nullptr;
        }
        where = real_path(git.get(), text);
    }
    std::string common;
    if (git_file_text(git.get(), "commondir", folder, where + "/commondir", common, trouble) > 0) return nullptr;
    common = trimmed(std::move(common));
    if (!common.empty() && common.find('\0') == std::string::npos) {
        const std::string lexical = common.starts_with('/') ? common : where + "/" + common;
        UniqueFd shared(::openat(git.get(), common.c_str(), dir_flags));
        if (!shared.valid()) {
            const int err = errno;
            note_trouble(err, lexical + "/info/exclude", trouble);
            return nullptr;
        }
        where = real_path(shared.get(), lexical);
        git = std::move(shared);
    }
    UniqueFd info(::openat(git.get(), "info", dir_flags));
    if (!info.valid()) {
        const int err = errno;
        note_trouble(err, where + "/info/exclude", trouble);
        return nullptr;
    }
    return rules_at(info.get(), folder, "exclude", where + "/info/exclude", true, trouble);
}

// Lists a folder, opened from the root's descriptor (`relative` empty for
// the root itself), and builds its ignore level. Returns 0, or the errno of
// opening or listing it; the folder's other troubles go to `trouble`.
int open_directory(int root_fd, const std::string& relative, std::size_t prefix_len, bool ignore_files,
                   const std::shared_ptr<const Level>& parent, Frame& frame, Trouble& trouble) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    int fd;
    if (relative.empty()) {
        fd = ::openat(root_fd, ".", flags);
        if (fd < 0) return errno;
    } else {
        fd = beneath::open(root_fd, relative, flags);
        if (fd < 0) return -fd;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return err;
    }
    // Closed on every way out, an allocation failure included.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    bool has_git = false;
    std::optional<EntryKind> gitignore_kind, ignore_kind;
    int err = read_fault ? read_fault(relative) : 0;
    while (err == 0) {
        errno = 0;  // readdir tells its end from an error only through errno
        dirent* d = ::readdir(dir);
        if (!d) {
            err = errno;
            break;
        }
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = kind_of_dtype(d->d_type);
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                kind = kind_of_mode(st.st_mode);
            } else {
                const int stat_err = errno;
                if (stat_err == ENOENT) continue;
                if (stat_err == EACCES || stat_err == EPERM) {
                    trouble.denied.emplace_back(std::string(name), stat_err);
                    continue;
                }
                trouble.failure = Problem{Problem::Kind::Failed, std::string(name), stat_err};
                break;
            }
        }
        // Only a regular file is an ignore file; a link there is named, and
        // a folder of that name is walked like any other.
        if (name == ".git") has_git = true;
        else if (name == ".gitignore") gitignore_kind = kind;
        else if (name == ".ignore") ignore_kind = kind;
        frame.entries.push_back({std::string(name), kind});
    }
    auto level = std::make_shared<Level>();
    level->parent = parent;
    auto ignore_file = [&](const std::optional<EntryKind>& kind, const char* name) -> std::shared_ptr<const Rules> {
        if (trouble.failure || !kind) return nullptr;
        if (*kind == EntryKind::Symlink) trouble.linked.emplace_back(name);
        if (*kind != EntryKind::File) return nullptr;
        return rules_at(fd, relative, name, name, false, trouble);
    };
    if (err == 0 && !trouble.failure && ignore_files) {
        level->ignore = ignore_file(ignore_kind, ".ignore");
        level->gitignore = ignore_file(gitignore_kind, ".gitignore");
        if (has_git && !trouble.failure) level->exclude = git_exclude_at(fd, relative, trouble);
    }
    closer.reset();
    if (err != 0) return err;

    if (level->ignore) level->ignore_chain.push_back({level->ignore.get(), prefix_len});
    if (level->gitignore) level->git_chain.push_back({level->gitignore.get(), prefix_len});
    if (level->exclude) level->exclude_chain.push_back({level->exclude.get(), prefix_len});
    if (parent) {
        auto append = [](std::vector<Chained>& to, const std::vector<Chained>& from) {
            to.insert(to.end(), from.begin(), from.end());
        };
        append(level->ignore_chain, parent->ignore_chain);
        // A repository of its own is not governed by the ignore files above it.
        if (!has_git) {
            append(level->git_chain, parent->git_chain);
            append(level->exclude_chain, parent->exclude_chain);
        }
    }
    frame.level = std::move(level);
    return 0;
}

Verdict first_verdict(const std::vector<Chained>& chain, std::string_view relative, bool is_dir) {
    for (const auto& c : chain) {
        Verdict v = c.rules->match(relative.substr(c.prefix_len), is_dir);
        if (v != Verdict::None) return v;
    }
    return Verdict::None;
}

bool excluded(const Options& options, const Level& level, std::string_view relative, bool is_dir) {
    if (options.overrides) {
        // Override lines read the other way round: "!glob" excludes.
        Verdict v = options.overrides->match(relative, is_dir);
        if (v != Verdict::None) return v == Verdict::Include;
    }
    Verdict v = first_verdict(level.ignore_chain, relative, is_dir);
    if (v == Verdict::None) v = first_verdict(level.git_chain, relative, is_dir);
    if (v == Verdict::None) v = first_verdict(level.exclude_chain, relative, is_dir);
    return v == Verdict::Ignore;
}

// --- The parallel listing ---------------------------------------------------
// Threads take directories from a shared stack, read them, and push the
// subdirectories they keep. Each directory records its kept files and
// subdirectories in listing order, so that walk()'s order can be read off the
// finished tree afterwards, whichever thread read which directory.

struct Listed {
    struct Item {
        std::size_t name_end;  // in names
        std::unique_ptr<Listed> dir;  // null for a file
    };
    std::string names;  // the kept entries' names, back to back
    std::vector<Item> items;
    int denied = 0;  // the errno when the folder itself cannot be read for permission
    std::vector<std::pair<std::string, int>> denied_names;  // entries below it that cannot be read
    std::vector<std::string> linked_names;                  // its ignore files that are links
};

struct DirWork {
    Listed* node;
    std::string relative;
    std::shared_ptr<const Level> parent;  // null for the root
};

class Lister {
public:
    Lister(const Options& options, std::string root)
        : options_(options), root_(std::move(root)), spare_{Problem::Kind::Failed, root_, ENOMEM} {}

    // Starts the listing at the root's descriptor; without one, records
    // why as the failure and lists nothing.
    void start(int root_fd, Listed* tree, int open_error) {
        root_fd_ = root_fd;
        if (root_fd < 0) {
            fail(Problem{beneath::is_denied(open_error) ? Problem::Kind::Denied : Problem::Kind::Failed, root_,
                         open_error, true});
            pending_ = 0;
            return;
        }
        stack_.push_back({tree, {}, nullptr});
    }

    void run() noexcept {
        std::vector<DirWork> found;
        for (;;) {
            DirWork work;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !stack_.empty() || pending_ == 0; });
                if (stack_.empty()) return;
                work = std::move(stack_.back());
                stack_.pop_back();
            }
            bool out_of_memory = false;
            try {
                read(work, found);
            } catch (const std::bad_alloc&) {
                out_of_memory = true;
                found.clear();
            }
            std::lock_guard lock(mutex_);
            if (out_of_memory) record_out_of_memory(work.relative);
            if (failure_) {
                // Nothing more is read: the listing is incomplete anyway.
                pending_ -= stack_.size();
                stack_.clear();
                found.clear();
            }
            // Reversed, so that the next pop takes the first subdirectory:
            // the order of reading then stays close to the walk's.
            std::size_t pushed = 0;
            try {
                for (auto it = found.rbegin(); it != found.rend(); ++it, ++pushed) stack_.push_back(std::move(*it));
            } catch (const std::bad_alloc&) {
                record_out_of_memory(work.relative);
                pending_ -= stack_.size() - pushed;
                pushed = 0;
                stack_.clear();
            }
            pending_ += pushed;
            --pending_;
            if (pending_ == 0 || pushed > 1) ready_.notify_all();
            else if (pushed == 1) ready_.notify_one();
            found.clear();
        }
    }

    const std::optional<Problem>& failure() const { return failure_; }

private:
    std::string path_of(std::string_view relative) const { return relative.empty() ? root_ : join(root_, relative); }

    void record(Problem problem) {
        if (!failure_) failure_ = std::move(problem);
    }
    // With the lock held. Naming the folder takes memory, which may be what
    // ran out: the root's name, made beforehand, stands in then.
    void record_out_of_memory(std::string_view relative) noexcept {
        if (failure_) return;
        try {
            failure_ = Problem{Problem::Kind::Failed, path_of(relative), ENOMEM};
        } catch (const std::bad_alloc&) {
            failure_ = std::move(spare_);
        }
    }
    void fail(Problem problem) {
        std::lock_guard lock(mutex_);
        record(std::move(problem));
    }

    void read(const DirWork& work, std::vector<DirWork>& found) {
        const bool is_root = work.parent == nullptr;
        Frame frame;
        Trouble trouble;
        Listed& node = *work.node;
        if (int err = open_directory(root_fd_, work.relative, is_root ? 0 : work.relative.size() + 1,
                                     options_.ignore_files, work.parent, frame, trouble)) {
            if (beneath::is_denied(err)) {
                if (is_root) fail(Problem{Problem::Kind::Denied, root_, err, true});
                else node.denied = err;
            } else if (is_root || !beneath::is_gone(err)) {
                fail(Problem{Problem::Kind::Failed, path_of(work.relative), err, is_root});
            }
            return;  // a folder that vanished or turned into a link is left out
        }
        if (trouble.failure) {
            trouble.failure->path = below(path_of(work.relative), trouble.failure->path);
            fail(std::move(*trouble.failure));
            return;
        }
        node.denied_names = std::move(trouble.denied);
        node.linked_names = std::move(trouble.linked);
        std::string relative;
        for (const RawEntry& raw : frame.entries) {
            if (raw.kind != EntryKind::File && raw.kind != EntryKind::Directory) continue;
            relative = work.relative.empty() ? raw.name : work.relative + "/" + raw.name;
            const bool is_dir = raw.kind == EntryKind::Directory;
            if (excluded(options_, *frame.level, relative, is_dir)) continue;
            node.names += raw.name;
            node.items.push_back({node.names.size(), nullptr});
            if (!is_dir) continue;
            node.items.back().dir = std::make_unique<Listed>();
            found.push_back({node.items.back().dir.get(), relative, frame.level});
        }
    }

    const Options& options_;
    std::string root_;
    int root_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<DirWork> stack_;
    std::size_t pending_ = 1;  // directories pushed and not yet read
    std::optional<Problem> failure_;
    Problem spare_;  // the failure when memory runs out
};

// The files of the finished tree in walk order, releasing it as it goes; the
// folders and ignore files left out for permission, and the ignore files not
// applied, in the same order.
void flatten(std::unique_ptr<Listed> root, std::string_view root_text, PathList& out, std::vector<Problem>& denied,
             std::vector<Problem>& unapplied) {
    struct Open {
        std::unique_ptr<Listed> node;
        std::size_t next = 0;
        std::size_t prefix = 0;  // length of the directory's relative path and "/"
    };
    std::string relative;
    auto path_of = [&](std::string_view name) {
        if (name.starts_with('/')) return std::string(name);
        std::string inside = relative;
        inside += name;
        return inside.empty() ? std::string(root_text) : join(root_text, inside);
    };
    auto deny = [&](std::string_view name, int error) {
        denied.push_back({Problem::Kind::Denied, path_of(name), error});
    };
    auto note = [&](const Listed& node) {
        for (const auto& name : node.linked_names) unapplied.push_back({Problem::Kind::Unapplied, path_of(name), ELOOP});
        for (const auto& [name, error] : node.denied_names) deny(name, error);
    };
    std::vector<Open> stack;
    note(*root);
    stack.push_back({std::move(root), 0, 0});
    while (!stack.empty()) {
        Open& open = stack.back();
        if (open.next == open.node->items.size()) {
            stack.pop_back();
            continue;
        }
        Listed& node = *open.node;
        const std::size_t begin = open.next == 0 ? 0 : node.items[open.next - 1].name_end;
        Listed::Item& item = node.items[open.next++];
        relative.resize(open.prefix);
        relative.append(node.names, begin, item.name_end - begin);
        if (!item.dir) {
            out.push_back(relative);
            continue;
        }
        if (item.dir->denied) {
            deny("", item.dir->denied);
            continue;
        }
        const std::size_t prefix = relative.size() + 1;
        relative += '/';
        note(*item.dir);
        stack.push_back({std::move(item.dir), 0, prefix});
    }
}

void append_varint(std::string& out, std::size_t value) {
    for (; value >= 0x80; value >>= 7) out += static_cast<char>(0x80 | (value & 0x7F));
    out += static_cast<char>(value);
}

std::size_t read_varint(const std::string& in, std::size_t& at) {
    std::size_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(in[at++]);
        value |= std::size_t{byte & 0x7Fu} << shift;
        if (byte < 0x80) return value;
    }
}

}  // namespace

void PathList::push_back(std::string_view path) {
    std::size_t shared = 0;
    if (count_ % path_restart == 0) {
        restarts_.push_back(bytes_.size());
    } else {
        const std::size_t most = std::min(path.size(), last_.size());
        while (shared < most && path[shared] == last_[shared]) ++shared;
    }
    append_varint(bytes_, shared);
    append_varint(bytes_, path.size() - shared);
    bytes_.append(path.substr(shared));
    last_.assign(path);
    ++count_;
}

std::size_t PathList::decode(std::size_t at, std::string& out) const {
    const std::size_t shared = read_varint(bytes_, at);
    const std::size_t rest = read_varint(bytes_, at);
    out.resize(shared);
    out.append(bytes_, at, rest);
    return at + rest;
}

void PathList::get(std::size_t i, std::string& out) const {
    std::size_t at = restarts_[i / path_restart];
    for (std::size_t j = i - i % path_restart; j <= i; ++j) at = decode(at, out);
}

struct Listing::State {
    State(std::string_view root, const Options& options)
        : root_text(root), tree(std::make_unique<Listed>()), lister(options, std::string(root)) {
        root_fd = ::open(root_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int open_error = root_fd < 0 ? errno : 0;
        if (root_fd >= 0) beneath::choose_way(root_fd);
        lister.start(root_fd, tree.get(), open_error);
    }
    ~State() {
        if (root_fd >= 0) ::close(root_fd);
    }
    std::string root_text;
    int root_fd = -1;
    std::unique_ptr<Listed> tree;
    Lister lister;
    std::vector<Problem> denied;
    std::vector<Problem> unapplied;
    std::optional<Problem> failure;
};

Listing::Listing(std::string_view root, const Options& options) : state_(std::make_unique<State>(root, options)) {}
Listing::~Listing() = default;

void Listing::run() noexcept { state_->lister.run(); }

PathList Listing::files() {
    PathList files;
    if (!state_->tree) return files;
    state_->failure = state_->lister.failure();
    if (state_->failure) {
        state_->tree.reset();
        return files;
    }
    flatten(std::move(state_->tree), state_->root_text, files, state_->denied, state_->unapplied);
    return files;
}

const std::vector<Problem>& Listing::denied() const { return state_->denied; }
const std::vector<Problem>& Listing::unapplied() const { return state_->unapplied; }
const std::optional<Problem>& Listing::failure() const {
    return state_->tree ? state_->lister.failure() : state_->failure;
}
int Listing::root_fd() const { return state_->root_fd; }

void walk(std::string_view root, const Options& options, const EntryCallback& on_entry,
          const ErrorCallback& on_error) {
    const std::string root_text(root);
    const int root_fd = ::open(root_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        if (on_error) on_error(root, errno);
        return;
    }
    beneath::choose_way(root_fd);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{root_fd};
    auto report = [&](std::string_view path, Trouble& trouble) {
        if (!on_error) return;
        for (const auto& name : trouble.linked) on_error(join(path, name), ELOOP);
        for (const auto& [name, error] : trouble.denied) on_error(below(path, name), error);
        if (trouble.failure) on_error(below(path, trouble.failure->path), trouble.failure->error);
    };
    std::vector<Frame> stack;
    stack.emplace_back();
    stack.back().path = root_text;
    Trouble trouble;
    if (int err = open_directory(root_fd, "", 0, options.ignore_files, nullptr, stack.back(), trouble)) {
        if (on_error) on_error(root, err);
        return;
    }
    report(root_text, trouble);
    if (trouble.failure) return;
    Entry entry;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        RawEntry& raw = frame.entries[frame.next++];
        entry.path = join(frame.path, raw.name);
        if (frame.relative.empty()) entry.relative = raw.name;
        else entry.relative = frame.relative + "/" + raw.name;
        entry.kind = raw.kind;
        const bool is_dir = raw.kind == EntryKind::Directory;
        if (excluded(options, *frame.level, entry.relative, is_dir)) continue;
        if (!on_entry(entry)) return;
        if (!is_dir) continue;
        Frame child;
        child.path = entry.path;
        child.relative = entry.relative;
        std::shared_ptr<const Level> parent = frame.level;
        Trouble child_trouble;
        if (int err = open_directory(root_fd, child.relative, entry.relative.size() + 1, options.ignore_files, parent,
                                     child, child_trouble)) {
            if (on_error) on_error(child.path, err);
            continue;
        }
        report(child.path, child_trouble);
        if (child_trouble.failure) continue;
        stack.push_back(std::move(child));
    }
}

bool read_regular_file(const std::string& path, std::string& out, std::size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const int err = read_fd(fd, out, max_bytes);
    ::close(fd);
    return err == 0;
}

namespace test_hooks {
void set_read_fault(std::function<int(std::string_view)> fault) { read_fault = std::move(fault); }
void set_ignore_read_fault(std::function<int(std::string_view)> fault) { ignore_read_fault = std::move(fault); }
}  // namespace test_hooks

}  // namespace kestrune::walk
