#include "platform/walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace kestrune::walk {

namespace {

// Ignore files larger than this are not read (they would hold no sane rules).
constexpr std::size_t kMaxIgnoreFileBytes = 16u << 20;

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

bool read_fd(int fd, std::string& out, std::size_t max_bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return false;
    out.clear();
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    for (;;) {
        if (have == out.size()) {
            if (out.size() > max_bytes) return false;  // grew past the limit while we read
            out.resize(std::min(out.size() * 2, max_bytes + 1));
        }
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    if (have > max_bytes) return false;
    out.resize(have);
    return true;
}

bool read_at(int dirfd, const char* name, std::string& out) {
    int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = read_fd(fd, out, kMaxIgnoreFileBytes);
    ::close(fd);
    return ok;
}

std::shared_ptr<const Rules> rules_at(int dirfd, const char* name) {
    std::string text;
    if (!read_at(dirfd, name, text)) return nullptr;
    auto rules = std::make_shared<Rules>(Rules::from_text(text));
    if (rules->empty()) return nullptr;
    return rules;
}

// ".git/info/exclude", reached without following any symbolic link.
std::shared_ptr<const Rules> git_exclude_at(int dirfd) {
    int git = ::openat(dirfd, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (git < 0) return nullptr;
    int info = ::openat(git, "info", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(git);
    if (info < 0) return nullptr;
    auto rules = rules_at(info, "exclude");
    ::close(info);
    return rules;
}

// Lists a directory and builds its ignore level. Returns errno on failure.
int open_directory(const std::string& path, bool follow, std::size_t prefix_len, bool ignore_files,
                   const std::shared_ptr<const Level>& parent, Frame& frame) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return err;
    }
    bool has_git = false, has_gitignore = false, has_ignore = false;
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        EntryKind kind = kind_of_dtype(d->d_type);
        if (d->d_type == DT_UNKNOWN) {
            struct stat st;
            kind = ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of_mode(st.st_mode) : EntryKind::Other;
        }
        if (name == ".git") has_git = true;
        else if (name == ".gitignore" && kind == EntryKind::File) has_gitignore = true;
        else if (name == ".ignore" && kind == EntryKind::File) has_ignore = true;
        frame.entries.push_back({std::string(name), kind});
    }
    int err = errno;
    auto level = std::make_shared<Level>();
    level->parent = parent;
    if (ignore_files) {
        if (has_ignore) level->ignore = rules_at(fd, ".ignore");
        if (has_gitignore) level->gitignore = rules_at(fd, ".gitignore");
        if (has_git) level->exclude = git_exclude_at(fd);
    }
    ::closedir(dir);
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

std::string join(std::string_view dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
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
};

struct DirWork {
    Listed* node;
    std::string path;
    std::string relative;
    std::shared_ptr<const Level> parent;  // null for the root
};

class Lister {
public:
    Lister(const Options& options, DirWork root) : options_(options) { stack_.push_back(std::move(root)); }

    void run() {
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
            read(work, found);
            std::lock_guard lock(mutex_);
            // Reversed, so that the next pop takes the first subdirectory:
            // the order of reading then stays close to the walk's.
            for (auto it = found.rbegin(); it != found.rend(); ++it) stack_.push_back(std::move(*it));
            pending_ += found.size();
            --pending_;
            if (pending_ == 0 || found.size() > 1) ready_.notify_all();
            else if (found.size() == 1) ready_.notify_one();
            found.clear();
        }
    }

private:
    void read(const DirWork& work, std::vector<DirWork>& found) {
        const bool is_root = work.parent == nullptr;
        Frame frame;
        if (open_directory(work.path, is_root, is_root ? 0 : work.relative.size() + 1, options_.ignore_files,
                           work.parent, frame))
            return;
        Listed& node = *work.node;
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
            found.push_back({node.items.back().dir.get(), join(work.path, raw.name), relative, frame.level});
        }
    }

    const Options& options_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<DirWork> stack_;
    std::size_t pending_ = 1;  // directories pushed and not yet read
};

// The files of the finished tree in walk order, releasing it as it goes.
void flatten(std::unique_ptr<Listed> root, PathList& out) {
    struct Open {
        std::unique_ptr<Listed> node;
        std::size_t next = 0;
        std::size_t prefix = 0;  // length of the directory's relative path and "/"
    };
    std::vector<Open> stack;
    stack.push_back({std::move(root), 0, 0});
    std::string relative;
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
        const std::size_t prefix = relative.size() + 1;
        relative += '/';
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
        : tree(std::make_unique<Listed>()), lister(options, {tree.get(), std::string(root), {}, nullptr}) {}
    std::unique_ptr<Listed> tree;
    Lister lister;
};

Listing::Listing(std::string_view root, const Options& options) : state_(std::make_unique<State>(root, options)) {}
Listing::~Listing() = default;

void Listing::run() { state_->lister.run(); }

PathList Listing::files() {
    PathList files;
    if (state_->tree) flatten(std::move(state_->tree), files);
    return files;
}

void walk(std::string_view root, const Options& options, const EntryCallback& on_entry,
          const ErrorCallback& on_error) {
    std::vector<Frame> stack;
    stack.emplace_back();
    stack.back().path = std::string(root);
    if (int err = open_directory(stack.back().path, true, 0, options.ignore_files, nullptr, stack.back())) {
        if (on_error) on_error(root, err);
        return;
    }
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
        if (int err = open_directory(child.path, false, entry.relative.size() + 1, options.ignore_files, parent,
                                     child)) {
            if (on_error) on_error(child.path, err);
            continue;
        }
        stack.push_back(std::move(child));
    }
}

bool read_regular_file(const std::string& path, std::string& out, std::size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = read_fd(fd, out, max_bytes);
    ::close(fd);
    return ok;
}

}  // namespace kestrune::walk
