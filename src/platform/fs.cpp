#include "platform/fs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/signal_guard.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

std::atomic<std::uint64_t> atomic_write_counter{0};

// The path split into its directory part and final file name, the way a
// rename target is named: trailing "/" and "." components do not count, and a
// path that is empty, the root, or ends in ".." has no file name.
struct SplitPath {
    std::string parent;  // "" when the path is a bare file name
    std::string name;
};

std::optional<SplitPath> split_final_component(std::string_view s) {
    for (;;) {
        if (s.size() > 1 && s.back() == '/') {
            s.remove_suffix(1);
        } else if (s.size() > 2 && s.ends_with("/.")) {
            s.remove_suffix(2);
        } else if (s == "/.") {
            s = "/";
        } else {
            break;
        }
    }
    std::size_t slash = s.rfind('/');
    SplitPath split;
    if (slash == std::string_view::npos) {
        split.name = std::string(s);
    } else {
        split.name = std::string(s.substr(slash + 1));
        std::string_view parent = s.substr(0, slash);
        // "a//b": the parent is "a".
        while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
        split.parent = parent.empty() ? std::string("/") : std::string(parent);
    }
    if (split.name.empty() || split.name == "." || split.name == "..") return std::nullopt;
    return split;
}

// 0 when `dir` exists as a directory afterwards, else the errno. Something
// other than a directory in the way is ENOTDIR, as a later open would say.
int make_directory_chain(const std::string& dir) {
    if (dir.empty()) return 0;
    if (::mkdir(dir.c_str(), 0700) == 0) return 0;
    int err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        return ENOTDIR;
    }
    if (err != ENOENT) return err;
    std::string parent = std::filesystem::path(dir).parent_path().string();
    if (parent.empty() || parent == dir) return err;
    if (int made = make_directory_chain(parent); made != 0) return made;
    if (::mkdir(dir.c_str(), 0700) == 0) return 0;
    err = errno;
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        return ENOTDIR;
    }
    return err;
}

std::error_code os_error_code(int err) { return {err, std::system_category()}; }

int open_new_file(const std::string& path, mode_t mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

// True when something other than a regular file or a directory stands at the
// path, following links: a FIFO, a device or a socket must not be replaced.
// A directory is left to the rename, which refuses it with its own error.
bool holds_special_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::unexpected<WriteFailure> write_failure(int err) { return std::unexpected(WriteFailure{false, os_error_text(err)}); }

std::unexpected<WriteFailure> not_regular_failure() {
    return std::unexpected(WriteFailure{true, std::string(not_a_regular_file)});
}

}  // namespace

std::uint64_t next_atomic_write_counter() { return atomic_write_counter.load(); }

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir) {
    std::string text = dir.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (int err = make_directory_chain(text); err != 0) return std::unexpected(os_error_code(err));
    return {};
}

std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                        mode_t mode) {
    const std::string target = path.string();
    auto split = split_final_component(target);
    if (split && !split->parent.empty()) {
        if (int err = make_directory_chain(split->parent); err != 0) return write_failure(err);
    }
    if (!split) return std::unexpected(WriteFailure{false, fmt::format("invalid file path {}", target)});
    if (holds_special_file(target)) return not_regular_failure();

    std::uint64_t counter = atomic_write_counter.fetch_add(1);
    std::string temp_name = fmt::format(".{}.tmp-{}-{}", unicode::lossy_utf8(split->name),
                                        static_cast<long>(::getpid()), counter);
    std::string temp_path;
    if (split->parent.empty()) {
        temp_path = temp_name;
    } else if (split->parent == "/") {
        temp_path = "/" + temp_name;
    } else {
        temp_path = split->parent + "/" + temp_name;
    }

    // A signal from here on removes the temporary file before the process
    // ends; installed before the file exists, so no moment is missed.
    SignalCleanup interrupted;
    interrupted.remove_path = temp_path;
    SignalGuard guard(std::move(interrupted));

    int fd = open_new_file(temp_path, mode);
    if (fd < 0 && errno == EEXIST) {
        // A leftover from a crashed writer with the same pid: replace it, never reuse it.
        ::unlink(temp_path.c_str());
        fd = open_new_file(temp_path, mode);
    }
    if (fd < 0) {
        int err = errno;
        if (err != EEXIST) ::unlink(temp_path.c_str());
        return write_failure(err);
    }

    auto give_up = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp_path.c_str());
        return write_failure(err);
    };

    if (auto written = write_all(fd, bytes); !written) return give_up(written.error().value());
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return give_up(errno);
    if (::close(fd) != 0) {
        fd = -1;
        return give_up(errno);
    }
    fd = -1;
    // Checked again as late as possible: something may have been put there
    // while the data was written.
    if (holds_special_file(target)) {
        ::unlink(temp_path.c_str());
        return not_regular_failure();
    }
    if (::rename(temp_path.c_str(), target.c_str()) != 0) return give_up(errno);
    return {};
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

