/*
 * Serves scripted HTTP/1.1 answers on a loopback TCP port for tests. The constructor binds an
 * ephemeral port and starts an acceptor thread, which gives each accepted connection its own
 * worker thread running serve. serve parses requests one after another on that connection, records
 * and matches each through reply_for under mutex_, then writes the reply with its scripted delay,
 * pieces, stall or early close. A byte written to stop_pipe_ is never read, so every later poll on
 * its read end wakes at once; that is how the destructor stops the acceptor, every pause and every
 * blocked read.
 */
#include "support/fake_backend.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrune::testing {

namespace {

// Compares ASCII case-insensitively; only A to Z are folded, and every other byte must match
// exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Strips only spaces and tabs from both ends, as around a header value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Used when a Reply leaves reason empty; any status not listed gets the phrase "Status".
const char* usual_reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; EINTR retries, and
// on any other error or a zero-byte send the rest is dropped silently.
void send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the client left; nothing more to say
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

// Linear scan in arrival order, so with repeated names the first one sent wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

// nlohmann's parse throws on an empty or malformed body.
Json RecordedRequest::json() const { return Json::parse(body); }

Reply Reply::json(int status, const Json& body) {
    Reply r;
    r.status = status;
    r.body = body.dump();
    // Headers added later with with_header follow this one; serve adds Content-Length itself
    // unless one is present.
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

// No headers and an empty body; serve still adds "Content-Length: 0" except for 204 and 304.
Reply Reply::empty(int status) {
    Reply r;
    r.status = status;
    return r;
}

// Returns *this so calls chain off a factory; duplicate names are kept and all sent.
Reply& Reply::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// A failed pipe2, bind or listen throws before the acceptor thread starts.
FakeBackend::FakeBackend() {
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR allows binding while earlier test sockets linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for any free port; getsockname below reads back the one chosen.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, after port_ is known, so url() is valid as soon as the constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeBackend::~FakeBackend() {
    // The byte stays unread, so the acceptor and every worker see the stop pipe readable from now
    // on.
    char byte = 1;
    (void)!::write(stop_pipe_[1], &byte, 1);
    // Joining the acceptor first means no worker or fd can be added to the lists after they are
    // taken below.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Wakes workers blocked in a send to a client that stopped reading.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        // Workers are joined outside the lock because each serve takes mutex_ as it ends; joining
        // while holding it would deadlock.
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string FakeBackend::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The reply is captured by value and copied out for every request.
void FakeBackend::on(std::string method, std::string path, Reply reply) {
    on(std::move(method), std::move(path), ReplyHandler([reply](const RecordedRequest&) { return reply; }));
}

// The list and next index sit in one shared pair because std::function copies its callable, and
// reply_for copies the handler; all copies must advance the same index. Example: with three
// replies, requests one to five get replies 0, 1, 2, 2, 2. An empty list makes at throw
// std::out_of_range on the first request.
void FakeBackend::on(std::string method, std::string path, std::vector<Reply> replies) {
    auto shared = std::make_shared<std::pair<std::vector<Reply>, std::size_t>>(std::move(replies), 0);
    on(std::move(method), std::move(path), ReplyHandler([shared](const RecordedRequest&) {
           auto& [list, next] = *shared;
           Reply r = list.at(std::min(next, list.size() - 1));
           ++next;
           return r;
       }));
}

// Removing any route for the same method and path first keeps at most one per pair, so the latest
// registration wins.
void FakeBackend::on(std::string method, std::string path, ReplyHandler handler) {
    std::lock_guard lock(mutex_);
    std::erase_if(routes_, [&](const Route& r) { return r.method == method && r.path == path; });
    routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

// Returns a copy taken under the lock, so it does not change as workers keep recording.
std::vector<RecordedRequest> FakeBackend::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeBackend::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// True only when fd is readable or hung up and the stop pipe is not; stop wins when both are
// ready. A timeout or poll error gives false, and EINTR restarts the wait with the full timeout.
bool FakeBackend::wait_readable(int fd, int timeout_ms) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    while (true) {
        int n = ::poll(fds, 2, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        return (fds[1].revents & POLLIN) == 0;
    }
}

// True after the full wait with no stop; false when the stop pipe is readable or poll fails. Zero
// or negative durations return true without polling.
bool FakeBackend::pause(std::chrono::milliseconds d) const {
    if (d.count() <= 0) return true;
    pollfd stop{stop_pipe_[0], POLLIN, 0};
    return ::poll(&stop, 1, static_cast<int>(d.count())) == 0;
}

// Runs on acceptor_ until the stop pipe becomes readable or poll fails with something other than
// EINTR; a failed accept is skipped and the loop waits again.
void FakeBackend::accept_loop() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // head and body go out at once
        // Counted before the lock, so connection numbers start at 1 and follow accept order.
        std::size_t number = ++connections_;
        // Registered under mutex_ because workers remove their own fds from open_fds_
        // concurrently.
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd, number] { serve(fd, number); });
    }
}

// Every request is recorded before matching, including ones with no route, so requests() also
// lists those that got the 404.
Reply FakeBackend::reply_for(const RecordedRequest& request) {
    ReplyHandler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        for (const auto& r : routes_)
            if (r.method == request.method && r.path == request.path) handler = r.handler;
    }
    // The handler runs on a copy outside the lock, so it may take long or call requests() or on()
    // without deadlocking on the non-recursive mutex_.
    if (handler) return handler(request);
    return Reply::json(404, {{"code", "not_found"},
                             {"message", "no reply scripted for " + request.method + " " + request.path}});
}

