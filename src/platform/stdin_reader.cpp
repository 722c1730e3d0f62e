/*
 * Buffers reads of one descriptor, or serves a fixed text, and hands the input out a line at a
 * time or all at once. buffer_ holds bytes read ahead and start_ marks the first unconsumed one;
 * fill drops the consumed prefix and appends one read's worth, and read_line and read_all call it
 * while holding the reader's mutex. A separate global mutex guards which reader stdin_reader
 * returns: an installed one, or else a standard-input reader created on the first call.
 */
#include "platform/stdin_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace kestrune {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::mutex g_reader_mutex;
std::shared_ptr<StdinReader> g_standard_input;  // created on first use, kept for the process
std::shared_ptr<StdinReader> g_installed;       // a test's or embedder's reader

}  // namespace

StdinReader::StdinReader(int fd, std::string text, bool eof) : fd_(fd), buffer_(std::move(text)), eof_(eof) {}

std::shared_ptr<StdinReader> StdinReader::from_fd(int fd) { return std::make_shared<StdinReader>(fd, std::string(), false); }

std::shared_ptr<StdinReader> StdinReader::from_text(std::string text) {
    return std::make_shared<StdinReader>(-1, std::move(text), true);
}

std::expected<void, std::error_code> StdinReader::fill() {
    // Drop what was consumed so the buffer does not grow with every prompt.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    char chunk[kChunk];
    for (;;) {
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0) {
            eof_ = true;
            return {};
        }
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
}

std::expected<std::optional<std::string>, std::error_code> StdinReader::read_line() {
    std::lock_guard lock(mutex_);
    std::size_t scanned = 0;  // bytes after start_ known to hold no line break
    for (;;) {
        // scanned counts from start_, so it stays right after fill erases the consumed prefix and
        // resets start_ to 0; the search resumes past bytes already searched instead of rescanning
        // a long line after each chunk.
        std::size_t nl = buffer_.find('\n', start_ + scanned);
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(start_, nl + 1 - start_);
            start_ = nl + 1;
            return line;
        }
        if (eof_) {
            // Unterminated text at end of input is still a line: "abc" gives "abc", and the next
            // call gives nullopt.
            if (start_ == buffer_.size()) return std::optional<std::string>();
            std::string line = buffer_.substr(start_);
            start_ = buffer_.size();
            return line;
        }
        scanned = buffer_.size() - start_;
        if (auto filled = fill(); !filled) return std::unexpected(filled.error());
    }
}

std::expected<std::string, std::error_code> StdinReader::read_all() {
    std::lock_guard lock(mutex_);
    while (!eof_)
        if (auto filled = fill(); !filled) return std::unexpected(filled.error());
    std::string rest = buffer_.substr(start_);
    buffer_.clear();
    start_ = 0;
    return rest;
}

bool StdinReader::is_terminal() const { return fd_ >= 0 && ::isatty(fd_) == 1; }

std::shared_ptr<StdinReader> stdin_reader() {
    std::lock_guard lock(g_reader_mutex);
    if (g_installed) return g_installed;
    if (!g_standard_input) g_standard_input = StdinReader::from_fd(STDIN_FILENO);
    return g_standard_input;
}

std::shared_ptr<StdinReader> set_stdin_reader(std::shared_ptr<StdinReader> reader) {
    std::lock_guard lock(g_reader_mutex);
    // The swap hands back the previously installed reader, or nullptr when there was none, and
    // never the standard-input reader.
    std::swap(g_installed, reader);
    return reader;
}

std::expected<std::string, std::error_code> read_standard_input() { return stdin_reader()->read_all(); }

}  // namespace kestrune
