// `watch` against a scripted WebSocket server: the stream URL, the lines it
// prints, --count across reopens, the "unauthorized" reopen rule, error
// messages and the Close frame sent before every error exit.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "api.hpp"
#include "cli.hpp"
#include "commands/fake_ws_server.hpp"
#include "commands/watch.hpp"
#include "support/run_driver.hpp"

namespace kestrune::watch_test {
namespace {

using testing::RunResult;
using testing::TempHome;
using End = WsScript::End;
using Json = nlohmann::json;

constexpr const char* kTeamId = "11111111-2222-3333-4444-555555555555";
const std::string kSessionEnded = "error: the session ended: sign in again with kestrune login\n";

WsScript data(std::vector<WsFrame> frames, End end = End::AwaitClose) { return {0, std::move(frames), end}; }
WsScript refuse(int status) { return {status, {}, End::AwaitClose}; }
WsFrame unauthorized() { return WsFrame::text(R"({"error":"unauthorized","message":"token expired"})"); }

class Watch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    }

    RunResult watch(const FakeWsServer& server, std::vector<std::string> words, EnvMap extra = {}) {
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = server.url("/api/v1");
        env["KESTRUNE_TOKEN"] = "tok";
        for (const auto& [k, v] : extra) env[k] = v;
        words.insert(words.begin(), "watch");
        words.insert(words.end(), {"--output", "text"});
        return testing::run_kestrune(words, env);
    }

    TempHome home;
};

