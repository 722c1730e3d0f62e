#include "platform/secret_prompt.hpp"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/signal_guard.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// Echo off for the lifetime of the object; the old settings come back on
// every path out, and from the signal guard when a signal ends the wait.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {}
    // The settings first, then the guard goes: a signal in between still
    // finds the terminal put back.
    ~EchoOff() {
        if (guard_) tcsetattr(fd_, TCSANOW, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // 0, or the errno of the failed step.
    int engage() {
        if (tcgetattr(fd_, &saved_) != 0) return errno;
        SignalCleanup put_back;
        put_back.terminal_fd = fd_;
        put_back.terminal_settings = saved_;
        guard_.emplace(std::move(put_back));

        struct termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
        quiet.c_lflag |= ECHONL;  // Enter still moves to the next line
        if (tcsetattr(fd_, TCSANOW, &quiet) != 0) return errno;
        return 0;
    }

private:
    int fd_;
    struct termios saved_ {};
    std::optional<SignalGuard> guard_;
};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};


void wipe(std::string& s) {
    explicit_bzero(s.data(), s.size());
    s.clear();
}

}  // namespace

std::expected<std::string, SecretReadFailure> read_secret_from_terminal(std::string_view prompt) {
    auto failed = [](int err) { return std::unexpected(SecretReadFailure{false, os_error_text(err)}); };
    Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty.get() < 0) {
        int err = errno;
        bool no_terminal = err == ENXIO || err == ENODEV || err == ENOTTY;
        return std::unexpected(SecretReadFailure{no_terminal, os_error_text(err)});
    }
    if (auto written = write_all(tty.get(), prompt); !written) return failed(written.error().value());

    EchoOff echo_off(tty.get());
    if (int err = echo_off.engage(); err != 0) return failed(err);

    // The echoed Enter ends the prompt's line; without it (end of input, a
    // failed read) the line is ended here, so later output starts afresh.
    auto end_line = [&] { (void)write_all(tty.get(), "\n"); };
    std::string secret;
    char chunk[256];
    for (;;) {
        ssize_t n = ::read(tty.get(), chunk, sizeof chunk);
        if (n < 0) {
            int err = errno;
            explicit_bzero(chunk, sizeof chunk);
            wipe(secret);
            end_line();
            return failed(err);
        }
        if (n == 0) {
            end_line();
            if (secret.empty()) return std::unexpected(SecretReadFailure{false, "unexpected end of file"});
            break;
        }
        secret.append(chunk, static_cast<std::size_t>(n));
        explicit_bzero(chunk, sizeof chunk);
        if (auto nl = secret.find('\n'); nl != std::string::npos) {
            explicit_bzero(secret.data() + nl, secret.size() - nl);
            secret.resize(nl);
            break;
        }
    }
    if (!unicode::is_valid_utf8(secret)) {
        wipe(secret);
        return std::unexpected(SecretReadFailure{false, "stream did not contain valid UTF-8"});
    }
    return secret;
}

}  // namespace kestrune
