// A scripted HTTP/1.1 backend on 127.0.0.1 for tests.
//
//   FakeBackend backend;                                   // ephemeral port
//   backend.on("GET", "/api/v1/teams", Reply::json(200, {{"items", Json::array()}}));
//   auto client = ApiClient::create(backend.url("/api/v1"), "tok", 5s);
//   ...
//   auto seen = backend.requests();                        // in arrival order
//   EXPECT_EQ(seen[0].target, "/api/v1/teams?limit=200&offset=0");
//   EXPECT_EQ(backend.connection_count(), 1u);
//
// Replies are matched by method and path (the request target up to "?"); the
// last registration for a pair wins. A request nobody scripted gets a 404
// with {"code": "not_found", "message": "no reply scripted for METHOD PATH"}.
// A reply can wait before its head, send its body in slow pieces, stall after
// some body bytes (the connection then stays open and silent until the client
// leaves or the backend stops), or close the connection without any answer.
//
// Raw sockets rather than an HTTP library: tests need the request target and
// body bytes exactly as sent (no decoding, no inflating), a count of TCP
// connections, and answers that break the protocol on purpose.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::testing {

using Json = nlohmann::json;

struct RecordedRequest {
    std::string method;
    std::string target;  // exactly as on the request line, e.g. "/api/v1/teams?limit=200&offset=0"
    std::string path;    // target before "?"
    std::string query;   // target after "?", raw ("" when none)
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;    // raw bytes (chunked framing removed)
    std::size_t connection = 0;  // 1-based number of the TCP connection it came on

    // The first header of that name (case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    bool has_header(std::string_view name) const { return header(name).has_value(); }
    Json json() const;  // the body parsed; throws on bad JSON
};

struct Reply {
    int status = 200;
    std::string reason;  // status-line phrase; a usual one when empty
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::chrono::milliseconds delay{0};             // wait before sending the head
    std::size_t piece_size = 0;                     // body in pieces of this size (0: one write)
    std::chrono::milliseconds piece_delay{0};       // pause before each piece after the first
    std::optional<std::size_t> stall_after;         // send only this many body bytes, then go silent
    bool close_without_answer = false;              // read the request, close, answer nothing
    bool close_after = false;                       // close the connection after this answer
    bool no_content_length = false;                 // body ends when the connection closes

    static Reply json(int status, const Json& body);
    static Reply text(int status, std::string body, std::string content_type = "text/plain");
    static Reply empty(int status);
    Reply& with_header(std::string name, std::string value);
};

using ReplyHandler = std::function<Reply(const RecordedRequest&)>;

class FakeBackend {
public:
    FakeBackend();   // listens at once
    ~FakeBackend();  // stops, closing every connection
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = "") const;

    // The same reply every time.
    void on(std::string method, std::string path, Reply reply);
    // One reply per request in turn; the last one repeats.
    void on(std::string method, std::string path, std::vector<Reply> replies);
    // A reply computed from the request.
    void on(std::string method, std::string path, ReplyHandler handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    std::size_t connection_count() const { return connections_.load(); }

private:
    struct Route {
        std::string method;
        std::string path;
        ReplyHandler handler;
    };
    void accept_loop();
    void serve(int fd, std::size_t connection);
    Reply reply_for(const RecordedRequest& request);
    bool wait_readable(int fd, int timeout_ms) const;  // false on stop
    bool pause(std::chrono::milliseconds d) const;     // false on stop

    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    std::vector<Route> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> open_fds_;
    std::thread acceptor_;
};

}  // namespace kestrune::testing
