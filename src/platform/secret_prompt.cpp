#include "platform/secret_prompt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs.hpp"
#include "platform/os_error.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kSignalCount = sizeof kRestoringSignals / sizeof kRestoringSignals[0];

// What a signal handler needs to put the terminal back; set before the
// handlers are installed, cleared after they are removed.
volatile sig_atomic_t g_tty_fd = -1;
struct termios g_saved_settings;
struct sigaction g_previous_actions[kSignalCount];

extern "C" void restore_terminal_and_reraise(int sig) {
    int saved_errno = errno;
    if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &g_saved_settings);
    for (int i = 0; i < kSignalCount; ++i)
        if (kRestoringSignals[i] == sig) sigaction(sig, &g_previous_actions[i], nullptr);
    // Delivered once this handler returns, with the previous disposition.
    raise(sig);
    errno = saved_errno;
}

// Echo off for the lifetime of the object; the old settings come back on
// every path out, and from the signal handler when a signal ends the wait.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd) {}
    ~EchoOff() { restore(); }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

    // 0, or the errno of the failed step.
    int engage() {
        if (tcgetattr(fd_, &g_saved_settings) != 0) return errno;
        g_tty_fd = fd_;
        struct sigaction action {};
        action.sa_handler = restore_terminal_and_reraise;
        sigemptyset(&action.sa_mask);
        for (int sig : kRestoringSignals) sigaddset(&action.sa_mask, sig);
        action.sa_flags = 0;  // no SA_RESTART: an interrupted read ends the prompt
        for (int i = 0; i < kSignalCount; ++i) {
            sigaction(kRestoringSignals[i], nullptr, &g_previous_actions[i]);
            // A signal the process ignores (nohup) stays ignored and cannot end the prompt.
            if (g_previous_actions[i].sa_handler != SIG_IGN) sigaction(kRestoringSignals[i], &action, nullptr);
        }
        handlers_installed_ = true;

        struct termios quiet = g_saved_settings;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
        quiet.c_lflag |= ECHONL;  // Enter still moves to the next line
        if (tcsetattr(fd_, TCSANOW, &quiet) != 0) return errno;
        return 0;
    }

private:
    void restore() {
        if (!handlers_installed_) return;
        tcsetattr(fd_, TCSANOW, &g_saved_settings);
        for (int i = 0; i < kSignalCount; ++i) sigaction(kRestoringSignals[i], &g_previous_actions[i], nullptr);
        g_tty_fd = -1;
        handlers_installed_ = false;
    }

    int fd_;
    bool handlers_installed_ = false;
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
