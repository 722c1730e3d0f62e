// The standard output buffer over a scripted write(2): short writes and
// EINTR are carried on, the first failure is kept and stops all writing,
// and output is written in whole buffers or, on a terminal, whole lines.
#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/output_buffer.hpp"

namespace kestrune {
namespace {

// Each write(2) takes what the next step of the script says: a count of
// bytes at most (the rest of the request when the script has run out), or
// a negative errno.
class ScriptedBuffer : public FdOutputBuffer {
public:
    ScriptedBuffer(std::vector<long> script, bool flush_lines = false, std::size_t capacity = 64 * 1024)
        : FdOutputBuffer(-1, flush_lines, capacity), script_(std::move(script)) {}

    std::string written;
    std::vector<std::size_t> requests;  // the size asked of each write

protected:
    ssize_t write_some(const char* data, std::size_t size) override {
        requests.push_back(size);
        long step = next_ < script_.size() ? script_[next_++] : static_cast<long>(size);
        if (step < 0) {
            errno = static_cast<int>(-step);
            return -1;
        }
        std::size_t n = std::min(size, static_cast<std::size_t>(step));
        written.append(data, n);
        return static_cast<ssize_t>(n);
    }

private:
    std::vector<long> script_;
    std::size_t next_ = 0;
};

TEST(OutputBuffer, ShortWritesAndInterruptionsAreCarriedOn) {
    ScriptedBuffer buffer({3, -EINTR, 1, -EINTR, -EINTR});
    std::ostream out(&buffer);
    out << "standard output" << '\n';
    out.flush();
    EXPECT_TRUE(out);
    EXPECT_EQ(buffer.error(), 0);
    EXPECT_EQ(buffer.written, "standard output\n");
    EXPECT_EQ(buffer.requests, (std::vector<std::size_t>{16, 13, 13, 12, 12, 12}));
}

// The first failure is kept, whether it comes at the first write or after
// some bytes; nothing is written after it, and the stream is bad at once.
TEST(OutputBuffer, TheFirstFailureIsKeptAndEndsTheWriting) {
    struct Case {
        std::vector<long> script;
        int error;
        std::string written;
    };
    for (const Case& c : {Case{{-ENOSPC}, ENOSPC, ""}, Case{{5, -EFBIG, -EIO}, EFBIG, "abcde"},
                          Case{{-EINTR, 2, 0}, EIO, "ab"}, Case{{-EPIPE}, EPIPE, ""}}) {
        ScriptedBuffer buffer(c.script);
        std::ostream out(&buffer);
        out << "abcdefgh";
        out.flush();
        EXPECT_FALSE(out);
        EXPECT_EQ(buffer.error(), c.error);
        EXPECT_EQ(output_error(out), c.error);
        std::size_t attempts = buffer.requests.size();
        out.clear();
        out << "more" << std::endl;
        EXPECT_FALSE(out) << "a write after the failure";
        EXPECT_EQ(buffer.requests.size(), attempts) << "no write(2) after the failure";
        EXPECT_EQ(buffer.written, c.written);
        EXPECT_EQ(buffer.error(), c.error) << "the first failure stays";
    }
    // Another stream's failure has no errno to give.
    std::ostringstream other;
    other.setstate(std::ios::badbit);
    EXPECT_EQ(output_error(other), EIO);
}

TEST(OutputBuffer, WholeBuffersOrWholeLines) {
    // Characters and pieces one at a time make one write per buffer.
    ScriptedBuffer file({});
    std::ostream to_file(&file);
    for (int i = 0; i < 70000; ++i) to_file << 'x';
    to_file << "\nlast\n";
    to_file.flush();
    EXPECT_EQ(file.requests, (std::vector<std::size_t>{65536, 70006 - 65536}));
    EXPECT_EQ(file.written.size(), 70006u);

    // What does not fit an empty buffer goes out at once, after what was held.
    ScriptedBuffer small({}, false, 8);
    std::ostream to_small(&small);
    to_small << "ab" << std::string(20, 'c') << "de";
    to_small.flush();
    EXPECT_EQ(small.requests, (std::vector<std::size_t>{2, 20, 2}));

    // On a terminal each line break writes the line.
    ScriptedBuffer terminal({}, true);
    std::ostream to_terminal(&terminal);
    to_terminal << "one" << '\n';
    EXPECT_EQ(terminal.written, "one\n");
    to_terminal << "two";
    EXPECT_EQ(terminal.written, "one\n");
    to_terminal << "\nthree\n";
    EXPECT_EQ(terminal.written, "one\ntwo\nthree\n");
}

}  // namespace
}  // namespace kestrune
