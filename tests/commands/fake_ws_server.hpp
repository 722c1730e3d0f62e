// A scripted WebSocket server on 127.0.0.1 for the live-stream tests. Each
// upgrade gets the next script in turn (the last one repeats); plain HTTP
// requests (the team lookup of the command set-up) get a fixed JSON answer.
// It records every upgrade request and whether the client sent a Close frame.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::watch_test {

struct WsFrame {
    enum class Kind { Text, Binary, Ping, Raw };  // Raw: bytes written straight to the socket
    Kind kind = Kind::Text;
    std::string data;

    static WsFrame text(std::string d) { return {Kind::Text, std::move(d)}; }
    static WsFrame binary(std::string d) { return {Kind::Binary, std::move(d)}; }
    static WsFrame ping() { return {Kind::Ping, {}}; }
    static WsFrame raw(std::string d) { return {Kind::Raw, std::move(d)}; }
};

struct WsScript {
    enum class End {
        AwaitClose,  // read until the client closes (or leaves)
        Close,       // send a Close frame
        Drop,        // close the TCP connection without a Close frame
        Hold,        // answer nothing more and keep the TCP connection open until the client leaves
    };
    int refuse_status = 0;  // answer the upgrade with this HTTP status instead
    std::vector<WsFrame> frames;
    End end = End::AwaitClose;
};

struct WsSeen {
    std::string target;
    std::optional<std::string> authorization;
    bool client_closed = false;          // a Close frame arrived from the client
    std::uint16_t client_close_code = 0;  // 0: the frame had no status code
};

class FakeWsServer {
public:
    explicit FakeWsServer(std::vector<WsScript> scripts, std::string http_json = "[]");
    ~FakeWsServer();
    FakeWsServer(const FakeWsServer&) = delete;
    FakeWsServer& operator=(const FakeWsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;

    // Waits (a few seconds at most) until `count` upgrades have been fully
    // served, then returns every record so far.
    std::vector<WsSeen> seen(std::size_t count);
    std::size_t upgrades() const;

    struct Impl;

private:
    Impl* impl_;
    int port_ = 0;
};

}  // namespace kestrune::watch_test
