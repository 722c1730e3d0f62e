/*
 * Opens paths below a directory descriptor without leaving it, either with one openat2 call under
 * RESOLVE_BENEATH or by walking components with openat and O_NOFOLLOW. The way is kept in
 * chosen_way, shared by every thread. choose_way sets it from a trial call, and open and
 * open_following run that trial themselves if no way is chosen yet. Both also fall back to the
 * walk when openat2 reports ENAMETOOLONG. Every result is a descriptor or a negative errno.
 */
#include "platform/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <vector>

namespace kestrune::beneath {

namespace {

std::function<int(std::string_view)> open_fault;
std::atomic<int> openat2_fault{0};
std::atomic<bool> forced_by_components{false};
// 0: not yet chosen, 1: openat2, 2: one folder at a time.
std::atomic<int> chosen_way{0};

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// An injected fault skips the call. EAGAIN or EINTR is retried up to eight times, so at most nine
// calls are made.
int call_openat2(int dir_fd, const char* relative, int flags, std::uint64_t resolve) {
    if (int fault = openat2_fault.load(std::memory_order_relaxed)) return -fault;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = resolve;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir_fd, relative, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename raced the lookup; EINTR: a signal did.
        if ((errno == EAGAIN || errno == EINTR) && attempt < 8) continue;
        return -errno;
    }
}

bool by_components() { return chosen_way.load(std::memory_order_relaxed) == 2; }

int openat_retrying(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The same, one folder at a time: every component is opened with O_NOFOLLOW
// from the one before it.
int open_by_components(int dir_fd, std::string_view relative, int flags) {
    // dir starts as the caller's descriptor, which the walk never closes; close_dir closes only
    // the intermediate folders it opened.
    int dir = dir_fd;
    auto close_dir = [&] {
        if (dir != dir_fd) ::close(dir);
    };
    std::string name;
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        const bool last = slash == std::string_view::npos;
        name.assign(relative.substr(start, last ? std::string_view::npos : slash - start));
        // Empty or "." components ("a//b", "a/./b") fail with ENOENT and ".." with EXDEV, after
        // closing the folder opened so far.
        if (name.empty() || name == ".") {
            close_dir();
            return -ENOENT;
        }
        if (name == "..") {
            close_dir();
            return -EXDEV;
        }
        const int fd = last ? openat_retrying(dir, name.c_str(), flags | O_NOFOLLOW)
                            : openat_retrying(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = fd < 0 ? errno : 0;
        if (!last && err == ENOTDIR) {
            // O_PATH opens a link itself: tell a link from a file as openat2 does.
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
        }
        // Closed only now because the link check above still needs it; on success the new
        // descriptor takes its place.
        close_dir();
        if (err != 0) return -err;
        if (last) return fd;
        dir = fd;
        start = slash + 1;
    }
}

// Pushes the components of `path` onto `todo`, the first one last.
void push_components(std::vector<std::string>& todo, std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        names.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    todo.insert(todo.end(), names.rbegin(), names.rend());
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        if (!out.empty()) out += '/';
        out += name;
    }
    return out;
}

// open_following one folder at a time: each component is looked at without
// following it; a link's target is put in its place and resolved from the
// link's folder, and nothing may climb above `dir_fd`.
int open_following_by_components(int dir_fd, std::string_view relative, int flags) {
    std::vector<std::string> done;  // resolved, none of them a link
    std::vector<std::string> todo;  // still to resolve, the next one last
    push_components(todo, relative);
    int links = 0;
    std::string target(PATH_MAX, '\0');
    while (!todo.empty()) {
        const std::string name = std::move(todo.back());
        todo.pop_back();
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (done.empty()) return -EXDEV;
            done.pop_back();
            continue;
        }
        // Each step reopens the resolved prefix from dir_fd without following links, so a folder
        // swapped for a link since it was checked fails instead of being followed.
        const int parent =
            done.empty() ? dir_fd : open_by_components(dir_fd, joined(done), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) return parent;
        struct stat st;
        int err = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        ssize_t length = 0;
        if (err == 0 && S_ISLNK(st.st_mode)) {
            length = ::readlinkat(parent, name.c_str(), target.data(), target.size());
            if (length < 0) err = errno;
        }
        if (parent != dir_fd) ::close(parent);
        if (err != 0) return -err;
        if (S_ISLNK(st.st_mode)) {
            // The link count runs across the whole walk. A target that fills the PATH_MAX buffer
            // may be cut short, so it also ends in ELOOP.
            if (++links > kMaxLinks || static_cast<std::size_t>(length) >= target.size()) return -ELOOP;
            const std::string_view link(target.data(), static_cast<std::size_t>(length));
            if (link.empty()) return -ENOENT;
            if (link.front() == '/') return -EXDEV;
            // The target takes the link's place while done still ends at the link's folder, so a
            // relative target resolves from there.
            push_components(todo, link);
            continue;
        }
        // Names still follow, even if only empty or "." ones, so this component must be a folder.
        if (!todo.empty() && !S_ISDIR(st.st_mode)) return -ENOTDIR;
        done.push_back(name);
    }
    if (done.empty()) {
        const int fd = openat_retrying(dir_fd, ".", flags);
        return fd >= 0 ? fd : -errno;
    }
    return open_by_components(dir_fd, joined(done), flags);
}

}  // namespace

