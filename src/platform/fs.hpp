// File-system helpers: the atomic file replacement used for every file that
// holds settings or secrets, a no-follow open for user-given output paths,
// and the home-directory lookup.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrune {

// The reason given for a path that holds a FIFO, a device or a socket (or a
// link to one) where a regular file is read or replaced.
inline constexpr std::string_view not_a_regular_file = "not a regular file";

// Why write_file_atomically failed.
struct WriteFailure {
    bool not_regular = false;  // a FIFO, device or socket stands at the path
    // The system text "{} (os error {})", `not_a_regular_file`, or
    // "invalid file path {}" naming the path.
    std::string text;
};

// Replaces the file at `path` by a file holding exactly `bytes`, in one rename.
// Missing parent directories are created (mode 0700); a file where a directory
// must be fails with ENOTDIR. The data goes to a temporary
// ".{name}.tmp-{pid}-{counter}" beside the target, created new with
// mode 0600 and synced before the rename; a leftover temporary file of that
// name is removed and created afresh, never reused. On any failure the
// temporary file is removed and the failure carries the system text; the old
// file is left untouched. A path without a final file name fails with
// "invalid file path {}". Files that hold no secret may ask for another
// `mode` (the umask applies to it).
//
// A FIFO, device or socket at the path, or a link to one, is never replaced:
// the write fails with `not_regular` set. The type is checked before the
// temporary file is made and again just before the rename.
// A link to a regular file (or a dangling one) is replaced by the new file.
//
// SIGINT, SIGTERM, SIGHUP or SIGQUIT while the temporary file exists removes
// it before the signal takes its course (see signal_guard.hpp), so call this
// on the thread that creates signal guards. A write beyond a file-size limit
// fails with EFBIG and cleans up like any other failure, provided the process
// ignores SIGXFSZ.
std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                        mode_t mode = 0600);

// The counter value the next atomic write will use in its temporary name.
std::uint64_t next_atomic_write_counter();

// Creates `dir` and every missing ancestor with mode 0700 (before the umask);
// an existing directory is fine. Fails with the system error.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& dir);

// An owned file descriptor, closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    // Closes now; returns the errno of a failed close, or 0.
    int close();

private:
    int fd_ = -1;
};

enum class OpenForWrite {
    Truncate,   // create or truncate
    Append,     // create or append
    CreateNew,  // fail with EEXIST when something is already there
};

// Opens a user-given output path for writing without following a symbolic
// link in its final component (O_NOFOLLOW), mode 0666 before the umask for a
// new file. Fails with the system error (ELOOP for a link).
std::expected<UniqueFd, std::error_code> open_no_follow_for_write(const std::filesystem::path& path,
                                                                  OpenForWrite mode = OpenForWrite::Truncate);

// Why lock_file failed.
struct LockFailure {
    int err = 0;               // the errno of the failed open, look or lock
    bool not_regular = false;  // a FIFO, device, socket or directory stands at the path
    bool timed_out = false;    // another holder kept the lock for the whole wait
    // The system text "{} (os error {})" or `not_a_regular_file`; empty for a
    // time-out, which the caller words.
    std::string text() const;
};

// An exclusive advisory lock (flock) on the file at `path`, held until the
// returned descriptor is closed. The file is created with mode 0600 when
// missing and never truncated. The open follows no symbolic link in the final
// component (a link fails with ELOOP) and never waits: anything but a regular
// file is refused. Without `wait` the lock is awaited as long as another
// holder keeps it; with it, the attempt gives up after that long.
std::expected<UniqueFd, LockFailure> lock_file(const std::filesystem::path& path,
                                               std::optional<std::chrono::milliseconds> wait = std::nullopt);

// Opens the regular file `name` below the folder `dir_fd` to read, never
// waiting on a FIFO or device: the descriptor, or -errno (EINVAL for another
// kind of file). Links are followed unless `flags` holds O_NOFOLLOW; a file
// reached through links is looked at first, so that no device is even opened.
int open_regular_at(int dir_fd, const char* name, int flags = 0);

// Writes all bytes, repeating interrupted and short writes. Fails with the
// system error.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// The whole file, or the errno of the failed open or read (EISDIR for a
// directory, which fails at the read).
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// Why read_regular_file failed.
struct ReadFailure {
    int err = 0;  // the errno of the failed open or read; 0: not a regular file
    bool not_regular() const { return err == 0; }
    // The system text "{} (os error {})", or `not_a_regular_file`.
    std::string text() const;
};

// The whole file at `path` (links are followed) when it is a regular file.
// The open never waits (O_NONBLOCK) and the type is taken from the open file,
// so a FIFO, device or socket is refused without being waited on or read; a
// directory fails with EISDIR. For configuration and state files, where a
// FIFO would hang the program and a device would be read without end.
std::expected<std::string, ReadFailure> read_regular_file(const std::filesystem::path& path);

}  // namespace kestrune
