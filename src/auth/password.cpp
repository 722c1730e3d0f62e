/*
 * Logs in with a user name and a password. password_login builds a tokenless client, asks for the
 * password and calls request_login, which posts auth/login and reads the LoginResponse. A
 * temporary password leads to a new password asked twice, a reset through a copy of the client
 * carrying the temporary token, a logout of that session, and a fresh login whose answer is
 * returned.
 */
#include "auth/password.hpp"

#include <fmt/format.h>


namespace kestrune {

Result<LoginResponse> request_login(const ApiClient& client, std::string_view username, std::string_view password) {
    Json body = {{"password", std::string(password)}, {"username", std::string(username)}};
    auto answer = client.post_json({"auth", "login"}, body);
    if (!answer) {
        const CliError& error = answer.error();
        // Only a 401 becomes the auth error carrying the server's message. Other API errors and
        // transport failures pass through unchanged.
        if (error.is(CliError::Kind::Api) && error.api_error().status == 401)
            return fail(CliError::auth(fmt::format("login failed: {}", error.api_error().message)));
        return fail(error);
    }
    auto login = read_login_response(*answer);
    if (!login) return fail(CliError::other(fmt::format("unexpected login response: {}", login.error())));
    return std::move(*login);
}

Result<LoginResponse> password_login(std::uint64_t timeout_seconds, Terminal& terminal, std::string_view url,
                                     std::string_view username) {
    auto client = ApiClient::create(url, std::nullopt, timeout_from_seconds(timeout_seconds));
    if (!client) return fail(client.error());
    auto password = terminal.prompt_secret("Password");
    if (!password) return fail(password.error());
    auto first = request_login(*client, username, *password);
    // A failed login, or one with a permanent password, returns the first answer as it is.
    if (!first || !first->is_temporary) return first;

    auto fresh = terminal.prompt_secret("New password (the current one is temporary)");
    if (!fresh) return fail(fresh.error());
    auto again = terminal.prompt_secret("Confirm new password");
    if (!again) return fail(again.error());
    // Checked before any request, so a mismatch changes nothing on the server.
    if (*fresh != *again) return fail(CliError::usage("the new passwords do not match"));

    // The temporary session may only change its password and end itself.
    ApiClient temporary = client->with_token(first->token);
    Json reset = {{"currentPassword", *password}, {"newPassword", *fresh}};
    if (auto changed = temporary.post_json({"auth", "reset-password"}, reset); !changed) return fail(changed.error());
    (void)temporary.post_json({"auth", "logout"}, Json{{"refreshToken", first->refresh_token}});
    // The result of the logout above is ignored. The new password is already set by then, so a
    // failing logout does not stop this login.
    return request_login(*client, username, *fresh);
}

}  // namespace kestrune