TEST_F(Watch, PrintsEachMessageAsOneLine) {
    std::string bad_utf8 = std::string("{\"a\":\"x") + "\xff\xfe" + "y\"}";
    FakeWsServer server({data({
                                  WsFrame::text(" {\"z\": 1,\n \"a\": [1, 2.50, \"s\"], \"m\": {\"b\":true, \"a\":null}}\n"),
                                  WsFrame::ping(),
                                  WsFrame::text("plain words"),
                                  WsFrame::text("[1, 2,]"),
                                  WsFrame::text("two\nlines"),
                                  WsFrame::text(R"({"error": 5, "b": 1})"),
                                  WsFrame::text(R"({"error": null})"),
                                  WsFrame::binary(bad_utf8),
                                  WsFrame::text("\"caf\\u00e9\""),
                              },
                              End::Close)});
    RunResult r = watch(server, {"evaluation-summary"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "{\"a\":[1,2.5,\"s\"],\"m\":{\"a\":null,\"b\":true},\"z\":1}\n"
              "plain words\n"
              "[1, 2,]\n"
              "two\nlines\n"
              "{\"b\":1,\"error\":5}\n"
              "{\"error\":null}\n"
              "{\"a\":\"x\xef\xbf\xbd\xef\xbf\xbdy\"}\n"
              "\"caf\xc3\xa9\"\n");
    auto seen = server.seen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v1/ws?stream=evaluation-summary");
    EXPECT_EQ(seen[0].authorization, "Bearer tok");
}

TEST_F(Watch, CountZeroOpensAndClosesAtOnce) {
    FakeWsServer server({data({})});
    RunResult r = watch(server, {"system-metrics", "--count", "0"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto seen = server.seen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].client_closed);
    EXPECT_EQ(seen[0].client_close_code, 0);  // no status code in the frame
}

TEST_F(Watch, CountStopsAfterThatManyLinesAndClosesTheStream) {
    FakeWsServer server({data({WsFrame::ping(), WsFrame::text("1"), WsFrame::ping(), WsFrame::text("2"),
                               WsFrame::text("3")})});
    RunResult r = watch(server, {"feature-growth", "--count", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "1\n2\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Watch, StreamEndsNormally) {
    for (End end : {End::Close, End::Drop}) {
        FakeWsServer server({data({WsFrame::text("a"), WsFrame::text("b"), WsFrame::text("c")}, end)});
        RunResult r = watch(server, {"recent-activities"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "a\nb\nc\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Watch, UnauthorizedReopensOnceWithAFreshSetUp) {
    // data, unauthorized | data, data: --count 2 counts across the reopen.
    FakeWsServer server({data({WsFrame::text("1"), unauthorized()}),
                         data({WsFrame::text("2"), WsFrame::text("3")})});
    RunResult r = watch(server, {"evaluation-rates", "--count", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "1\n2\n");
    EXPECT_EQ(r.err, "");
    auto seen = server.seen(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].client_closed);
    EXPECT_TRUE(seen[1].client_closed);
    EXPECT_EQ(seen[1].target, "/api/v1/ws?stream=evaluation-rates");
    EXPECT_EQ(seen[1].authorization, "Bearer tok");
}

TEST_F(Watch, UnauthorizedTwiceWithoutALineEndsTheSession) {
    FakeWsServer server({data({unauthorized()}), data({unauthorized()}), data({WsFrame::text("never")})});
    RunResult r = watch(server, {"evaluation-summary"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kSessionEnded);
    auto seen = server.seen(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].client_closed);  // closed before the error
}

TEST_F(Watch, ALinePrintedAllowsAnotherReopen) {
    FakeWsServer server({data({unauthorized()}), data({WsFrame::text("1"), unauthorized()}),
                         data({WsFrame::text("2")}, End::Close)});
    RunResult r = watch(server, {"evaluation-summary"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "1\n2\n");
    EXPECT_EQ(server.seen(3).size(), 3u);
}

TEST_F(Watch, RefusedHandshakes) {
    {
        // A 401 on the first open is a network failure like any refusal.
        FakeWsServer server({refuse(401)});
        RunResult r = watch(server, {"evaluation-summary"});
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_TRUE(r.err.starts_with("error: cannot open the stream: ")) << r.err;
        EXPECT_NE(r.err.find("401"), std::string::npos) << r.err;
    }
    {
        // On the reopen it means the session is over.
        FakeWsServer server({data({unauthorized()}), refuse(401)});
        RunResult r = watch(server, {"evaluation-summary"});
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_EQ(r.err, kSessionEnded);
    }
    {
        FakeWsServer server({data({unauthorized()}), refuse(503)});
        RunResult r = watch(server, {"evaluation-summary"});
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_TRUE(r.err.starts_with("error: cannot open the stream: ")) << r.err;
    }
}

TEST_F(Watch, ErrorMessagesEndTheCommandAfterClosing) {
    struct Case {
        std::string message;
        int exit_code;
        std::string err;
    } cases[] = {
        {R"({"error":"policy_denied","message":"admins only","x":[1]})", 4,
         "error: admins only (code policy_denied, HTTP 403)\n"},
        {R"({"error":"internal"})", 7, "error: internal (code internal, HTTP 500)\n"},
        {R"({"error":"invalid_input","message":7})", 1, "error: invalid_input (code invalid_input, HTTP 400)\n"},
        {R"({"error":"rate_limited","message":"slow down"})", 1,
         "error: the server ended the stream: slow down (rate_limited)\n"},
    };
    for (const Case& c : cases) {
        FakeWsServer server({data({WsFrame::text("first"), WsFrame::text(c.message)})});
        RunResult r = watch(server, {"approval-requests"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message;
        EXPECT_EQ(r.out, "first\n") << c.message;  // lines before the failure stay printed
        EXPECT_EQ(r.err, c.err) << c.message;
        auto seen = server.seen(1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].client_closed) << c.message;
    }
}

TEST_F(Watch, JsonFormatPrintsTheReceivedErrorObject) {
    FakeWsServer server({data({WsFrame::text(R"({"message":"admins only","error":"policy_denied"})")})});
    EnvMap env = home.env();
    env["KESTRUNE_URL"] = server.url("/api/v1");
    env["KESTRUNE_TOKEN"] = "tok";
    RunResult r = testing::run_kestrune({"watch", "evaluation-summary", "--json"}, env);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "{\n  \"error\": \"policy_denied\",\n  \"message\": \"admins only\"\n}\n");
}

TEST_F(Watch, QueryOrderTeamAndUserPairs) {
    FakeWsServer server({data({}, End::Close)});
    RunResult r = watch(server, {"evaluations-by-feature", "--query", "featureKey=check out", "--query", "stream=x",
                                 "--query", " teamId =y=z", "--team", kTeamId});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto seen = server.seen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, std::string("/api/v1/ws?stream=evaluations-by-feature&teamId=") + kTeamId +
                                  "&featureKey=check+out&stream=x&teamId=y%3Dz");
}

TEST_F(Watch, TeamNamesAreLookedUp) {
    std::string teams = Json::array({{{"id", kTeamId}, {"name", "Shop"}}}).dump();
    FakeWsServer server({data({}, End::Close)}, teams);
    RunResult found = watch(server, {"evaluation-summary", "--team", "shop"});
    EXPECT_EQ(found.exit_code, 0) << found.err;
    auto seen = server.seen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, std::string("/api/v1/ws?stream=evaluation-summary&teamId=") + kTeamId);

    RunResult missing = watch(server, {"evaluation-summary", "--team", "nope"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_TRUE(missing.err.starts_with("error: team 'nope' not found")) << missing.err;
    EXPECT_EQ(server.upgrades(), 1u);
}

TEST_F(Watch, LocalFailuresComeBeforeAnyConnection) {
    FakeWsServer server({data({WsFrame::text("never")})});
    struct Case {
        std::vector<std::string> words;
        EnvMap env;
        int exit_code;
        std::string err;
    } cases[] = {
        {{"evaluation-summary", "--query", "noequals"}, {}, 2, "error: --query noequals: expected KEY=VALUE\n"},
        {{"evaluation-summary", "--query", " =v"}, {}, 2, "error: --query  =v: expected KEY=VALUE\n"},
        {{"evaluation-summary"}, {{"KESTRUNE_TOKEN", "to\x01ken"}}, 2, "error: the token is not a valid header value\n"},
        {{"evaluation-summary"}, {{"KESTRUNE_URL", "foo://user:secret@host/api"}}, 2,
         "error: cannot stream from foo://host/api/ws\n"},
        {{"evaluation-summary"}, {{"KESTRUNE_TOKEN", ""}}, 3, ""},
    };
    for (const Case& c : cases) {
        RunResult r = watch(server, c.words, c.env);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(server.upgrades(), 0u);
}

TEST_F(Watch, TransportFailures) {
    {
        FakeWsServer server({data({WsFrame::text("ok"), WsFrame::raw(std::string("\xf1\x00", 2))})});
        RunResult r = watch(server, {"evaluation-summary"});
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_EQ(r.out, "ok\n");
        EXPECT_TRUE(r.err.starts_with("error: stream failed: ")) << r.err;
    }
    {
        // Nothing listens there any more.
        int port;
        {
            FakeWsServer gone({});
            port = gone.port();
        }
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = "http://user:pw@127.0.0.1:" + std::to_string(port) + "/api/v1";
        env["KESTRUNE_TOKEN"] = "tok";
        RunResult r = testing::run_kestrune({"watch", "evaluation-summary", "--output", "text"}, env);
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_TRUE(r.err.starts_with("error: cannot open the stream: ")) << r.err;
        EXPECT_EQ(r.err.find("pw"), std::string::npos) << r.err;
    }
    {
        // https becomes wss: a plain server fails the TLS handshake.
        FakeWsServer server({data({WsFrame::text("never")})});
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = "https://127.0.0.1:" + std::to_string(server.port()) + "/api/v1";
        env["KESTRUNE_TOKEN"] = "tok";
        RunResult r = testing::run_kestrune({"watch", "evaluation-summary", "--output", "text"}, env);
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_TRUE(r.err.starts_with("error: cannot open the stream: ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Watch, LocalFailuresToOpenAreNoNetworkErrors) {
    using test_hooks::ThreadStartFault;
    const std::string out_of_memory = "error: Cannot allocate memory (os error 12)\n";
    auto raise = [](int reason) {
        return [reason] {
            // The error texts, as SSL_CTX_new would have loaded them.
            OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
            if (reason != 0) ERR_raise(ERR_LIB_SSL, reason);
            return true;
        };
    };
    struct Case {
        const char* name;
        std::function<bool()> tls_fault;
        ThreadStartFault thread_fault;
        std::string err;
    } cases[] = {
        {"TLS allocation failure", raise(ERR_R_MALLOC_FAILURE), ThreadStartFault::None, out_of_memory},
        {"TLS failure with no error recorded", raise(0), ThreadStartFault::None, out_of_memory},
        {"another TLS failure", raise(SSL_R_LIBRARY_HAS_NO_CIPHERS), ThreadStartFault::None,
         "error: cannot create the TLS context: library has no ciphers\n"},
        {"no memory for a thread", nullptr, ThreadStartFault::OutOfMemory, out_of_memory},
        {"no thread", nullptr, ThreadStartFault::OutOfThreads,
         "error: cannot start a thread: Resource temporarily unavailable (os error 11)\n"},
    };
    FakeWsServer server({data({WsFrame::text("never")})});
    for (const Case& c : cases) {
        test_hooks::set_tls_context_fault(c.tls_fault);
        test_hooks::set_thread_start_fault(c.thread_fault);
        // The TLS context is made for wss only.
        std::string scheme = c.tls_fault ? "https" : "http";
        RunResult r = watch(server, {"evaluation-summary"},
                            {{"KESTRUNE_URL", scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/api/v1"}});
        test_hooks::set_tls_context_fault(nullptr);
        test_hooks::set_thread_start_fault(ThreadStartFault::None);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
    EXPECT_EQ(server.upgrades(), 0u);
}

TEST(WatchUrl, SchemePortPathAndQuery) {
    struct Case {
        std::string base;
        std::optional<std::string> team;
        std::string url;
    } cases[] = {
        {"https://h.example:8443/api/v1", std::nullopt, "wss://h.example:8443/api/v1/ws?stream=system-metrics"},
        {"http://h.example/api/v1/", kTeamId,
         std::string("ws://h.example/api/v1/ws?stream=system-metrics&teamId=") + kTeamId},
        {"https://h.example/api/v1?region=eu", std::nullopt,
         "wss://h.example/api/v1/ws?region=eu&stream=system-metrics"},
        {"http://h.example:80", std::nullopt, "ws://h.example/ws?stream=system-metrics"},
        {"wss://h.example:80/x", std::nullopt, "ws://h.example/x/ws?stream=system-metrics"},
        {"https://h.example:443/x", std::nullopt, "wss://h.example/x/ws?stream=system-metrics"},
    };
    for (const Case& c : cases) {
        auto client = ApiClient::create(c.base, std::nullopt, std::chrono::seconds(5));
        ASSERT_TRUE(client) << c.base;
        auto url = live_stream_url(*client, WatchStream::SystemMetrics, c.team, {{"a b", "c&d"}});
        ASSERT_TRUE(url) << c.base;
        EXPECT_EQ(url->href(), c.url + "&a+b=c%26d") << c.base;
    }
    auto odd = ApiClient::create("foo://u:p@host/api", std::nullopt, std::chrono::seconds(5));
    ASSERT_TRUE(odd);
    auto refused = live_stream_url(*odd, WatchStream::SystemMetrics, std::nullopt, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "cannot stream from foo://host/api/ws");
}

TEST(WebSocketClient, HandshakeHasATimeLimit) {
    // A listener that accepts and never answers.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    auto url = parse_url("ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ws");
    ASSERT_TRUE(url);

    auto started = std::chrono::steady_clock::now();
    auto opened = WebSocketConnection::open(*url, std::nullopt, {std::chrono::milliseconds(200), std::chrono::seconds(5)});
    auto took = std::chrono::steady_clock::now() - started;
    ::close(fd);
    ASSERT_FALSE(opened);
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_FALSE(opened.error().http_status);
}

}  // namespace
}  // namespace kestrune::watch_test
