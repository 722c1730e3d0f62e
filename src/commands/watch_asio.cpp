// The live stream's WebSocket client on Boost.Beast. Each call starts one
// asynchronous operation and runs the connection's own io_context on the
// calling thread until it completes: Beast's time limits work only for
// asynchronous operations, and callers still see plain blocking calls.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <cerrno>
#include <new>
#include <random>

#include <fmt/format.h>

#include "commands/watch.hpp"
#include "http_session.hpp"
#include "platform/asio_memory.hpp"
#include "platform/memory.hpp"
#include "platform/openssl_memory.hpp"
#include "platform/os_error.hpp"
#include "platform/thread_memory.hpp"

namespace kestrune {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using boost::system::error_code;

using PlainSocket = websocket::stream<beast::tcp_stream>;
using SecureSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

struct WebSocketConnection::State {
    net::io_context io;
    std::optional<net::ssl::context> tls;  // wss only; declared before the stream that uses it
    std::unique_ptr<PlainSocket> plain;
    std::unique_ptr<SecureSocket> secure;
    beast::flat_buffer buffer;
};

namespace {

std::function<bool()> tls_context_fault;
test_hooks::ThreadStartFault thread_start_fault = test_hooks::ThreadStartFault::None;

// Runs handlers until `done`; the stream's idle timer may stay queued for
// the next call. Returns false when the context ran out of work first.
bool run_until(net::io_context& io, const bool& done) {
    while (!done) {
        if (io.stopped()) io.restart();
        if (io.run_one() == 0) return false;
    }
    return true;
}

template <class Start>
error_code run_operation(net::io_context& io, Start start) {
    error_code result;
    bool done = false;
    start([&](error_code ec, auto&&...) {
        result = ec;
        done = true;
    });
    if (!run_until(io, done)) return net::error::operation_aborted;
    return result;
}

std::string lookup_host(const Url& url) {
    std::string host = url.host.value_or("");
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    net::ip::make_address(host, ec);
    return !ec;
}

std::string host_header(const Url& url) {
    std::string host = url.host.value_or("");
    if (url.port) host += fmt::format(":{}", *url.port);
    return host;
}

std::string request_target(const Url& url) {
    std::string target = url.path.empty() ? "/" : url.path;
    if (url.query) target += "?" + *url.query;
    return target;
}

WebSocketOpenFailure open_failure(const error_code& ec) {
    asio_memory::throw_if_out_of_memory(ec);
    return {ec.message(), std::nullopt};
}

// A thread that could not start is memory running out when that is why
// (glibc reports a stack it could not map as EAGAIN too), else a failure of
// this machine: neither is the network's.
WebSocketOpenFailure thread_start_failure(int error) {
    using test_hooks::ThreadStartFault;
    const bool out_of_memory = thread_start_fault == ThreadStartFault::None
                                   ? thread_memory::thread_stack_fails_for_memory()
                                   : thread_start_fault == ThreadStartFault::OutOfMemory;
    if (out_of_memory) memory::throw_out_of_memory();
    return {fmt::format("cannot start a thread: {}", os_error_text(error)), std::nullopt, true};
}

template <class Socket>
std::expected<void, WebSocketOpenFailure> connect_socket(net::io_context& io, Socket& ws, const Url& url,
                                                         const WebSocketLimits& limits) {
    tcp::resolver resolver(io);
    tcp::resolver::results_type addresses;
    error_code ec;
    try {
        ec = run_operation(io, [&](auto handler) {
            if (thread_start_fault != test_hooks::ThreadStartFault::None)
                throw boost::system::system_error(EAGAIN, boost::system::system_category(), "thread");
            resolver.async_resolve(lookup_host(url), std::to_string(url.port_or_default().value_or(80)),
                                   [&addresses, handler](error_code e, tcp::resolver::results_type found) mutable {
                                       addresses = std::move(found);
                                       handler(e);
                                   });
        });
    } catch (const boost::system::system_error& e) {
        // The first lookup starts the thread that Asio resolves names on.
        if (e.code() != boost::system::errc::resource_unavailable_try_again) throw;
        return std::unexpected(thread_start_failure(e.code().value()));
    }
    if (ec) return std::unexpected(open_failure(ec));

    beast::get_lowest_layer(ws).expires_after(limits.handshake);
    ec = run_operation(io, [&](auto handler) { beast::get_lowest_layer(ws).async_connect(addresses, handler); });
    if (ec) return std::unexpected(open_failure(ec));
    return {};
}

template <class Socket>
std::expected<void, WebSocketOpenFailure> upgrade(net::io_context& io, Socket& ws, const Url& url,
                                                  const std::optional<std::string>& authorization,
                                                  const WebSocketLimits& limits) {
    if (authorization) {
        ws.set_option(websocket::stream_base::decorator([value = *authorization](websocket::request_type& request) {
            request.set(beast::http::field::authorization, value);
        }));
    }
    websocket::response_type answer;
    error_code ec = run_operation(
        io, [&](auto handler) { ws.async_handshake(answer, host_header(url), request_target(url), handler); });
    if (ec == websocket::error::upgrade_declined) {
        unsigned status = answer.result_int();
        std::string reason(answer.reason());
        return std::unexpected(WebSocketOpenFailure{
            fmt::format("the server refused the upgrade with HTTP {}{}{}", status, reason.empty() ? "" : " ", reason),
            status});
    }
    if (ec) return std::unexpected(open_failure(ec));

    // From here on silence is normal; only a peer that no longer answers
    // pings is given up on.
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), limits.idle, true});
    return {};
}

