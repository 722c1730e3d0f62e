// `watch`: follows one live stream of the backend over a WebSocket and
// prints each message as one line, flushed at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "platform/url.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The backend's live streams, in the order their names are listed.
enum class WatchStream {
    EvaluationSummary,
    EvaluationRates,
    EvaluationsByFeature,
    EvaluationDashboard,
    SystemMetrics,
    RecentActivities,
    FeatureGrowth,
    ApprovalRequests,
};

// The name typed on the command line and sent as the `stream` query value.
std::string_view watch_stream_name(WatchStream stream);
// The stream of exactly that name (case matters), if any.
std::optional<WatchStream> watch_stream_from_name(std::string_view name);

struct WatchArgs {
    WatchStream stream = WatchStream::EvaluationSummary;
    std::optional<std::uint64_t> count;
    std::vector<std::string> query;  // as typed, checked by the body

    static constexpr std::string_view word = "watch";
    static constexpr std::string_view about = "Follow a live stream of the configured team (one JSON document per line; without a team: every team, "
        "admins only)";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<WatchArgs> read(const argparse::Matches& matches);
};

// Reopens once after an "unauthorized" message with a fresh set-up, again
// only after a line has been printed since. Ends when --count lines are
// printed or the server ends the stream.
Result<CommandOutcome> run(CommandContext& context, WatchArgs args);

// The backend's stream URL for one open: the API base with "ws" appended,
// https turned into wss and every other scheme into ws, and the query
// `stream`, `teamId` (when there is a team), then the user's pairs.
Result<Url> live_stream_url(const ApiClient& client, WatchStream stream, const std::optional<std::string>& team_id,
                            const QueryPairs& user_pairs);

// One message of the stream as `watch` takes it: a line to print (the JSON
// value compact, or the text as it came when it is no JSON; binary messages
// read as lossy UTF-8), or the error object the server ends the stream with.
struct StreamLine {
    std::string text;
};
struct StreamError {
    std::string code;  // the object's "error"; "unauthorized" asks for a reopen
    Json body;
};
std::variant<StreamLine, StreamError> read_stream_message(std::string payload, bool binary);

// The error a stream ends with: invalid_input, policy_denied and internal are
// API errors of status 400, 403 and 500, any other code an Other error.
CliError stream_error(const std::string& code, const Json& body);

// The WebSocket client of the live stream (RFC 6455, ws and wss only), in
// watch_asio.cpp. Its io_context runs on the calling thread inside each
// call, so a caller sees plain blocking calls. TLS verifies the peer and its
// host name against the system's certificate store.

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
    // A failure of this machine (a thread that cannot start, a TLS context
    // that cannot be made), not of the network or the peer.
    bool local = false;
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

namespace test_hooks {
// Called in place of making the TLS context of a wss open: true makes that
// fail with what the call left on OpenSSL's error queue.
void set_tls_context_fault(std::function<bool()> fault);
// Makes the name lookup's thread fail to start with EAGAIN, memory then
// found short or not; None ends that.
enum class ThreadStartFault { None, OutOfThreads, OutOfMemory };
void set_thread_start_fault(ThreadStartFault fault);
}  // namespace test_hooks

}  // namespace kestrune
