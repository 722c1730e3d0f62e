// The process's one buffered reader of standard input. Prompts and commands
// that take a body from "-" share it, so input piped in advance is consumed
// once and in order: one line per prompt, the rest by whoever reads all.
// Tests install a reader over a fixed text or a pipe instead.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace kestrune {

class StdinReader {
public:
    // Reads the descriptor on demand (it is not closed by the reader).
    static std::shared_ptr<StdinReader> from_fd(int fd);
    // A fixed input, as if piped in and then closed.
    static std::shared_ptr<StdinReader> from_text(std::string text);

    // The next line including its "\n" (a last line may lack it), or nullopt
    // at end of input. The reader stays locked for the whole line. Read
    // errors are the system's.
    std::expected<std::optional<std::string>, std::error_code> read_line();
    // Everything that is left, possibly empty.
    std::expected<std::string, std::error_code> read_all();
    // True when the reader reads a terminal, whose echo shows what is typed
    // (a fixed text and a closed or redirected descriptor are not).
    bool is_terminal() const;

    StdinReader(int fd, std::string text, bool eof);

private:
    // Appends the next chunk to the buffer; sets eof_ at end of input.
    std::expected<void, std::error_code> fill();

    std::mutex mutex_;
    int fd_;
    std::string buffer_;
    std::size_t start_ = 0;  // first unread byte of buffer_
    bool eof_;
};

// The process-wide reader: standard input unless another one was installed.
std::shared_ptr<StdinReader> stdin_reader();
// Installs `reader` as the process-wide reader (nullptr: standard input again)
// and returns the one it replaces.
std::shared_ptr<StdinReader> set_stdin_reader(std::shared_ptr<StdinReader> reader);
// All that is left of standard input, through the shared reader.
std::expected<std::string, std::error_code> read_standard_input();

}  // namespace kestrune
