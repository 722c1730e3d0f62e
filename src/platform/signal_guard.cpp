#include "platform/signal_guard.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace kestrune {

namespace {

// The innermost live guard; the handler walks outwards from it.
std::atomic<const SignalGuard*> g_innermost{nullptr};
static_assert(std::atomic<const SignalGuard*>::is_always_lock_free, "read from a signal handler");

}  // namespace

SignalGuard::SignalGuard(SignalCleanup cleanup) : cleanup_(std::move(cleanup)), outer_(g_innermost.load()) {
    g_innermost.store(this);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : signals) sigaddset(&action.sa_mask, sig);
    action.sa_flags = 0;  // no SA_RESTART: a read the signal interrupts ends, should the process go on
    for (int i = 0; i < signal_count; ++i) {
        sigaction(signals[i], nullptr, &previous_[i]);
        if (previous_[i].sa_handler != SIG_IGN) sigaction(signals[i], &action, nullptr);
    }
}

SignalGuard::~SignalGuard() {
    for (int i = 0; i < signal_count; ++i) sigaction(signals[i], &previous_[i], nullptr);
    g_innermost.store(outer_);
}

void SignalGuard::undo() const {
    if (!cleanup_.remove_path.empty()) ::unlink(cleanup_.remove_path.c_str());
    if (cleanup_.terminal_fd >= 0) ::tcsetattr(cleanup_.terminal_fd, TCSANOW, &cleanup_.terminal_settings);
}

void SignalGuard::undo_all() noexcept {
    for (const SignalGuard* guard = g_innermost.load(); guard; guard = guard->outer_) guard->undo();
}

void SignalGuard::on_signal(int sig) {
    int saved_errno = errno;
    undo_all();
    const SignalGuard* outermost = g_innermost.load();
    while (outermost && outermost->outer_) outermost = outermost->outer_;
    // What the process had before any guard; the signal is blocked until this
    // handler returns and is then delivered to it.
    struct sigaction before {};
    before.sa_handler = SIG_DFL;
    if (outermost) {
        for (int i = 0; i < signal_count; ++i)
            if (signals[i] == sig) before = outermost->previous_[i];
    }
    sigaction(sig, &before, nullptr);
    raise(sig);
    errno = saved_errno;
}

}  // namespace kestrune
