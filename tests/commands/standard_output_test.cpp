// Standard output that fails, at its first write or after some bytes, under
// every kind of output: help, a completion script, a rendered result and the
// two streams. A failure is one error and exit 1, a closed pipe a quiet end
// with the run's own code, and a stream stops at the first failed write
// (the live stream without a Close frame).
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fake_ws_server.hpp"
#include "commands/fixture.hpp"
#include "platform/output_buffer.hpp"
#include "platform/stdin_reader.hpp"
#include "support/fake_terminal.hpp"

namespace kestrune::command_test {
namespace {

// Takes `room` bytes, then fails every write with `error`. Its buffer is
// smaller than any piece a stream passes on, so each piece meets the failure.
class FailingOutput : public FdOutputBuffer {
public:
    FailingOutput(int error, std::size_t room) : FdOutputBuffer(-1, false, 4), error_(error), room_(room) {}
    std::string written;

protected:
    ssize_t write_some(const char* data, std::size_t size) override {
        if (written.size() >= room_) {
            errno = error_;
            return -1;
        }
        std::size_t n = std::min(size, room_ - written.size());
        written.append(data, n);
        return static_cast<ssize_t>(n);
    }

private:
    int error_;
    std::size_t room_;
};

struct Outcome {
    int exit_code;
    std::string err;
    std::string written;
};

Outcome run_into(FailingOutput& buffer, const std::vector<std::string>& args, const EnvMap& env) {
    std::vector<std::string> argv{"kestrune"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostream out(&buffer);
    std::ostringstream err;
    testing::FakeTerminal terminal;
    auto previous = set_stdin_reader(StdinReader::from_text(""));
    int code = kestrune::run(argv, env, out, err, terminal, false);
    set_stdin_reader(previous);
    return {code, err.str(), buffer.written};
}

std::string os_error(int error) { return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"; }

class StandardOutput : public CommandTest {};

TEST_F(StandardOutput, AFailedWriteIsAnErrorAndAClosedPipeEndsQuietly) {
    const std::string team = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    backend.on("GET", "/api/v1/teams/" + team + "/features",
               Reply::json(200, {{"items", Json::array({{{"id", "a1"}, {"key", "one"}}, {{"id", "a2"}, {"key", "two"}}})},
                                 {"meta", {{"limit", 2}, {"offset", 0}, {"total", 2}}}}));
    // The export goes silent after its first piece: only a download that
    // stops at the failed write ends before the time limit.
    Reply stalled = Reply::text(200, "first,row\nsecond,row\n");
    stalled.stall_after = 10;
    backend.on("GET", "/api/v1/audit/export", stalled);
    // Lines, then an error that only a stream still reading would see.
    watch_test::FakeWsServer stream({{0,
                                      {watch_test::WsFrame::text("1"), watch_test::WsFrame::text("2"),
                                       watch_test::WsFrame::text(R"({"error":"internal","message":"read on"})")},
                                      watch_test::WsScript::End::AwaitClose}});

    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool json_errors;  // the run's format is JSON (not a terminal, or --output json)
        std::string url;
    };
    const std::vector<Case> cases{
        {"help", {"--help"}, false, backend.url("/api/v1")},
        {"completion script", {"completions", "bash"}, true, backend.url("/api/v1")},
        {"rendered result", {"flags", "list", "--output", "json"}, true, backend.url("/api/v1")},
        {"export", {"--output", "text", "audit-log", "export", "--from", "a", "--to", "b", "--timeout", "5"}, false,
         backend.url("/api/v1")},
        {"live stream", {"watch", "evaluation-summary", "--output", "text"}, false, stream.url("/api/v1")},
    };
    std::size_t streamed = 0;  // runs of the live stream so far
    for (const Case& c : cases) {
        const bool live = c.url == stream.url("/api/v1");
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = c.url;
        env["KESTRUNE_TOKEN"] = "tok";
        env["KESTRUNE_TEAM"] = team;
        for (int error : {ENOSPC, EFBIG, EIO, EPIPE}) {
            for (std::size_t room : {0u, 3u}) {
                SCOPED_TRACE(std::string(c.what) + ", " + strerrorname_np(error) + " after " + std::to_string(room));
                FailingOutput buffer(error, room);
                Outcome r = run_into(buffer, c.args, env);
                EXPECT_EQ(r.written.size(), room);
                // A stream cut short by its own output sends no Close frame.
                if (live) {
                    EXPECT_FALSE(stream.seen(++streamed).back().client_closed);
                }
                if (error == EPIPE) {
                    EXPECT_EQ(r.exit_code, 0);
                    EXPECT_EQ(r.err, "");
                    continue;
                }
                std::string message = "cannot write to standard output: " + os_error(error);
                EXPECT_EQ(r.exit_code, 1);
                EXPECT_EQ(r.err, c.json_errors ? "{\n  \"error\": \"error\",\n  \"message\": \"" + message + "\"\n}\n"
                                               : "error: " + message + "\n");
            }
        }
    }
}

}  // namespace
}  // namespace kestrune::command_test