// The trial opens root_fd's own "." with every restriction; any failure, or the test hook forcing
// it, selects way 2.
int choose_way(int root_fd) {
    int err = forced_by_components.load(std::memory_order_relaxed) ? ENOSYS : 0;
    if (err == 0) {
        const int fd = call_openat2(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                                    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
        if (fd >= 0) ::close(fd);
        else err = -fd;
    }
    chosen_way.store(err == 0 ? 1 : 2, std::memory_order_relaxed);
    return err;
}

int open(int dir_fd, const std::string& relative, int flags) {
    if (open_fault)
        if (int err = open_fault(relative)) return -err;
    // Without an earlier choose_way, the first open chooses, running the trial on its own dir_fd.
    if (chosen_way.load(std::memory_order_relaxed) == 0) choose_way(dir_fd);
    if (!by_components()) {
        const int fd = call_openat2(dir_fd, relative.c_str(), flags | O_NOFOLLOW,
                                    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
        // Only ENAMETOOLONG retries with the walk, which passes one name at a time; any other
        // result, failures included, is returned as it is.
        if (fd != -ENAMETOOLONG) return fd;
    }
    return open_by_components(dir_fd, relative, flags);
}

int open_following(int dir_fd, const std::string& relative, int flags) {
    if (open_fault)
        if (int err = open_fault(relative)) return -err;
    if (chosen_way.load(std::memory_order_relaxed) == 0) choose_way(dir_fd);
    if (!by_components()) {
        const int fd = call_openat2(dir_fd, relative.c_str(), flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
        if (fd != -ENAMETOOLONG) return fd;
    }
    return open_following_by_components(dir_fd, relative, flags);
}

// ENOENT and ENOTDIR come from a removed or retyped component, ELOOP and EXDEV from the links and
// climbs refused above, and ENXIO and ENODEV from opening special files.
bool is_gone(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EXDEV:
    case ENXIO:
    case ENODEV: return true;
    default: return false;
    }
}

bool is_denied(int error) { return error == EACCES || error == EPERM; }

namespace test_hooks {
void set_open_fault(std::function<int(std::string_view)> fault) { open_fault = std::move(fault); }
// Forcing sets way 2 at once; clearing resets it to 0, so the next open runs a fresh trial.
void set_without_openat2(bool without) {
    forced_by_components.store(without, std::memory_order_relaxed);
    chosen_way.store(without ? 2 : 0, std::memory_order_relaxed);
}
// Resetting the way makes the next open repeat the trial under the new fault.
void set_openat2_fault(int error) {
    openat2_fault.store(error, std::memory_order_relaxed);
    chosen_way.store(0, std::memory_order_relaxed);
}
}  // namespace test_hooks

}  // namespace kestrune::beneath