template <class Socket>
std::expected<WebSocketMessage, std::string> read_message(net::io_context& io, Socket& ws,
                                                          beast::flat_buffer& buffer) {
    buffer.clear();
    error_code ec;
    bool done = false;
    bool close_seen = false;
    bool ended_early = false;
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::close) close_seen = true;
    });
    ws.async_read(buffer, [&](error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    while (!done) {
        if (io.stopped()) io.restart();
        if (io.run_one() == 0) {
            ec = net::error::operation_aborted;
            break;
        }
        // Once a Close has arrived or the peer broke the protocol, the outcome
        // is decided, yet Beast waits for the peer to drop the connection,
        // which a peer may never do: end its wait with an end of input.
        if (!done && !ended_early && !ws.is_open()) {
            error_code ignored;
            beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_receive, ignored);
            ended_early = true;
        }
    }
    ws.control_callback();
    asio_memory::throw_if_out_of_memory(ec);
    if (ec == websocket::error::closed || (ended_early && close_seen))
        return WebSocketMessage{WebSocketMessage::Kind::Close, {}, false};
    const bool websocket_error = ec.category() == make_error_code(websocket::error::closed).category();
    if (ended_early && !websocket_error)
        // Over TLS the cut-short shutdown hides the reason.
        return std::unexpected(std::string("the server broke the WebSocket protocol"));
    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated || ec == net::error::not_connected)
        return WebSocketMessage{WebSocketMessage::Kind::End, {}, false};
    if (ec) return std::unexpected(ec.message());
    return WebSocketMessage{WebSocketMessage::Kind::Data, beast::buffers_to_string(buffer.data()), ws.got_binary()};
}