int UniqueFd::close() {
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
}

std::expected<UniqueFd, std::error_code> open_no_follow_for_write(const std::filesystem::path& path,
                                                                  OpenForWrite mode) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    switch (mode) {
    case OpenForWrite::Truncate: flags |= O_TRUNC; break;
    case OpenForWrite::Append: flags |= O_APPEND; break;
    case OpenForWrite::CreateNew: flags |= O_EXCL; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(os_error_code(errno));
    return UniqueFd(fd);
}

std::string LockFailure::text() const {
    if (not_regular) return std::string(not_a_regular_file);
    if (timed_out) return {};
    return os_error_text(err);
}

std::expected<UniqueFd, LockFailure> lock_file(const std::filesystem::path& path,
                                               std::optional<std::chrono::milliseconds> wait) {
    // Opening never waits (a FIFO there has no reader to wait for); the lock may.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    // ENXIO: a FIFO without a reader, or a socket. EISDIR: a directory.
    if (fd < 0 && (errno == ENXIO || errno == EISDIR)) return std::unexpected(LockFailure{0, true, false});
    if (fd < 0) return std::unexpected(LockFailure{errno, false, false});
    UniqueFd owner(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(LockFailure{errno, false, false});
    if (!S_ISREG(st.st_mode)) return std::unexpected(LockFailure{0, true, false});

    if (!wait) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return std::unexpected(LockFailure{errno, false, false});
        }
        return owner;
    }
    // flock has no time limit of its own: try, then sleep a little longer
    // each time, up to a short pause, until the time is up.
    auto deadline = std::chrono::steady_clock::now() + *wait;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return owner;
        if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(LockFailure{errno, false, false});
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::unexpected(LockFailure{0, false, true});
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(std::min(pause, left + std::chrono::milliseconds(1)));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_code(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(errno);
    UniqueFd owner(fd);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::string ReadFailure::text() const {
    if (not_regular()) return std::string(not_a_regular_file);
    return os_error_text(err);
}

int open_regular_at(int dir_fd, const char* name, int flags) {
    struct stat st {};
    if (!(flags & O_NOFOLLOW)) {
        if (::fstatat(dir_fd, name, &st, 0) != 0) return -errno;
        if (!S_ISREG(st.st_mode)) return -EINVAL;
    }
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0) return -errno;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -EINVAL;
    }
    return fd;
}

std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A socket, or a device without a driver, cannot be opened at all.
        if (errno == ENXIO) return std::unexpected(ReadFailure{0});
        return std::unexpected(ReadFailure{errno});
    }
    UniqueFd owner(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(ReadFailure{errno});
    if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFailure{EISDIR});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{0});
    std::string bytes;
    // The size only sizes the first allocation; the read decides the length.
    if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(std::min<off_t>(st.st_size, 1 << 20)));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{errno});
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace kestrune
