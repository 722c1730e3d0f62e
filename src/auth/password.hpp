// Sign-in with a user name and a password asked at the terminal, including
// the forced change of a temporary password.
#pragma once

#include <cstdint>
#include <string_view>

#include "api.hpp"
#include "auth/session.hpp"
#include "errors.hpp"
#include "terminal.hpp"

namespace kestrune {

// POST auth/login through `client`. A 401 is the auth error "login failed:
// {}"; an answer that is not a LoginResponse is "unexpected login response: {}".
Result<LoginResponse> request_login(const ApiClient& client, std::string_view username, std::string_view password);

// Asks "Password" without echo and logs in. When the backend says the
// password is temporary, asks for a new one twice, sets it, ends the
// temporary session and logs in again with the new password. Nothing is
// stored; the passwords live only in memory for the call.
Result<LoginResponse> password_login(std::uint64_t timeout_seconds, Terminal& terminal, std::string_view url,
                                     std::string_view username);

}  // namespace kestrune
