// Sign-in with a device code: the backend hands out a short code and a page;
// the user approves there, in a browser on any machine, while this program
// polls at the pace the backend asks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "auth/session.hpp"
#include "errors.hpp"
#include "terminal.hpp"

namespace kestrune {

// The answer of POST auth/device/authorize; every member is required.
struct DeviceAuthorization {
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::string verification_uri_complete;
    std::uint64_t expires_in = 0;  // seconds
    std::uint64_t interval = 0;    // seconds between polls
};

// The record of an authorize answer; the error is the reader's description.
std::expected<DeviceAuthorization, std::string> read_device_authorization(const Json& value);

// The interval to poll at after a 400 answer with `code`, or the error that
// ends the login.
Result<std::uint64_t> map_device_poll_error(std::string_view code, std::uint64_t interval_seconds);

// How the flow waits and tells time. Tests replace both with a virtual clock.
struct DeviceClock {
    std::function<void(std::chrono::seconds)> sleep;
    std::function<std::chrono::steady_clock::time_point()> now;
};
DeviceClock real_device_clock();

// Authorizes (retrying a rate-limited answer up to three times), tells the
// user where to approve, opens the browser when asked (only an http(s) page)
// and polls auth/device/token until approval, refusal or expiry.
Result<LoginResponse> device_code_login(std::string_view url, std::uint64_t timeout_seconds, bool open_browser,
                                        Terminal& terminal, const DeviceClock& clock = real_device_clock());

}  // namespace kestrune
