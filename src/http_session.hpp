// One HTTP/1.1 exchange at a time over libcurl, with the time limits the
// backend client needs. A session owns one easy handle inside one multi
// handle; reusing both keeps idle connections in the multi handle's cache, so
// consecutive requests to the same server share one TCP connection.
//
// Limits:
// - connect: name lookup, TCP connect and TLS handshake (curl's own timer);
// - total: a deadline for the whole exchange (none when unset);
// - idle: the longest wait for the answer's head, counted from the start,
//   and then for each next piece of the body (none when zero).
// The idle limit is timed here, in the transfer loop, rather than with curl's
// low-speed limit, which only checks once a second and fired late.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors.hpp"
#include "platform/url.hpp"

namespace kestrune {

// `from + limit`, or the clock's end when that lies beyond it: a limit of
// years must mean "practically none", never an overflow.
inline std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point from,
                                                                 std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - from);
    if (limit >= room) return Clock::time_point::max();
    return from + std::chrono::duration_cast<Clock::duration>(limit);
}

// The certificates trusted for https. With neither set, the system's store
// (S7). A file or a directory given replaces the system store, as
// SSL_CERT_FILE and SSL_CERT_DIR do for OpenSSL and curl; one that cannot be
// read fails the request with an error naming it. Peer and host name
// verification stay on whatever the roots are.
struct TlsRoots {
    std::optional<std::string> ca_file;  // a PEM bundle
    std::optional<std::string> ca_dir;   // a directory of hashed certificates
    bool uses_system_store() const { return !ca_file && !ca_dir; }
    bool operator==(const TlsRoots&) const = default;
};

// SSL_CERT_FILE and SSL_CERT_DIR of a run's environment map (not the
// process's); a variable that is unset or blank counts as not given.
TlsRoots tls_roots_from_env(const std::map<std::string, std::string>& env);

// Why the given roots cannot be used, naming the file or directory
// ("error setting certificate file: {}: {}", "error setting certificate
// path: {}: {}"), or nothing. A FIFO or device is refused, never read.
std::optional<std::string> tls_roots_problem(const TlsRoots& roots);

// The roots of sessions created without roots of their own: the system store
// unless a run installed its environment's roots with TlsRootsScope.
TlsRoots default_tls_roots();

// Installs roots as the default for its lifetime, then puts the previous
// default back. A run holds one over its whole sequence.
class TlsRootsScope {
public:
    explicit TlsRootsScope(TlsRoots roots);
    ~TlsRootsScope();
    TlsRootsScope(const TlsRootsScope&) = delete;
    TlsRootsScope& operator=(const TlsRootsScope&) = delete;

private:
    TlsRoots previous_;
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpAnswer {
    std::uint16_t status = 0;
    std::vector<HttpHeader> headers;  // of the final answer, in order
    std::string body;                 // empty when the body went to a sink
    std::string redirect_url;         // the absolute Location, when the answer had one

    // The first header of that name (ASCII case-insensitive).
    const std::string* header(std::string_view name) const;
};

// A request that could not be sent or answered in full.
struct TransportError {
    bool timed_out = false;       // a time limit ran out
    bool while_connecting = false;  // before the connection (TLS included) stood
    std::string description;      // the client's wording, naming the URL
};

struct HttpRequest {
    std::string method;  // a valid token, sent as given
    Url url;
    std::vector<HttpHeader> headers;  // besides Accept: */*
    std::optional<std::string> body;
    std::optional<std::chrono::steady_clock::time_point> deadline;  // total limit
    std::chrono::milliseconds idle_limit{0};                         // 0: none
};

// Receives the body of a 2xx answer piece by piece; an error stops the transfer.
using BodySink = std::function<Status(std::string_view)>;

// Either the transport failed or the sink did.
using HttpFailure = std::variant<TransportError, CliError>;

class HttpSession {
public:
    // Fails when curl cannot give a handle; throws std::bad_alloc when it
    // cannot for want of memory. Without roots, the default roots at the
    // time of the call.
    static Result<std::shared_ptr<HttpSession>> create(std::chrono::milliseconds connect_limit,
                                                       std::optional<TlsRoots> roots = std::nullopt);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // One request, redirects not followed. With a sink, the body of a 2xx
    // answer goes to it and HttpAnswer::body stays empty; any other answer is
    // read whole into HttpAnswer::body. curl running out of memory, whatever
    // call reports it, is thrown as std::bad_alloc once curl has returned.
    std::expected<HttpAnswer, HttpFailure> perform(const HttpRequest& request, const BodySink* sink);

private:
    HttpSession() = default;
    void* multi_ = nullptr;  // CURLM*
    void* easy_ = nullptr;   // CURL*
    std::chrono::milliseconds connect_limit_{10000};
    TlsRoots roots_;
};

namespace test_hooks {
// Makes the next transfer that completes end with curl's own out-of-memory
// result, as when curl could not allocate during it; `as_it_fails` runs at
// that moment.
void fail_next_transfer_for_memory(std::function<void()> as_it_fails = {});
}  // namespace test_hooks

}  // namespace kestrune
