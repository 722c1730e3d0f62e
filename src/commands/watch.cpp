#include "commands/watch.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "commands/inputs.hpp"
#include "context.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// One table for the parser's value list, the name lookup and the stream URL.
constexpr std::array<std::string_view, 8> kStreamNames = {
    "evaluation-summary", "evaluation-rates", "evaluations-by-feature", "evaluation-dashboard",
    "system-metrics",     "recent-activities", "feature-growth",        "approval-requests",
};

}  // namespace

std::string_view watch_stream_name(WatchStream stream) { return kStreamNames[static_cast<std::size_t>(stream)]; }

std::optional<WatchStream> watch_stream_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kStreamNames.size(); ++i)
        if (kStreamNames[i] == name) return static_cast<WatchStream>(i);
    return std::nullopt;
}

void WatchArgs::grammar(argparse::Command& watch) {
    std::vector<argparse::PossibleValue> streams;
    for (std::string_view name : kStreamNames) streams.push_back({std::string(name), {}, false});
    watch.arg(argparse::positional("stream", "STREAM").require().values(std::move(streams)));
    watch.arg(argparse::option("count", "count", "COUNT", "Stop after this many messages, counted across reopens")
                  .unsigned_range(UINT64_MAX));
    watch.arg(argparse::option("query", "query", "KEY=VALUE",
                               "Query parameter such as featureKey=checkout; repeat for several. The team is added as "
                               "teamId when one is configured. Without a team only a system admin can open a stream "
                               "(of every team); any other user gets policy_denied (exit 4)")
                  .repeat());
}

argparse::ParseResult<WatchArgs> WatchArgs::read(const argparse::Matches& watch) {
    auto name = watch.get_one("stream");
    std::optional<WatchStream> stream = name ? watch_stream_from_name(*name) : std::nullopt;
    if (!stream) return std::unexpected(argparse::missing_argument_error("stream"));
    WatchArgs args;
    args.stream = *stream;
    args.count = watch.get_unsigned("count");
    args.query = watch.get_many("query");
    return args;
}

namespace {

constexpr std::string_view kSessionEnded = "the session ended: sign in again with kestrune login";

// Connecting and the upgrade get a limit; an open stream is only given up
// when the peer stops answering pings, so quiet streams stay open.
const WebSocketLimits kStreamLimits{};

// A header value may hold tab and visible bytes, never other control bytes:
// a line break would let a token add headers of its own.
bool is_header_value(std::string_view text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

std::uint16_t default_port(std::string_view scheme) { return scheme == "wss" ? 443 : 80; }

// Each line goes out as it comes; false once standard output has failed.
bool write_line(std::ostream& out, const std::string& line) {
    out << line << '\n';
    out.flush();
    return static_cast<bool>(out);
}

// One open: a fresh set-up, the URL with the team resolved again, the
// handshake. `reopening` tells a 401 on a reopen from one on the first open.
Result<WebSocketConnection> open_stream(const CommandContext& context, WatchStream stream,
                                        const QueryPairs& user_pairs, bool reopening) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = optional_team_id(*connection);
    if (!team) return fail(team.error());
    auto url = live_stream_url(connection->client, stream, *team, user_pairs);
    if (!url) return fail(url.error());
    if (auto problem = WebSocketConnection::request_problem(*url))
        return fail(CliError::usage(fmt::format("cannot stream from {}: {}", url->href_without_credentials(), *problem)));

    std::optional<std::string> authorization;
    if (const auto& token = connection->client.token()) {
        if (!is_header_value(*token)) return fail(CliError::usage("the token is not a valid header value"));
        authorization = "Bearer " + *token;
    }
    auto socket = WebSocketConnection::open(*url, authorization, kStreamLimits);
    if (!socket) {
        if (socket.error().local) return fail(CliError::other(socket.error().description));
        if (reopening && socket.error().http_status == 401u) return fail(CliError::auth(std::string(kSessionEnded)));
        return fail(CliError::network(fmt::format("cannot open the stream: {}", socket.error().description)));
    }
    return std::move(*socket);
}

CommandOutcome stream_ended() { return CommandOutcome{RenderKind::text(), {}, Json(""), 0}; }

}  // namespace

