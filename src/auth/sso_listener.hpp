// The loopback HTTP listener of the browser sign-in. It binds 127.0.0.1 on a
// port the system picks and serves browser requests until one carries the
// authorization code or an error, or the deadline passes.
//
// Requests are served side by side: browsers open speculative connections
// that may stay silent, and such a connection must not hold up the real
// callback. Only the request line is read (at most 8192 bytes per
// connection), and at most a few dozen connections are kept open at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "errors.hpp"

namespace kestrune {

class SsoCallbackListener {
public:
    // Binds and listens; failures are Other errors with the system's text.
    static Result<SsoCallbackListener> open();

    SsoCallbackListener(SsoCallbackListener&&) noexcept;
    SsoCallbackListener& operator=(SsoCallbackListener&&) noexcept;
    ~SsoCallbackListener();

    std::uint16_t port() const;

    // The authorization code, or: the auth error "SSO login failed: {}" for a
    // callback with an error, "SSO login timed out waiting for the browser"
    // at the deadline, "stream did not contain valid UTF-8" for such a request
    // line, or the system's text of an accept or read failure.
    Result<std::string> wait_for_code(std::chrono::steady_clock::time_point deadline);

    struct State;

private:
    explicit SsoCallbackListener(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kestrune
