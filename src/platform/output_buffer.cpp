#include "platform/output_buffer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune {

FdOutputBuffer::FdOutputBuffer(int fd, bool flush_lines, std::size_t capacity)
    : fd_(fd), flush_lines_(flush_lines), buffer_(capacity == 0 ? 1 : capacity) {}

ssize_t FdOutputBuffer::write_some(const char* data, std::size_t size) { return ::write(fd_, data, size); }

// No put area: every character comes here, and strings to xsputn, so that a
// line break is seen and a failure shows at once.
FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return error_ == 0 ? traits_type::not_eof(ch) : traits_type::eof();
    char c = traits_type::to_char_type(ch);
    return put(&c, 1) ? ch : traits_type::eof();
}

std::streamsize FdOutputBuffer::xsputn(const char* data, std::streamsize count) {
    if (count <= 0) return 0;
    return put(data, static_cast<std::size_t>(count)) ? count : 0;
}

int FdOutputBuffer::sync() { return drain() ? 0 : -1; }

bool FdOutputBuffer::put(const char* data, std::size_t size) {
    if (error_ != 0) return false;
    if (size > buffer_.size() - used_) {
        if (!drain()) return false;
        // What does not fit an empty buffer goes out as it is.
        if (size >= buffer_.size()) return write_all(data, size);
    }
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    if (flush_lines_ && std::memchr(data, '\n', size)) return drain();
    return true;
}

bool FdOutputBuffer::write_all(const char* data, std::size_t size) {
    if (error_ != 0) return false;
    while (size > 0) {
        ssize_t n = write_some(data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of nothing would be retried for ever.
            error_ = n < 0 && errno != 0 ? errno : EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// What was held is dropped when it cannot be written.
bool FdOutputBuffer::drain() {
    std::size_t held = used_;
    used_ = 0;
    return write_all(buffer_.data(), held);
}

int output_error(const std::ostream& out) {
    auto* buffer = dynamic_cast<const FdOutputBuffer*>(out.rdbuf());
    return buffer && buffer->error() != 0 ? buffer->error() : EIO;
}

}  // namespace kestrune