CliError stream_error(const std::string& code, const Json& body) {
    std::string message = code;
    if (auto found = body.find("message"); found != body.end() && found->is_string()) message = found->get<std::string>();
    std::uint16_t status = 0;
    if (code == "internal") status = 500;
    else if (code == "policy_denied") status = 403;
    else if (code == "invalid_input") status = 400;
    if (status == 0) return CliError::other(fmt::format("the server ended the stream: {} ({})", message, code));
    ApiError error;
    error.status = status;
    error.code = code;
    error.message = std::move(message);
    error.body = body;
    return CliError::api(std::move(error));
}

std::variant<StreamLine, StreamError> read_stream_message(std::string payload, bool binary) {
    std::string text = binary ? unicode::lossy_utf8(payload) : std::move(payload);
    auto value = json::parse(text);
    if (!value) return StreamLine{std::move(text)};
    // An error message is an object whose "error" is a string.
    if (value->is_object()) {
        auto found = value->find("error");
        if (found != value->end() && found->is_string()) return StreamError{found->get<std::string>(), std::move(*value)};
    }
    return StreamLine{json::dump_compact(*value)};
}

Result<Url> live_stream_url(const ApiClient& client, WatchStream stream, const std::optional<std::string>& team_id,
                            const QueryPairs& user_pairs) {
    Url url = client.endpoint_url({"ws"});
    // The URL Standard lets a scheme change only between special schemes,
    // and only for a URL with a host.
    if (!url.is_special() || !url.host || url.host->empty())
        return fail(CliError::usage(fmt::format("cannot stream from {}", url.href_without_credentials())));
    url.scheme = url.scheme == "https" ? "wss" : "ws";
    if (url.port == default_port(url.scheme)) url.port.reset();

    QueryPairs pairs{{"stream", std::string(watch_stream_name(stream))}};
    if (team_id) pairs.emplace_back("teamId", *team_id);
    pairs.insert(pairs.end(), user_pairs.begin(), user_pairs.end());
    append_query_pairs(url, pairs);
    return url;
}

Result<CommandOutcome> run(CommandContext& context, WatchArgs args) {
    auto parsed_pairs = parse_query_pairs(args.query);
    if (!parsed_pairs) return fail(parsed_pairs.error());
    const QueryPairs user_pairs = copy_query_pairs(*parsed_pairs);

    std::uint64_t printed = 0;  // across reopens: --count limits the whole command
    bool retried = false;       // an "unauthorized" reopen since the last printed line
    for (;;) {
        auto socket = open_stream(context, args.stream, user_pairs, retried);
        if (!socket) return fail(socket.error());

        bool reopen = false;
        while (!reopen) {
            if (args.count && printed >= *args.count) {
                socket->close();
                return stream_ended();
            }
            auto message = socket->read();
            if (!message) return fail(CliError::network(fmt::format("stream failed: {}", message.error())));
            if (message->kind != WebSocketMessage::Kind::Data) {
                socket->close();
                return stream_ended();
            }

            auto read = read_stream_message(std::move(message->payload), message->binary);
            if (auto* error = std::get_if<StreamError>(&read)) {
                socket->close();
                if (error->code != "unauthorized") return fail(stream_error(error->code, error->body));
                if (retried) return fail(CliError::auth(std::string(kSessionEnded)));
                retried = true;
                reopen = true;
                continue;
            }

            retried = false;
            // Nothing more is read once a line cannot be written; the end of
            // the run reports why (or ends quietly for a closed pipe). The
            // connection is dropped without a Close frame, as after a read
            // error: the stream did not end, the run failed.
            if (!write_line(context.stdout_, std::get<StreamLine>(read).text)) return stream_ended();
            ++printed;
        }
    }
}

}  // namespace kestrune
