// The loopback listener of the browser sign-in, on Boost.Asio. One
// io_context runs inside wait_for_code on the calling thread; the deadline
// timer and the connections race, and the first verdict stops it.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstring>
#include <list>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "auth/sso_listener.hpp"
#include "auth/sso_loopback.hpp"
#include "platform/asio_memory.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kRequestLineLimit = 8192;
// Beyond this many open connections the oldest is dropped: a page that opens
// connections without end cannot exhaust the descriptors.
constexpr std::size_t kOpenConnectionLimit = 32;

CliError io_failure(const error_code& ec) {
    asio_memory::throw_if_out_of_memory(ec);
    return error_from_io(std::error_code(ec.value(), std::generic_category()));
}

struct Connection {
    explicit Connection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::array<char, kRequestLineLimit> buffer{};
    std::size_t filled = 0;
    std::string answer;
};

// Closes a connection after its answer. What the browser still sends (the
// headers) is read off first where it has already arrived, because closing a
// socket with unread data resets the connection and may cost the page.
void close_after_answer(tcp::socket& socket) {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.non_blocking(true, ignored);
    std::array<char, 4096> sink;
    for (int round = 0; round < 16; ++round) {
        std::size_t n = socket.read_some(asio::buffer(sink), ignored);
        if (ignored || n == 0) break;
    }
    socket.close(ignored);
}

}  // namespace

struct SsoCallbackListener::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;

    // Per wait.
    std::optional<asio::steady_timer> timer;
    std::list<std::shared_ptr<Connection>> connections;
    bool decided = false;  // a Code or Failed request is being answered
    std::optional<Result<std::string>> verdict;

    void finish(Result<std::string> result) {
        if (verdict) return;
        verdict = std::move(result);
        io.stop();
    }

    void forget(const std::shared_ptr<Connection>& connection) { connections.remove(connection); }

    void accept_next() {
        auto connection = std::make_shared<Connection>(io);
        acceptor.async_accept(connection->socket, [this, connection](const error_code& ec) {
            if (ec == asio::error::operation_aborted || verdict) return;
            if (ec) {
                // A connection that went away before it was taken, or a
                // signal, is no failure of the listener.
                if (ec == asio::error::connection_aborted || ec == asio::error::would_block ||
                    ec == asio::error::try_again || ec == asio::error::interrupted) {
                    accept_next();
                    return;
                }
                finish(fail(io_failure(ec)));
                return;
            }
            connections.push_back(connection);
            if (connections.size() > kOpenConnectionLimit) {
                error_code ignored;
                connections.front()->socket.close(ignored);
                connections.pop_front();
            }
            read_more(connection);
            accept_next();
        });
    }

    void read_more(const std::shared_ptr<Connection>& connection) {
        auto space = asio::buffer(connection->buffer.data() + connection->filled, kRequestLineLimit - connection->filled);
        connection->socket.async_read_some(space, [this, connection](const error_code& ec, std::size_t n) {
            if (ec == asio::error::operation_aborted || verdict || decided) return;
            if (ec && ec != asio::error::eof) {
                // A connection torn down before it sent anything (a browser's
                // unused speculative connection) is simply dropped.
                if (connection->filled == 0 &&
                    (ec == asio::error::connection_reset || ec == asio::error::broken_pipe)) {
                    forget(connection);
                    return;
                }
                finish(fail(io_failure(ec)));
                return;
            }
            std::size_t before = connection->filled;
            connection->filled += n;
            const char* start = connection->buffer.data();
            const void* newline = std::memchr(start + before, '\n', connection->filled - before);
            if (!newline && !ec && connection->filled < kRequestLineLimit) {
                read_more(connection);
                return;
            }
            std::size_t length =
                newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) + 1 : connection->filled;
            judge(connection, std::string_view(start, length));
        });
    }

    void judge(const std::shared_ptr<Connection>& connection, std::string_view line) {
        if (!unicode::is_valid_utf8(line)) {
            finish(fail(CliError::other("stream did not contain valid UTF-8")));
            return;
        }
        CallbackOutcome outcome = judge_callback_line(line);
        switch (outcome.kind) {
            case CallbackOutcome::Kind::Code:
                connection->answer = callback_response_bytes(
                    "200 OK", "Login complete. You can close this tab and return to the terminal.");
                break;
            case CallbackOutcome::Kind::Failed:
                connection->answer = callback_response_bytes(
                    "200 OK", fmt::format("Login failed ({}). Return to the terminal for details.", outcome.text));
                break;
            case CallbackOutcome::Kind::NotFound:
                connection->answer = callback_response_bytes("404 Not Found", "Not found");
                break;
        }
        if (outcome.kind != CallbackOutcome::Kind::NotFound) decided = true;
        asio::async_write(connection->socket, asio::buffer(connection->answer),
                          [this, connection, outcome = std::move(outcome)](const error_code&, std::size_t) mutable {
                              // Write failures are never reported: the browser may be gone.
                              close_after_answer(connection->socket);
                              forget(connection);
                              if (outcome.kind == CallbackOutcome::Kind::Code) {
                                  finish(std::move(outcome.text));
                              } else if (outcome.kind == CallbackOutcome::Kind::Failed) {
                                  finish(fail(CliError::auth(fmt::format("SSO login failed: {}", outcome.text))));
                              }
                          });
    }
};

SsoCallbackListener::SsoCallbackListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
SsoCallbackListener::SsoCallbackListener(SsoCallbackListener&&) noexcept = default;
SsoCallbackListener& SsoCallbackListener::operator=(SsoCallbackListener&&) noexcept = default;
SsoCallbackListener::~SsoCallbackListener() = default;

std::uint16_t SsoCallbackListener::port() const { return state_->port; }

Result<SsoCallbackListener> SsoCallbackListener::open() {
    auto state = asio_memory::made([] { return std::make_unique<State>(); });
    error_code ec;
    tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    state->acceptor.open(loopback.protocol(), ec);
    if (!ec) state->acceptor.bind(loopback, ec);
    if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    tcp::endpoint bound;
    if (!ec) bound = state->acceptor.local_endpoint(ec);
    if (ec) return fail(io_failure(ec));
    state->port = bound.port();
    return SsoCallbackListener(std::move(state));
}

Result<std::string> SsoCallbackListener::wait_for_code(std::chrono::steady_clock::time_point deadline) {
    State& s = *state_;
    try {
        s.io.restart();
        s.verdict.reset();
        s.decided = false;
        s.timer.emplace(s.io);
        s.timer->expires_at(deadline);
        s.timer->async_wait([&s](const error_code& ec) {
            // Once a callback is being answered, its verdict stands.
            if (ec == asio::error::operation_aborted || s.decided) return;
            s.finish(fail(CliError::auth("SSO login timed out waiting for the browser")));
        });
        s.accept_next();
        s.io.run();
    } catch (const std::bad_alloc&) {
        throw;  // memory running out is not the browser's failure
    } catch (const boost::system::system_error& e) {
        asio_memory::throw_if_out_of_memory(e.code());
        s.verdict = fail(CliError::other(e.what()));
    } catch (const std::exception& e) {
        s.verdict = fail(CliError::other(e.what()));
    }
    // Abandon whatever is still open; the listener itself stays until destruction.
    error_code ignored;
    for (auto& connection : s.connections) connection->socket.close(ignored);
    s.connections.clear();
    s.acceptor.cancel(ignored);
    s.timer.reset();
    s.io.restart();
    s.io.poll();
    if (!s.verdict) return fail(CliError::auth("SSO login timed out waiting for the browser"));
    return std::move(*s.verdict);
}

}  // namespace kestrune
