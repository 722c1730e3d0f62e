/*
 * Runs a scripted WebSocket server on a loopback port for tests. A worker thread accepts
 * connections and gives each one its own thread. That thread answers plain HTTP requests with
 * fixed JSON on a kept-alive connection and plays one WsScript after an upgrade. Each upgrade
 * takes a script by arrival order, records its target, its Authorization header and any client
 * Close frame, and bumps a finished counter when its connection ends. The mutex guards records,
 * finished, open_fds and connections, and seen() waits on the condition variable for that counter.
 * The destructor shuts every open descriptor down to unblock the threads before joining them.
 */
#include "commands/fake_ws_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <set>

namespace kestrune::watch_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct FakeWsServer::Impl {
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<WsScript> scripts;
    std::string http_json;
    std::thread worker;
    std::vector<std::thread> connections;  // one per accepted connection
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<WsSeen> records;
    std::size_t finished = 0;
    // Descriptors of connections still being served, so the destructor can shut them down; guarded
    // by mutex.
    std::set<int> open_fds;

    void serve_all();
    void serve(tcp::socket socket);
    void track(int fd, bool open) {
        std::lock_guard lock(mutex);
        if (open) open_fds.insert(fd);
        else open_fds.erase(fd);
    }
};

void FakeWsServer::Impl::serve_all() {
    while (!stopping) {
        beast::error_code ec;
        tcp::socket socket(io);
        acceptor.accept(socket, ec);
        // The destructor's shutdown of the acceptor makes accept fail, which ends this loop.
        if (ec) return;
        // Side by side: the HTTP client keeps its connection open while
        // the stream opens another.
        std::lock_guard lock(mutex);
        // Registered before the thread starts, so a destructor running at once can still shut this
        // connection down.
        open_fds.insert(socket.native_handle());
        connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
}

void FakeWsServer::Impl::serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    beast::error_code ec;
    beast::flat_buffer buffer;
    bool upgraded = false;
    for (;;) {
        http::request<http::string_body> request;
        http::read(socket, buffer, request, ec);
        if (ec) break;
        if (!websocket::is_upgrade(request)) {
            http::response<http::string_body> answer{http::status::ok, request.version()};
            answer.set(http::field::content_type, "application/json");
            answer.body() = http_json;
            answer.prepare_payload();
            http::write(socket, answer, ec);
            if (ec) break;
            // The same buffer is kept across requests because it may already hold bytes of the
            // next one.
            continue;  // keep-alive: the client may send its next request here
        }

        upgraded = true;
        WsSeen record;
        record.target = std::string(request.target());
        if (auto found = request.find(http::field::authorization); found != request.end())
            record.authorization = std::string(found->value());
        std::size_t index;
        {
            std::lock_guard lock(mutex);
            index = records.size();
            records.push_back(record);
        }
        // Arrival order picks the script, and the last one repeats: with two scripts, the third
        // upgrade has index 2 and plays scripts[min(2, 1)]. The constructor guarantees at least
        // one script, so size() - 1 never wraps.
        const WsScript& script = scripts[std::min(index, scripts.size() - 1)];
        if (script.refuse_status != 0) {
            http::response<http::string_body> answer{static_cast<http::status>(script.refuse_status),
                                                     request.version()};
            answer.body() = "{\"code\":\"refused\"}";
            answer.keep_alive(false);
            answer.prepare_payload();
            http::write(socket, answer, ec);
        } else {
            // The stream borrows the socket, so serve still owns it and closes it below.
            websocket::stream<tcp::socket&> ws(socket);
            // Recorded as it arrives: answering it may fail once the client has gone.
            ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
                if (kind != websocket::frame_type::close) return;
                std::lock_guard lock(mutex);
                // records may grow from other connection threads, so it is indexed only under the
                // lock.
                records[index].client_closed = true;
                records[index].client_close_code = ws.reason().code;
            });
            ws.accept(request, ec);
            for (const WsFrame& frame : script.frames) {
                if (ec) break;
                if (frame.kind == WsFrame::Kind::Ping) {
                    ws.ping({}, ec);
                } else if (frame.kind == WsFrame::Kind::Raw) {
                    // Raw bytes skip the WebSocket framing, so a test can send malformed frames.
                    net::write(socket, net::buffer(frame.data), ec);
                } else {
                    // Text and Binary share this branch; the flag picks the message type of the
                    // write.
                    ws.binary(frame.kind == WsFrame::Kind::Binary);
                    ws.write(net::buffer(frame.data), ec);
                }
            }
            if (!ec && script.end == WsScript::End::Close) {
                // Only reached with no earlier error. Drop matches no branch and falls to the
                // socket close below without any Close frame.
                ws.close(websocket::close_code::normal, ec);
            } else if (script.end == WsScript::End::Hold) {
                // Cleared so the hold happens even when a frame failed; the loop ends when the
                // client leaves or the destructor shuts the socket down.
                ec = {};
                char ignored[512];
                while (!ec) socket.read_some(net::buffer(ignored), ec);
            } else if (script.end == WsScript::End::AwaitClose) {
                // Read even when a frame could not be written: a client that
                // stopped early has left its Close frame behind.
                ec = {};
                beast::flat_buffer incoming;
                while (!ec) ws.read(incoming, ec);
            }
        }
        break;
    }
    // Dropped from open_fds before close, so the destructor never shuts down a descriptor number
    // that the system has reused.
    track(fd, false);
    socket.close(ec);
    {
        std::lock_guard lock(mutex);
        // Only upgraded connections count, so the plain HTTP lookups cannot satisfy seen().
        if (upgraded) ++finished;
    }
    changed.notify_all();
}

FakeWsServer::FakeWsServer(std::vector<WsScript> scripts, std::string http_json) : impl_(new Impl) {
    impl_->scripts = std::move(scripts);
    if (impl_->scripts.empty()) impl_->scripts.push_back({});
    impl_->http_json = std::move(http_json);
    // Port 0 lets the system choose a free port, which is read back after bind.
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    // Started after listen, so clients may connect as soon as the constructor returns.
    impl_->worker = std::thread([this] { impl_->serve_all(); });
}

FakeWsServer::~FakeWsServer() {
    impl_->stopping = true;
    // Shutting the descriptors down wakes the blocked accept and reads.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    {
        std::lock_guard lock(impl_->mutex);
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // The second pass covers connections accepted between the first shutdown and the worker's
    // exit; after join no new ones can appear.
    impl_->worker.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl_->mutex);
        for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
        // The threads are joined outside the lock because each one takes the mutex in track before
        // it ends.
        connections.swap(impl_->connections);
    }
    for (std::thread& t : connections) t.join();
    delete impl_;
}

std::string FakeWsServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<WsSeen> FakeWsServer::seen(std::size_t count) {
    std::unique_lock lock(impl_->mutex);
    // Returns whatever has been recorded when five seconds pass, even if fewer than count upgrades
    // have finished.
    impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] {
        // Every upgrade so far served, and at least `count` of them.
        return impl_->finished >= count && impl_->records.size() >= count;
    });
    return impl_->records;
}

std::size_t FakeWsServer::upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records.size();
}

}  // namespace kestrune::watch_test
