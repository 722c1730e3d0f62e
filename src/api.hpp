// The backend's HTTP JSON API: the client, its requests by path segments,
// the reading of answers into values or ApiErrors, paged lists, streamed
// downloads and the outcome of a plain request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "http_session.hpp"
#include "platform/url.hpp"
#include "render.hpp"

namespace kestrune {

// A request method. The program's own are the five below; the `api` command
// may forward any valid token the user typed.
struct HttpMethod {
    std::string name;

    static HttpMethod get() { return {"GET"}; }
    static HttpMethod post() { return {"POST"}; }
    static HttpMethod put() { return {"PUT"}; }
    static HttpMethod patch() { return {"PATCH"}; }
    static HttpMethod del() { return {"DELETE"}; }
    // A token of RFC 9110 characters, kept as typed; std::nullopt otherwise.
    static std::optional<HttpMethod> from_token(std::string_view token);
};

// Unescaped path segments: each one is percent-encoded whole, never split on "/".
using PathSegments = std::vector<std::string>;
// Ordered (name, value) pairs, form-encoded in order; repeats are sent each time.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Receives a download piece by piece; returns the I/O error as CliError::Other.
using ByteWriter = std::function<Status(std::string_view)>;

inline constexpr std::chrono::milliseconds kConnectLimit{10000};

class ApiClient {
public:
    // Trims the URL, drops trailing "/", parses it and builds the HTTP client.
    // A blank token counts as none. A timeout of zero means no time limit.
    // Without roots, the default roots (default_tls_roots) are trusted.
    static Result<ApiClient> create(std::string_view url, std::optional<std::string> token,
                                    std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds connect_limit = kConnectLimit,
                                    std::optional<TlsRoots> roots = std::nullopt);

    // A copy with that token, as given (not trimmed), sharing the HTTP client.
    ApiClient with_token(std::optional<std::string> token) const;

    const Url& base_url() const { return base_url_; }
    const std::optional<std::string>& token() const { return token_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

    // The base URL with the segments appended (query and fragment kept).
    Url endpoint_url(const PathSegments& segments) const;

    // The request operations refuse, as usage errors and before any request,
    // a segment that is empty, ".", ".." or holds a control character.
    Result<Json> get_json(const PathSegments& segments, const QueryPairs& query) const;
    Result<Json> post_json(const PathSegments& segments, const Json& body) const;
    Result<Json> delete_json(const PathSegments& segments) const;
    // POST of the body as compact JSON compressed into one gzip member, with
    // Content-Type application/json and Content-Encoding gzip. The whole body
    // is built in memory and sent with its length.
    Result<Json> post_gzip_json(const PathSegments& segments, const Json& body) const;
    Result<Json> send_json(const HttpMethod& method, const PathSegments& segments, const QueryPairs& query,
                           const std::optional<Json>& body) const;
    // For callers that build their own URL (the `api` command).
    Result<Json> send_to_url(const HttpMethod& method, const Url& url, const QueryPairs& query,
                             const std::optional<Json>& body) const;

    // Every item of a paged list: limit=200 and a growing offset until
    // "/meta/total" is reached; a bare array answer is the whole list.
    Result<Json> get_all_pages(const PathSegments& segments, const QueryPairs& query) const;

    // The same items kept compact, for lists that are only printed.
    Result<json::CompactArray> get_all_compact(const PathSegments& segments, const QueryPairs& query) const;

    // Streams the body of a GET into `writer` with no total limit, only the
    // idle limit. Nothing is written for an error answer. Returns the bytes written.
    Result<std::uint64_t> download_to(const PathSegments& segments, const QueryPairs& query,
                                      const ByteWriter& writer) const;

private:
    // One exchange and its answer read (see read_answer).
    Result<Json> send_and_read(const HttpMethod& method, Url url, const std::optional<std::string>& body,
                               std::optional<json::CompactArray>* item_texts) const;
    template <class Keep>
    Status each_page(const PathSegments& segments, const QueryPairs& query, bool with_texts, Keep&& keep) const;
    std::expected<HttpAnswer, HttpFailure> exchange(const HttpMethod& method, Url url,
                                                    const std::optional<std::string>& body, bool total_limit,
                                                    const BodySink* sink,
                                                    const std::vector<HttpHeader>& body_headers = {}) const;

    Url base_url_;
    std::optional<std::string> token_;
    std::chrono::milliseconds timeout_{30000};
    std::shared_ptr<HttpSession> http_;
};

// An answer read into its value (2xx) or its ApiError (anything else).
Result<Json> read_response(const HttpAnswer& answer);

// The same; for a 2xx list (an array, or an object's "items") whose items'
// texts the reader could tell, `item_texts` receives them as sent, and the
// items in the value returned are left null.
Result<Json> read_answer(const HttpAnswer& answer, std::optional<json::CompactArray>* item_texts);

// The registered reason phrase of a status, or nullptr when it has none here.
const char* canonical_reason(std::uint16_t status);

// Retry-After as whole seconds; std::nullopt for dates and anything else.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// The wording of transport failures: "request timed out: {}", "cannot
// connect: {}" or the description alone; downloads word a stall as
// "no data from the server for {}s; raise --timeout or KESTRUNE_TIMEOUT to wait longer: {}".
CliError network_error(const TransportError& error);
CliError download_network_error(std::chrono::milliseconds timeout, const TransportError& error);

// Refuses, as a usage error, a value that would not stay one path segment:
// empty, ".", "..", or holding a control character. `what` names the value
// in the message ("flag key", "team id").
Status check_path_segment(std::string_view value, std::string_view what);

// Where a redirect answer leads, when it may be followed at all: only a
// 301, 302, 303, 307 or 308 with a Location; never to a scheme other than
// http(s), never from https to http; a 301/302/303 only for GET and HEAD (a
// write never turns into a read); a 307/308 of a request with a body only
// within the first request's origin. The caller follows at most 10 in a row
// and drops the token once the origin changes.
std::optional<Url> redirect_target(const HttpAnswer& answer, const Url& current, const std::string& first_origin,
                                   const std::string& method, bool has_body);

// Seconds as the messages show them: "30", "1.5".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace kestrune
