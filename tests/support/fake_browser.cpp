/*
 * Plays a browser in SSO tests: open_url takes the callback address and challenge from the
 * authorize URL, then a background thread opens an idle connection to the callback listener and
 * sends a GET for its path with the scripted query, keeping the whole answer in page. The free
 * helpers do the socket work and also serve alone; wait_for_browser must run before page is read.
 */
#include "fake_browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/url.hpp"

namespace kestrune::testing {
namespace {

// Any character that is not a hex digit counts as 0.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// The decoded value of `name` in a form-encoded query ("" when absent).
std::string query_value(const std::string& query, std::string_view name) {
    // The key must start a &-separated pair, so "xname=" does not match "name"; the first matching
    // pair wins. Example: "a=x%20y+z" gives "x y z" for "a".
    std::string key = std::string(name) + "=";
    std::size_t at = 0;
    while (at < query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        if (query.compare(at, key.size(), key) == 0) {
            std::string out;
            for (std::size_t i = at + key.size(); i < end; ++i) {
                // A "%" without two following characters in its pair is kept literally.
                if (query[i] == '%' && i + 2 < end) {
                    out += static_cast<char>(hex(query[i + 1]) * 16 + hex(query[i + 2]));
                    i += 2;
                } else {
                    out += query[i] == '+' ? ' ' : query[i];
                }
            }
            return out;
        }
        at = end + 1;
    }
    return {};
}

}  // namespace

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Returns -1 when the connect fails, e.g. when nothing listens on the port.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Any failed or zero-byte send drops the rest silently; MSG_NOSIGNAL avoids SIGPIPE on a
        // closed peer.
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string read_until_closed(int fd) {
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each wait allows five quiet seconds; on timeout, error or end of stream the bytes so far
        // are returned.
        if (::poll(&p, 1, 5000) <= 0) return out;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::string http_exchange(std::uint16_t port, std::string_view bytes, bool end_input) {
    int fd = connect_loopback(port);
    // The marker text stands for a refused connection so tests can compare it as a string.
    if (fd < 0) return "<no connection>";
    send_all(fd, bytes);
    // Half-closing the write side lets a server that reads to end of stream see its end.
    if (end_input) ::shutdown(fd, SHUT_WR);
    std::string answer = read_until_closed(fd);
    ::close(fd);
    return answer;
}

std::string browser_get(std::string_view target) {
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: */*\r\n\r\n";
}

BrowserTerminal::BrowserTerminal(std::string callback_query, TerminalScript script)
    : FakeTerminal(std::move(script)), query_(std::move(callback_query)) {}

// Joining here keeps the browser thread from writing page after the object is gone.
BrowserTerminal::~BrowserTerminal() { wait_for_browser(); }

void BrowserTerminal::wait_for_browser() {
    if (browser_.joinable()) browser_.join();
}

bool BrowserTerminal::open_url(const std::string& url) {
    // The base records the URL first, so it shows in opened_urls even when parsing fails below.
    FakeTerminal::open_url(url);
    auto parsed = parse_url(url);
    if (!parsed || !parsed->query) return false;
    redirect = query_value(*parsed->query, "cli_redirect");
    challenge = query_value(*parsed->query, "cli_challenge");
    auto target = parse_url(redirect);
    if (!target || !target->port) return false;
    std::uint16_t port = *target->port;
    // The redirect's own query is replaced by the one the test chose.
    std::string request = browser_get(target->path + "?" + query_);
    // Any earlier browser thread is joined first; assigning to a joinable std::thread would call
    // std::terminate.
    wait_for_browser();
    browser_ = std::thread([this, port, request] {
        // The idle connection stays open through the whole exchange and is closed only after the
        // answer is read, like a browser's speculative preconnect.
        int idle = connect_loopback(port);
        page = http_exchange(port, request);
        if (idle >= 0) ::close(idle);
    });
    return true;
}

}  // namespace kestrune::testing
