// Single sign-on in the browser: the browser is sent to the backend's
// authorize page and comes back to a one-login HTTP listener on 127.0.0.1
// with an authorization code, which is traded, with the PKCE verifier that
// only this process knows, for a login answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api.hpp"
#include "auth/session.hpp"
#include "errors.hpp"
#include "terminal.hpp"

namespace kestrune {

// The verdict on one request line that reached the listener.
struct CallbackOutcome {
    enum class Kind { Code, Failed, NotFound };
    Kind kind = Kind::NotFound;
    std::string text;  // Code: the code; Failed: the filtered error text
};

// Reads the request target of "GET /callback?code=... HTTP/1.1": the path
// must be exactly /callback; an `error` parameter wins over a `code`.
CallbackOutcome judge_callback_line(std::string_view line);

// Only ASCII letters, digits, "-" and "_", at most 64 of them: the error text
// goes into an HTML page and a terminal message unescaped.
std::string filter_sso_error(std::string_view error);

// The whole answer to the browser: status line, headers and the small page
// around `message`.
std::string callback_response_bytes(std::string_view status, std::string_view message);

// Base64url without padding of 32 bytes: 43 characters.
std::string encode_pkce_value(std::string_view bytes32);
// The S256 challenge of a verifier: encode_pkce_value(SHA-256(verifier)).
// OpenSSL running out of memory, here and in the verifier, is thrown as
// std::bad_alloc.
Result<std::string> pkce_challenge(std::string_view verifier);
// A verifier from 32 bytes of the cryptographically secure random source.
Result<std::string> new_pkce_verifier();

// "http://127.0.0.1:{port}/callback"
std::string sso_redirect_address(std::uint16_t port);

// auth/sso/{slug}/authorize with cli_redirect and cli_challenge appended.
Url sso_authorize_url(const ApiClient& client, std::string_view slug, std::string_view redirect,
                      std::string_view challenge);

// The whole flow: checks the provider when the backend lists providers,
// listens, sends the browser to the authorize page, waits up to `wait_limit`
// for the callback and exchanges the code.
Result<LoginResponse> sso_loopback_login(std::string_view url, std::uint64_t timeout_seconds, std::string_view slug,
                                         std::chrono::milliseconds wait_limit, Terminal& terminal);

}  // namespace kestrune