// Handles one connection, request after request, until the peer leaves, the backend stops, a
// request cannot be parsed or framed, or the reply asks for a close. Unconsumed bytes stay in
// buffer, so pipelined requests are served in order.
void FakeBackend::serve(int fd, std::size_t connection) {
    std::string buffer;
    // Reads until `buffer` holds at least `want` bytes; false when the peer or the backend stops.
    auto fill = [&](std::size_t want) {
        char chunk[16384];
        while (buffer.size() < want) {
            if (!wait_readable(fd, -1)) return false;
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    };
    auto fill_until = [&](std::string_view marker, std::size_t from) -> std::size_t {
        while (true) {
            std::size_t at = buffer.find(marker, from);
            if (at != std::string::npos) return at;
            // Asking for one byte more than is held reads at least one more chunk before searching
            // again.
            if (!fill(buffer.size() + 1)) return std::string::npos;
        }
    };

    while (true) {
        // The head ends at the first blank line; its four CRLF CRLF bytes are dropped with it
        // below.
        std::size_t head_end = fill_until("\r\n\r\n", 0);
        if (head_end == std::string::npos) break;
        RecordedRequest request;
        request.connection = connection;
        std::string_view head(buffer.data(), head_end);
        std::size_t line_end = head.find("\r\n");
        std::string_view request_line = head.substr(0, line_end);
        // The method ends at the first space and the target at the last, e.g. "GET /a?b=1
        // HTTP/1.1" gives sp1 3 and sp2 10, so target "/a?b=1". A line without two distinct spaces
        // ends the connection unanswered.
        std::size_t sp1 = request_line.find(' ');
        std::size_t sp2 = request_line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) break;
        request.method = std::string(request_line.substr(0, sp1));
        request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::size_t q = request.target.find('?');
        // With no "?", substr(0, npos) keeps the whole target and query stays empty.
        request.path = request.target.substr(0, q);
        if (q != std::string::npos) request.query = request.target.substr(q + 1);
        // A head of only the request line has no CRLF inside it, so header parsing is skipped.
        std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t end = head.find("\r\n", pos);
            if (end == std::string_view::npos) end = head.size();
            std::string_view line = head.substr(pos, end - pos);
            std::size_t colon = line.find(':');
            // Lines without a colon are ignored; names keep their case and values are trimmed of
            // spaces and tabs.
            if (colon != std::string_view::npos)
                request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
            pos = end + 2;
        }
        // Only the head is consumed; the body and any pipelined bytes remain in buffer.
        buffer.erase(0, head_end + 4);

        // The interim answer goes out before the body is read, since a client waiting for it would
        // not send the body otherwise.
        if (auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue"))
            send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
        bool ok = true;
        // Chunked framing takes precedence over Content-Length; a request with neither has an
        // empty body.
        if (auto te = request.header("Transfer-Encoding"); te && iequals(*te, "chunked")) {
            while (ok) {
                std::size_t size_end = fill_until("\r\n", 0);
                if (size_end == std::string::npos) {
                    ok = false;
                    break;
                }
                // stoul reads hex digits and stops at the first other character, so a chunk
                // extension after ";" is ignored. Example: "5\r\nhello\r\n0\r\n\r\n" erases 3
                // bytes, appends "hello" and erases 7, then reads size 0, consumes the final CRLF
                // and stops.
                std::size_t size = std::stoul(buffer.substr(0, size_end), nullptr, 16);
                buffer.erase(0, size_end + 2);
                // The extra two bytes are the CRLF that ends each chunk's data.
                if (!fill(size + 2)) {
                    ok = false;
                    break;
                }
                request.body.append(buffer, 0, size);
                buffer.erase(0, size + 2);
                if (size == 0) break;  // trailers are not used by our clients
            }
        } else if (auto cl = request.header("Content-Length")) {
            // Reads exactly that many bytes; anything after them is left for the next request.
            std::size_t size = std::stoul(*cl);
            ok = fill(size);
            if (ok) {
                request.body = buffer.substr(0, size);
                buffer.erase(0, size);
            }
        }
        if (!ok) break;

        Reply reply = reply_for(request);
        // Ends the connection after the request was recorded but before a single byte is written.
        if (reply.close_without_answer) break;
        // The delay comes before the head, so the client sees no status line during it; a stop
        // during the wait ends the connection.
        if (!pause(reply.delay)) break;

        // Answers to HEAD and statuses 204 and 304 carry no body bytes, though a HEAD still
        // advertises the full body's length below.
        bool head_only = request.method == "HEAD" || reply.status == 204 || reply.status == 304;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                          (reply.reason.empty() ? usual_reason(reply.status) : reply.reason) + "\r\n";
        bool has_length = false;
        for (const auto& [n, v] : reply.headers) {
            out += n + ": " + v + "\r\n";
            has_length = has_length || iequals(n, "Content-Length");
        }
        // no_content_length forces a close, since the client can find the body's end only when the
        // connection ends.
        bool close = reply.close_after || reply.no_content_length;
        // Only a value of exactly "close", in any case, is honoured; any close adds "Connection:
        // close" to the head.
        if (auto c = request.header("Connection"); c && iequals(*c, "close")) close = true;
        // A scripted Content-Length header suppresses this one; the computed length is of the
        // whole body even when stall_after sends less.
        if (!has_length && !reply.no_content_length && !(reply.status == 204 || reply.status == 304))
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        if (close) out += "Connection: close\r\n";
        out += "\r\n";
        send_all(fd, out);

        std::string_view body = head_only ? std::string_view() : std::string_view(reply.body);
        bool stalled = false;
        // Example: a 100-byte body with stall_after 40 sends 40 bytes under a head announcing 100,
        // then waits.
        if (reply.stall_after && *reply.stall_after < body.size()) {
            body = body.substr(0, *reply.stall_after);
            stalled = true;
        }
        // A zero piece_size sends the body in one write; the max with 1 keeps the step nonzero for
        // an empty body. Example: 10 bytes with piece_size 4 go as 4, 4 and 2, with piece_delay
        // before the second and third.
        std::size_t piece = reply.piece_size == 0 ? std::max<std::size_t>(body.size(), 1) : reply.piece_size;
        bool stopped = false;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            if (at > 0 && !pause(reply.piece_delay)) {
                stopped = true;
                break;
            }
            send_all(fd, body.substr(at, piece));
        }
        if (stopped) break;
        if (stalled) {
            // Silent until the client gives up or the backend stops.
            wait_readable(fd, -1);
            break;
        }
        // Otherwise the loop reads the next request on the same connection.
        if (close) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    // Removal from open_fds_ and the close both happen under the lock, so the destructor's
    // shutdown loop never sees an fd already closed here. The thread object stays in workers_
    // until the destructor joins it.
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::close(fd);
}

}  // namespace kestrune::testing
