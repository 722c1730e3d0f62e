#include "platform/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kestrune::beneath {

namespace {

std::function<int(std::string_view)> open_fault;
// 0: not yet known, 1: openat2 works, 2: the kernel lacks it.
std::atomic<int> openat2_state{0};

int open_with_openat2(int dir_fd, const std::string& relative, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        // EAGAIN: a rename raced the lookup; EINTR: a signal did.
        if ((errno == EAGAIN || errno == EINTR) && attempt < 8) continue;
        return -errno;
    }
}

// The same, one folder at a time: every component is opened with O_NOFOLLOW
// from the one before it.
int open_by_components(int dir_fd, std::string_view relative, int flags) {
    int dir = dir_fd;
    auto close_dir = [&] {
        if (dir != dir_fd) ::close(dir);
    };
    std::string name;
    for (std::size_t start = 0;;) {
        const std::size_t slash = relative.find('/', start);
        const bool last = slash == std::string_view::npos;
        name.assign(relative.substr(start, last ? std::string_view::npos : slash - start));
        if (name.empty() || name == ".") {
            close_dir();
            return -ENOENT;
        }
        if (name == "..") {
            close_dir();
            return -EXDEV;
        }
        int fd;
        do {
            fd = last ? ::openat(dir, name.c_str(), flags | O_NOFOLLOW)
                      : ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        int err = fd < 0 ? errno : 0;
        if (!last && err == ENOTDIR) {
            // O_PATH opens a link itself: tell a link from a file as openat2 does.
            struct stat st;
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
        }
        close_dir();
        if (err != 0) return -err;
        if (last) return fd;
        dir = fd;
        start = slash + 1;
    }
}

}  // namespace

int open(int dir_fd, const std::string& relative, int flags) {
    if (open_fault)
        if (int err = open_fault(relative)) return -err;
    int state = openat2_state.load(std::memory_order_relaxed);
    if (state != 2) {
        const int fd = open_with_openat2(dir_fd, relative, flags);
        if (fd >= 0 || (fd != -ENOSYS && fd != -E2BIG && fd != -EINVAL && fd != -ENAMETOOLONG)) {
            if (state == 0 && fd >= 0) openat2_state.store(1, std::memory_order_relaxed);
            return fd;
        }
        if (fd == -ENOSYS || (state == 0 && fd != -ENAMETOOLONG)) openat2_state.store(2, std::memory_order_relaxed);
    }
    return open_by_components(dir_fd, relative, flags);
}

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
void set_without_openat2(bool without) { openat2_state.store(without ? 2 : 0, std::memory_order_relaxed); }
}  // namespace test_hooks

}  // namespace kestrune::beneath
