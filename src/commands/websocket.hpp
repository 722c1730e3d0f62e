// The WebSocket client of the live stream (RFC 6455, ws and wss only). Its
// io_context runs on the calling thread inside each call, so a caller sees
// plain blocking calls. TLS verifies the peer and its host name against the
// system's certificate store.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/url.hpp"

namespace kestrune {

struct WebSocketLimits {
    // Name lookup, TCP connect, TLS and the upgrade together.
    std::chrono::milliseconds handshake{30000};
    // Silence after which the client pings; a peer that stays silent for the
    // whole limit after that is dead. Quiet but live streams are not cut.
    std::chrono::milliseconds idle{120000};
};

struct WebSocketOpenFailure {
    std::string description;
    std::optional<unsigned> http_status;  // the answer's status when the upgrade was refused
};

struct WebSocketMessage {
    enum class Kind {
        Data,   // a text or binary message
        Close,  // the server's Close frame
        End,    // the connection ended
    };
    Kind kind = Kind::End;
    std::string payload;  // Data: the bytes as received
    bool binary = false;
};

class WebSocketConnection {
public:
    // Why the client cannot build an opening request for this URL (it needs
    // a ws or wss URL with a host), or nothing when it can.
    static std::optional<std::string> request_problem(const Url& url);

    // Connects and performs the opening handshake; `authorization` is sent
    // as the "authorization" header when given.
    static std::expected<WebSocketConnection, WebSocketOpenFailure> open(const Url& url,
                                                                         const std::optional<std::string>& authorization,
                                                                         const WebSocketLimits& limits);

    WebSocketConnection(WebSocketConnection&&) noexcept;
    WebSocketConnection& operator=(WebSocketConnection&&) noexcept;
    ~WebSocketConnection();

    // The next message, skipping pings and pongs (answered by the client);
    // a failure is the client's description of it.
    std::expected<WebSocketMessage, std::string> read();

    // Sends a Close frame without a status code and flushes it; the reply is
    // not awaited and a failure is ignored.
    void close();

    struct State;

private:
    explicit WebSocketConnection(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestrune
