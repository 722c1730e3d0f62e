// The buffer behind the process's standard output. It writes with write(2),
// finishing short writes and retrying EINTR, and keeps the errno of the
// first failed write, which a std::ostream alone would lose: the end of the
// run reads it to say why the output is incomplete. After a failure the
// buffer takes nothing more, so the stream goes bad at the next write.
//
// Output is held until the buffer is full or flushed; on a terminal it is
// also written at each line break, as stdio does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <vector>

namespace kestrune {

class FdOutputBuffer : public std::streambuf {
public:
    // The descriptor is not closed by the buffer. What is still held when the
    // buffer goes is not written: flush the stream first.
    FdOutputBuffer(int fd, bool flush_lines, std::size_t capacity = 64 * 1024);

    // The errno of the first failed write; 0 while everything was written.
    int error() const { return error_; }

protected:
    // One write(2) of at most `size` bytes; tests put a failing one in its place.
    virtual ssize_t write_some(const char* data, std::size_t size);

    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    bool put(const char* data, std::size_t size);
    bool write_all(const char* data, std::size_t size);
    bool drain();

    int fd_;
    bool flush_lines_;
    int error_ = 0;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Why the stream's writes failed: the errno its FdOutputBuffer recorded, or
// EIO for a stream over any other buffer.
int output_error(const std::ostream& out);

}  // namespace kestrune