// A Close frame without a status code, written straight to the transport:
// Beast's own close waits for the server's reply, which the stream does not.
template <class Socket>
void send_close_frame(Socket& ws) {
    std::array<unsigned char, 6> frame = {0x88, 0x80, 0, 0, 0, 0};  // FIN + Close, masked, no payload
    std::random_device random;
    for (std::size_t i = 2; i < frame.size(); ++i) frame[i] = static_cast<unsigned char>(random());
    error_code ignored;
    net::write(ws.next_layer(), net::buffer(frame), ignored);

    // Closing a socket with unread bytes resets the connection, which can
    // drop the frame just sent: take what has already arrived, without
    // waiting for more, and end the sending side cleanly.
    tcp::socket& socket = beast::get_lowest_layer(ws).socket();
    socket.non_blocking(true, ignored);
    std::array<char, 4096> sink;
    for (int round = 0; round < 64; ++round) {
        std::size_t n = socket.read_some(net::buffer(sink), ignored);
        if (ignored || n == 0) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// The client's TLS context, made as Asio makes one for a client (TLS 1.0 at
// least, no compression) but checked: when SSL_CTX_new fails and leaves no
// error behind, Asio's own constructor goes on with a null handle.
std::expected<void, WebSocketOpenFailure> make_tls_context(std::optional<net::ssl::context>& tls) {
    ERR_clear_error();
    SSL_CTX* handle = tls_context_fault && tls_context_fault() ? nullptr : SSL_CTX_new(TLS_client_method());
    if (!handle) {
        // No error at all is memory running out too: OpenSSL could not even
        // allocate the record of its error.
        const unsigned long first = ERR_peek_error();
        if (first == 0) memory::throw_out_of_memory();
        openssl_memory::throw_if_out_of_memory();
        std::array<char, 256> text{};
        const char* reason = ERR_reason_error_string(first);
        if (!reason) reason = ERR_error_string(first, text.data());
        return std::unexpected(
            WebSocketOpenFailure{fmt::format("cannot create the TLS context: {}", reason), std::nullopt, true});
    }
    SSL_CTX_set_min_proto_version(handle, TLS1_VERSION);
    SSL_CTX_set_options(handle, SSL_OP_NO_COMPRESSION);
    tls.emplace(handle);  // which frees the handle from here on
    return {};
}

// The run's roots, as the HTTP client trusts them. The system store is named
// by its built-in paths, so that only the run's environment can replace it.
std::expected<void, WebSocketOpenFailure> trust_roots(net::ssl::context& tls, const TlsRoots& roots) {
    if (auto problem = tls_roots_problem(roots)) return std::unexpected(WebSocketOpenFailure{*problem, std::nullopt});
    error_code ec;
    if (roots.uses_system_store()) {
        // Either may be missing on a given system; what is there is trusted.
        tls.load_verify_file(X509_get_default_cert_file(), ec);
        asio_memory::throw_if_out_of_memory(ec);
        tls.add_verify_path(X509_get_default_cert_dir(), ec);
        asio_memory::throw_if_out_of_memory(ec);
        return {};
    }
    if (roots.ca_file) tls.load_verify_file(*roots.ca_file, ec);
    if (!ec && roots.ca_dir) tls.add_verify_path(*roots.ca_dir, ec);
    if (ec) return std::unexpected(open_failure(ec));
    return {};
}

}  // namespace

std::optional<std::string> WebSocketConnection::request_problem(const Url& url) {
    if (url.scheme != "ws" && url.scheme != "wss") return fmt::format("unsupported scheme {}", url.scheme);
    if (!url.host || url.host->empty()) return std::string("the URL has no host");
    return std::nullopt;
}

std::expected<WebSocketConnection, WebSocketOpenFailure> WebSocketConnection::open(
    const Url& url, const std::optional<std::string>& authorization, const WebSocketLimits& limits) {
    if (auto problem = request_problem(url)) return std::unexpected(WebSocketOpenFailure{*problem, std::nullopt});
    auto state = asio_memory::made([] { return std::make_unique<State>(); });
    try {
        if (url.scheme == "ws") {
            state->plain = std::make_unique<PlainSocket>(state->io);
            if (auto ok = connect_socket(state->io, *state->plain, url, limits); !ok) return std::unexpected(ok.error());
            if (auto ok = upgrade(state->io, *state->plain, url, authorization, limits); !ok)
                return std::unexpected(ok.error());
            return WebSocketConnection(std::move(state));
        }

        const std::string host = lookup_host(url);
        if (auto ok = make_tls_context(state->tls); !ok) return std::unexpected(ok.error());
        if (auto ok = trust_roots(*state->tls, default_tls_roots()); !ok) return std::unexpected(ok.error());
        state->tls->set_verify_mode(net::ssl::verify_peer);
        state->secure = std::make_unique<SecureSocket>(state->io, *state->tls);
        auto& tls_stream = state->secure->next_layer();
        tls_stream.set_verify_callback(net::ssl::host_name_verification(host));
        if (!is_ip_literal(host) && !SSL_set_tlsext_host_name(tls_stream.native_handle(), host.c_str()))
            return std::unexpected(WebSocketOpenFailure{"cannot set the TLS server name", std::nullopt});
        if (auto ok = connect_socket(state->io, *state->secure, url, limits); !ok) return std::unexpected(ok.error());
        error_code ec = run_operation(state->io, [&](auto handler) {
            tls_stream.async_handshake(net::ssl::stream_base::client, handler);
        });
        if (ec) return std::unexpected(open_failure(ec));
        if (auto ok = upgrade(state->io, *state->secure, url, authorization, limits); !ok)
            return std::unexpected(ok.error());
        return WebSocketConnection(std::move(state));
    } catch (const std::bad_alloc&) {
        throw;  // memory running out is no reason to reopen the stream
    } catch (const boost::system::system_error& e) {
        asio_memory::throw_if_out_of_memory(e.code());
        return std::unexpected(WebSocketOpenFailure{e.what(), std::nullopt});
    } catch (const std::exception& e) {
        return std::unexpected(WebSocketOpenFailure{e.what(), std::nullopt});
    }
}

WebSocketConnection::WebSocketConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
WebSocketConnection::WebSocketConnection(WebSocketConnection&&) noexcept = default;
WebSocketConnection& WebSocketConnection::operator=(WebSocketConnection&&) noexcept = default;
WebSocketConnection::~WebSocketConnection() = default;

std::expected<WebSocketMessage, std::string> WebSocketConnection::read() {
    try {
        if (state_->plain) return read_message(state_->io, *state_->plain, state_->buffer);
        return read_message(state_->io, *state_->secure, state_->buffer);
    } catch (const std::bad_alloc&) {
        throw;  // memory running out is no reason to reopen the stream
    } catch (const boost::system::system_error& e) {
        asio_memory::throw_if_out_of_memory(e.code());
        return std::unexpected(std::string(e.what()));
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

void WebSocketConnection::close() {
    try {
        if (state_->plain) send_close_frame(*state_->plain);
        else if (state_->secure) send_close_frame(*state_->secure);
    } catch (const std::exception&) {
        // Closing is best effort: the outcome is already decided.
    }
}

namespace test_hooks {
void set_tls_context_fault(std::function<bool()> fault) { tls_context_fault = std::move(fault); }
void set_thread_start_fault(ThreadStartFault fault) { thread_start_fault = fault; }
}  // namespace test_hooks

}  // namespace kestrune
