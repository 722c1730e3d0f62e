// A scoped guard for the signals that end a process from outside: SIGINT,
// SIGTERM, SIGHUP and SIGQUIT. While a guard lives, such a signal first
// undoes what the guard was given (removes a half-written file, puts a
// terminal's settings back), then takes its usual course: the disposition the
// process had before the guard comes back and the signal is raised again, so
// a default one ends the process with that signal's status (128+N in a
// shell). A signal the process ignores (nohup) stays ignored.
//
// The handler does only async-signal-safe work on what was prepared before
// the guard was installed. Guards may nest: a signal undoes the work of every
// live guard, innermost first. Create and destroy guards on one thread.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string>

namespace kestrune {

// What a signal undoes before the process ends.
struct SignalCleanup {
    std::string remove_path;  // a file to remove; none when empty
    int terminal_fd = -1;     // a terminal to set back to `terminal_settings`; none when negative
    struct termios terminal_settings {};
};

class SignalGuard {
public:
    // Installs the handler, for the life of the guard.
    explicit SignalGuard(SignalCleanup cleanup);
    // Puts back the dispositions the guard found.
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    static constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    // Undoes the work of every live guard, innermost first: what a signal
    // does before the process ends, for any other sudden end. Async-signal-safe.
    static void undo_all() noexcept;

private:
    static constexpr int signal_count = sizeof signals / sizeof signals[0];
    static void on_signal(int sig);
    void undo() const;

    const SignalCleanup cleanup_;
    const SignalGuard* outer_;  // the guard that was innermost before this one
    struct sigaction previous_[signal_count];
};

}  // namespace kestrune
