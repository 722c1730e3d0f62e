// A server's Close, or a broken protocol, ends `watch` at once even when the
// server keeps the TCP connection open.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/fake_ws_server.hpp"
#include "support/run_driver.hpp"

namespace kestrune::watch_test {
namespace {

using End = WsScript::End;

TEST(WatchEnd, CloseOrProtocolErrorWithoutWaitingForThePeer) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
    struct Case {
        const char* name;
        std::vector<WsFrame> frames;
        int exit_code;
        std::string out;
        std::string err_part;
    };
    const Case cases[] = {
        {"close with a code", {WsFrame::text("{\"a\":1}"), WsFrame::raw(std::string("\x88\x02\x03\xe8", 4))}, 0,
         "{\"a\":1}\n", ""},
        {"close without a code", {WsFrame::raw(std::string("\x88\x00", 2))}, 0, "", ""},
        {"unknown opcode", {WsFrame::text("{\"a\":1}"), WsFrame::raw(std::string("\x83\x00", 2))}, 7, "{\"a\":1}\n",
         "stream failed: The WebSocket frame contained an illegal opcode"},
        {"masked frame from a server", {WsFrame::raw(std::string("\x81\x81\x00\x00\x00\x00x", 7))}, 7, "",
         "stream failed: The WebSocket frame was masked"},
    };
    for (const Case& c : cases) {
        FakeWsServer server({WsScript{0, c.frames, End::Hold}});
        testing::TempHome home;
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = server.url("/api/v1");
        env["KESTRUNE_TOKEN"] = "tok";
        env["NO_PROXY"] = "127.0.0.1,localhost";
        auto start = std::chrono::steady_clock::now();
        auto r = testing::run_kestrune({"watch", "evaluation-summary", "--output", "text"}, env);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << c.name << ": " << r.err;
        EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::watch_test
