// The signal guard in the test process itself, with a handler of the test's
// own in place before it, so that a signal can be watched without ending
// the process. Ending a process by a signal is shown end to end (the
// export and the secret prompt).
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/signal_guard.hpp"
#include "temp_tree.hpp"

namespace kestrune {
namespace {

volatile sig_atomic_t g_hangups = 0;
extern "C" void count_hangup(int) { g_hangups = g_hangups + 1; }

using Handler = void (*)(int);

Handler handler_of(int sig) {
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    return current.sa_handler;
}

// Gives SIGHUP to count_hangup and has SIGQUIT ignored for one test, and puts
// back what the test process had.
class EarlierDispositions {
public:
    EarlierDispositions() {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = count_hangup;
        sigaction(SIGHUP, &action, &saved_hup_);
        action.sa_handler = SIG_IGN;
        sigaction(SIGQUIT, &action, &saved_quit_);
        g_hangups = 0;
    }
    ~EarlierDispositions() {
        sigaction(SIGHUP, &saved_hup_, nullptr);
        sigaction(SIGQUIT, &saved_quit_, nullptr);
    }

private:
    struct sigaction saved_hup_ {}, saved_quit_ {};
};

TEST(SignalGuard, TakesOverOnlyWhileItLivesAndLeavesAnIgnoredSignalIgnored) {
    EarlierDispositions earlier;
    {
        SignalGuard guard(SignalCleanup{});
        EXPECT_NE(handler_of(SIGHUP), count_hangup);
        EXPECT_EQ(handler_of(SIGQUIT), SIG_IGN);
    }
    EXPECT_EQ(handler_of(SIGHUP), count_hangup);
    EXPECT_EQ(handler_of(SIGQUIT), SIG_IGN);
}

TEST(SignalGuard, ASignalUndoesEveryLiveGuardThenReachesTheEarlierHandler) {
    testing::TempTree tree;
    tree.file("outer.partial", "x");
    tree.file("inner.partial", "y");
    EarlierDispositions earlier;
    {
        SignalCleanup outer_files;
        outer_files.remove_path = tree.path("outer.partial");
        SignalGuard outer(std::move(outer_files));
        SignalCleanup inner_files;
        inner_files.remove_path = tree.path("inner.partial");
        SignalGuard inner(std::move(inner_files));

        ASSERT_EQ(raise(SIGHUP), 0);
        EXPECT_EQ(g_hangups, 1);
        EXPECT_NE(access(tree.path("outer.partial").c_str(), F_OK), 0);
        EXPECT_NE(access(tree.path("inner.partial").c_str(), F_OK), 0);
    }
    EXPECT_EQ(handler_of(SIGHUP), count_hangup);
}

}  // namespace
}  // namespace kestrune
