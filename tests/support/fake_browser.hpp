// A scripted terminal whose "browser" follows the SSO authorize URL straight
// back to the loopback listener, as an identity provider's redirect would,
// over raw sockets: it first opens an idle speculative connection, as real
// browsers do, then requests /callback with the query the test chose.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "fake_terminal.hpp"

namespace kestrune::testing {

class BrowserTerminal : public FakeTerminal {
public:
    explicit BrowserTerminal(std::string callback_query, TerminalScript script = {});
    ~BrowserTerminal() override;

    bool open_url(const std::string& url) override;

    // The browser reads the answer until the listener closes; wait for it
    // before looking at `page`.
    void wait_for_browser();

    std::string challenge;  // cli_challenge of the authorize URL
    std::string redirect;   // cli_redirect of the authorize URL
    std::string page;       // the listener's whole answer to the callback

private:
    std::string query_;
    std::thread browser_;
};

// Raw-socket helpers for playing the browser.
int connect_loopback(std::uint16_t port);  // -1 when refused
void send_all(int fd, std::string_view bytes);
std::string read_until_closed(int fd);     // gives up after a few quiet seconds
// One request on a new connection and the whole answer; with `end_input` the
// sending side is shut after the bytes.
std::string http_exchange(std::uint16_t port, std::string_view bytes, bool end_input = false);
// "GET {target} HTTP/1.1" with a few browser-like headers.
std::string browser_get(std::string_view target);

}  // namespace kestrune::testing
