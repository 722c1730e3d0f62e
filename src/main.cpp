// Process entry: gathers what the process brings and hands it to run.
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>

#include "errors.hpp"
#include "platform/memory.hpp"
#include "platform/output_buffer.hpp"
#include "platform/signal_guard.hpp"
#include "platform/unicode.hpp"
#include "run.hpp"

extern char** environ;

namespace {

// A closed standard descriptor is opened on the null device, so that a file
// the program opens later never takes its place.
void open_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Entries whose name or value is not valid UTF-8 are left out; of a name
// given twice, the later value wins.
kestrune::EnvMap capture_environment() {
    kestrune::EnvMap env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = text.substr(0, eq);
        std::string_view value = text.substr(eq + 1);
        if (!kestrune::unicode::is_valid_utf8(name) || !kestrune::unicode::is_valid_utf8(value)) continue;
        env[std::string(name)] = std::string(value);
    }
    return env;
}

// The C library loads the unwinder (libgcc_s.so.1) the first time an
// exception passes through one of its own frames, such as pthread_once under
// std::call_once, and aborts the process when that load fails, as it does
// once memory has run out. A backtrace makes it load the unwinder now, while
// memory is plentiful, and keep it for the rest of the run.
void load_unwinder() {
    void* frame = nullptr;
    backtrace(&frame, 1);
}

}  // namespace

int main(int argc, char** argv) try {
    open_closed_standard_descriptors();
    load_unwinder();
    kestrune::memory::prepare_for_running_out(kestrune::out_of_memory_line, kestrune::SignalGuard::undo_all);
    std::signal(SIGPIPE, SIG_IGN);
    // A write beyond the file-size limit (ulimit -f) then fails with EFBIG,
    // so the writer removes its temporary file and names the file in its
    // error, instead of the process dying with the file left behind.
    std::signal(SIGXFSZ, SIG_IGN);

    bool stdout_is_terminal = isatty(1) == 1;
    // std::cout writes through a buffer that keeps why a write failed, for
    // the run's last check; std::cerr, tied to it, still flushes it first.
    kestrune::FdOutputBuffer stdout_buffer(1, stdout_is_terminal);
    std::cout.rdbuf(&stdout_buffer);
    std::vector<std::string> args(argv, argv + argc);
    kestrune::EnvMap env = capture_environment();
    auto terminal = kestrune::make_console_terminal();
    int code = kestrune::run(args, std::move(env), std::cout, std::cerr, *terminal, stdout_is_terminal);
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(code);
} catch (const std::bad_alloc&) {
    // Before or after run, which prints this itself when a command runs out.
    std::string_view line = kestrune::out_of_memory_line;
    [[maybe_unused]] auto written = write(2, line.data(), line.size());
    std::_Exit(1);
}
