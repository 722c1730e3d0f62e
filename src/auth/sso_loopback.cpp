/*
 * Turns one browser request line into a callback verdict, builds the page sent back, makes the
 * PKCE verifier and its S256 challenge with OpenSSL, and runs the whole browser sign-in.
 * sso_loopback_login checks the slug, opens the listener, sends the browser to the authorize page
 * carrying the loopback redirect and the challenge, and waits for the listener's code. It then
 * posts the code and the verifier to the exchange endpoint. The listener calls judge_callback_line
 * for each request line, and filter_sso_error keeps the error text fit for the HTML page and the
 * terminal.
 */
#include "auth/sso_loopback.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "auth/sso_listener.hpp"
#include "platform/base64.hpp"
#include "platform/openssl_memory.hpp"
#include "platform/unicode.hpp"
#include "platform/url.hpp"

namespace kestrune {
namespace {

// Cap on the characters filter_sso_error keeps; dropped characters do not count toward it.
constexpr std::size_t kErrorTextLimit = 64;

// The second word of the line; words are separated by runs of Unicode white space.
std::string_view request_target(std::string_view line) {
    // Walks the line one word at a time: the first inner loop skips white space and the second
    // finds where the word ends, so "GET /callback?code=x HTTP/1.1" gives "/callback?code=x". A
    // line with fewer than two words gives an empty view.
    std::size_t i = 0;
    int word = 0;
    while (i < line.size()) {
        // Skip white space.
        std::size_t start = i;
        while (start < line.size()) {
            std::size_t next = start;
            if (!unicode::is_white_space(unicode::next_scalar(line, next))) break;
            start = next;
        }
        if (start >= line.size()) break;
        std::size_t end = start;
        while (end < line.size()) {
            std::size_t next = end;
            if (unicode::is_white_space(unicode::next_scalar(line, next))) break;
            end = next;
        }
        if (++word == 2) return line.substr(start, end - start);
        i = end;
    }
    return {};
}

// Returns -1 for any character that is not a hex digit, which form_decode uses to tell valid
// escapes from invalid ones.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded decoding of one name or value: "+" is a
// space, valid percent escapes are decoded, invalid UTF-8 is replaced.
std::string form_decode(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Decoded escapes may form invalid UTF-8 (for example "%FF"), which is replaced here rather
    // than rejected.
    return unicode::lossy_utf8(bytes);
}

}  // namespace

std::string filter_sso_error(std::string_view error) {
    std::string kept;
    for (char c : error) {
        // Disallowed characters are skipped without ending the scan, so "access denied!" becomes
        // "accessdenied".
        if (kept.size() == kErrorTextLimit) break;
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (allowed) kept += c;
    }
    return kept;
}

CallbackOutcome judge_callback_line(std::string_view line) {
    // The prefix lets the bare request target be parsed as a URL on the loopback host. A target
    // that does not parse, or any path other than /callback, is NotFound.
    auto url = parse_url("http://127.0.0.1" + std::string(request_target(line)));
    if (!url || url->path != "/callback") return {};
    std::optional<std::string> code, error;
    std::string_view query = url->query ? std::string_view(*url->query) : std::string_view();
    // Splits the query on '&' and skips empty pieces. A later parameter of the same name
    // overwrites an earlier one. An empty code is ignored, but an error parameter counts even when
    // its value is empty.
    for (;;) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            std::size_t eq = piece.find('=');
            std::string name = form_decode(piece.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
            if (name == "code" && !value.empty()) code = std::move(value);
            else if (name == "error") error = std::move(value);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    // An error parameter decides the outcome even when a code came with it.
    if (error) return {CallbackOutcome::Kind::Failed, filter_sso_error(*error)};
    if (code) return {CallbackOutcome::Kind::Code, std::move(*code)};
    return {};
}

std::string callback_response_bytes(std::string_view status, std::string_view message) {
    std::string page = fmt::format(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kestrune</title></head><body><p>{}</p></body></html>",
        message);
    // Content-Length counts the page's bytes, and "Connection: close" tells the browser this
    // socket serves no further request.
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, page.size(), page);
}

std::string encode_pkce_value(std::string_view bytes32) {
    return base64::encode(bytes32, base64::Alphabet::UrlSafe, base64::Padding::None);
}

Result<std::string> pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The OpenSSL error queue is emptied first, so the out-of-memory check after a failure sees
    // only this call's errors.
    ERR_clear_error();
    if (!SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest)) {
        openssl_memory::throw_if_out_of_memory();
        return fail(CliError::other("cannot compute the login challenge"));
    }
    return encode_pkce_value(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Thirty-two random bytes become 43 base64url characters.
Result<std::string> new_pkce_verifier() {
    unsigned char bytes[32];
    ERR_clear_error();
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        openssl_memory::throw_if_out_of_memory();
        return fail(CliError::other("cannot draw random bytes for the login"));
    }
    return encode_pkce_value(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string sso_redirect_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/callback", port); }

Url sso_authorize_url(const ApiClient& client, std::string_view slug, std::string_view redirect,
                      std::string_view challenge) {
    Url url = client.endpoint_url({"auth", "sso", std::string(slug), "authorize"});
    append_query_pairs(url, {{"cli_redirect", std::string(redirect)}, {"cli_challenge", std::string(challenge)}});
    return url;
}

namespace {

// The listed slugs, or nullopt when the backend gave no usable list.
std::optional<std::vector<std::string>> listed_slugs(const ApiClient& client) {
    // A failed request or a non-array answer gives nullopt, which skips the provider check.
    // Entries without a string "slug" are left out.
    auto answer = client.get_json({"auth", "sso", "providers"}, {});
    if (!answer || !answer->is_array()) return std::nullopt;
    std::vector<std::string> slugs;
    for (const Json& provider : *answer) {
        if (!provider.is_object()) continue;
        auto slug = provider.find("slug");
        if (slug != provider.end() && slug->is_string()) slugs.push_back(slug->get<std::string>());
    }
    return slugs;
}

// Clamps to the latest representable time point, so a very large wait cannot overflow now + wait.
// For example, milliseconds::max() gives time_point::max().
std::chrono::steady_clock::time_point deadline_after(std::chrono::milliseconds wait) {
    auto now = std::chrono::steady_clock::now();
    auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
    return wait >= room ? std::chrono::steady_clock::time_point::max() : now + wait;
}

}  // namespace

Result<LoginResponse> sso_loopback_login(std::string_view url, std::uint64_t timeout_seconds, std::string_view slug,
                                         std::chrono::milliseconds wait_limit, Terminal& terminal) {
    auto client = ApiClient::create(url, std::nullopt, timeout_from_seconds(timeout_seconds));
    if (!client) return fail(client.error());
    // The slug becomes one path segment of the authorize page.
    if (auto checked = check_path_segment(slug, "SSO provider"); !checked) return fail(checked.error());

    // Even an empty list is checked, so then every slug is refused and the error lists "none" as
    // available.
    if (auto slugs = listed_slugs(*client)) {
        bool known = std::find(slugs->begin(), slugs->end(), slug) != slugs->end();
        if (!known)
            return fail(CliError::usage(fmt::format("unknown SSO provider '{}'; available: {}", slug,
                                                    slugs->empty() ? std::string("none") : fmt::format("{}", fmt::join(*slugs, ", ")))));
    }

    auto listener = SsoCallbackListener::open();
    if (!listener) return fail(listener.error());
    std::string redirect = sso_redirect_address(listener->port());
    auto verifier = new_pkce_verifier();
    if (!verifier) return fail(verifier.error());
    // Credentials in the base URL are for this program's requests, not for
    // the browser or the terminal.
    auto challenge = pkce_challenge(*verifier);
    if (!challenge) return fail(challenge.error());
    std::string authorize = sso_authorize_url(*client, slug, redirect, *challenge).href_without_credentials();

    terminal.say(
        fmt::format("Opening the browser to log in with '{}'. If it does not open, visit:\n{}", slug, authorize));
    // The printed URL is the fallback when no browser starts.
    (void)terminal.open_url(authorize);

    // Returns the listener's timeout, failure or bad-UTF-8 error unchanged.
    auto code = listener->wait_for_code(deadline_after(wait_limit));
    if (!code) return fail(code.error());

    Json body = {{"code", *code}, {"codeVerifier", *verifier}};
    auto answer = client->post_json({"auth", "sso", "exchange"}, body);
    if (!answer) {
        const CliError& error = answer.error();
        // A 401 from the exchange becomes an auth error naming the API's error code; any other
        // failure passes through as it is.
        if (error.is(CliError::Kind::Api) && error.api_error().status == 401)
            return fail(CliError::auth(fmt::format("SSO login failed: {}", error.api_error().code)));
        return fail(error);
    }
    auto login = read_login_response(*answer);
    // An exchange answer that is not a login response becomes an Other error quoting the reader's
    // description.
    if (!login) return fail(CliError::other(fmt::format("unexpected exchange response: {}", login.error())));
    return std::move(*login);
}

}  // namespace kestrune
