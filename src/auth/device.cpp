/*
 * Runs the device-code sign-in. device_code_login asks auth/device/authorize for a code and checks
 * the answer with read_device_authorization. It then tells the user where to approve and polls
 * auth/device/token until a LoginResponse, a refusal or expiry. All waiting goes through the
 * injected DeviceClock, and the pace comes from the authorize answer's interval, the poll error
 * codes read by map_device_poll_error, and any Retry-After. One client, built without a token,
 * serves every request of a login.
 */
#include "auth/device.hpp"

#include <limits>
#include <thread>

#include <fmt/format.h>

#include "api.hpp"
#include "platform/browser.hpp"
#include "platform/json.hpp"

namespace kestrune {
namespace {

// read_device_authorization reads the first four names as the string fields by index, and the
// six-element length check relies on this count, so the order and size of this list must stay as
// they are.
std::vector<std::string> authorization_fields() {
    return {"deviceCode", "userCode", "verificationUri", "verificationUriComplete", "expiresIn", "interval"};
}

// Extra authorize attempts after the first 429, so at most four authorize requests are sent in
// all.
constexpr std::uint64_t kAuthorizeRetries = 3;
// Seconds to wait before an authorize retry when the 429 answer carries no Retry-After.
constexpr std::uint64_t kDefaultRetryWait = 5;
// Seconds added to the poll interval on each slow_down answer, and added to the current interval
// for a rate-limited poll that gives no Retry-After.
constexpr std::uint64_t kSlowDownStep = 5;

CliError expired_error() {
    return CliError::auth("the device code expired before it was approved: run kestrune login again");
}

// Texts that end up on the user's terminal must not carry terminal controls.
bool has_control_character(std::string_view text) {
    // This pass refuses C0 controls and DEL. Bytes of 0x80 and above pass it, which is why the
    // second pass looks for the two-byte encodings of C1 controls.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    // C1 controls in UTF-8: U+0080..U+009F are encoded as C2 80..C2 9F.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xc2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f)
            return true;
    return false;
}

bool is_api_status(const CliError& error, std::uint16_t status) {
    return error.is(CliError::Kind::Api) && error.api_error().status == status;
}

// Caps the count so that the duration still fits in nanoseconds, about 9,223,372,036 seconds. An
// expiresIn of 2^64-1 is capped to that value instead of wrapping when cast to a signed count.
std::chrono::seconds seconds_of(std::uint64_t n) {
    constexpr std::uint64_t most = std::numeric_limits<std::chrono::seconds::rep>::max() / 1'000'000'000;
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(n, most)));
}

// Clamps at the maximum instead of wrapping, so a huge interval plus kSlowDownStep stays a huge
// wait and never becomes a tiny one.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::expected<DeviceAuthorization, std::string> read_device_authorization(const Json& value) {
    const std::vector<std::string> fields = authorization_fields();
    // Every member is required, so a short array is refused here already.
    if (value.is_array() && value.size() < fields.size())
        return std::unexpected(
            fmt::format("invalid length {}, expected struct DeviceAuthorization with 6 elements", value.size()));
    auto record = json::Record::open(value, "struct DeviceAuthorization", fields);
    if (!record) return std::unexpected(record.error());
    DeviceAuthorization authorization;
    // The pointers let one loop fill the four string fields in the order of authorization_fields.
    // The bound of 4 must match the number of text fields at the front of that list.
    std::string* texts[] = {&authorization.device_code, &authorization.user_code, &authorization.verification_uri,
                            &authorization.verification_uri_complete};
    for (std::size_t i = 0; i < 4; ++i) {
        auto text = record->string(fields[i]);
        if (!text) return std::unexpected(text.error());
        // A code or page holding a control character is refused as a malformed answer, so it is
        // never printed.
        if (has_control_character(*text))
            return std::unexpected(fmt::format("control character in `{}`", fields[i]));
        *texts[i] = std::move(*text);
    }
    // Both numbers must be unsigned 64-bit integers. An interval of 0 makes every poll follow the
    // previous one with no wait.
    auto expires_in = record->uint64("expiresIn");
    if (!expires_in) return std::unexpected(expires_in.error());
    authorization.expires_in = *expires_in;
    auto interval = record->uint64("interval");
    if (!interval) return std::unexpected(interval.error());
    authorization.interval = *interval;
    return authorization;
}

// A pending answer keeps the interval. Because the caller stores the result, an interval of 5
// becomes 10 after one slow_down and 15 after a second. Any code not listed here, including an
// empty one, ends the login.
Result<std::uint64_t> map_device_poll_error(std::string_view code, std::uint64_t interval_seconds) {
    if (code == "authorization_pending") return interval_seconds;
    if (code == "slow_down") return add_saturating(interval_seconds, kSlowDownStep);
    if (code == "access_denied") return fail(CliError::auth("the login was denied in the browser"));
    if (code == "expired_token") return fail(expired_error());
    return fail(CliError::other(fmt::format("unexpected device login answer: {}", code)));
}

DeviceClock real_device_clock() {
    return {[](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
            [] { return std::chrono::steady_clock::now(); }};
}

Result<LoginResponse> device_code_login(std::string_view url, std::uint64_t timeout_seconds, bool open_browser,
                                        Terminal& terminal, const DeviceClock& clock) {
    // No token is used: the device flow starts signed out, and this one client serves authorize
    // and every poll.
    auto client = ApiClient::create(url, std::nullopt, timeout_from_seconds(timeout_seconds));
    if (!client) return fail(client.error());

    Result<Json> answer = client->post_json({"auth", "device", "authorize"}, Json::object());
    // Only a 429 is retried. If the last retry still gets a 429, that error is returned as it is.
    for (std::uint64_t retries = 0; !answer && is_api_status(answer.error(), 429) && retries < kAuthorizeRetries;
         ++retries) {
        // Waits the Retry-After seconds when the answer gave them, otherwise kDefaultRetryWait.
        clock.sleep(seconds_of(answer.error().api_error().retry_after.value_or(kDefaultRetryWait)));
        answer = client->post_json({"auth", "device", "authorize"}, Json::object());
    }
    if (!answer) return fail(answer.error());
    auto authorization = read_device_authorization(*answer);
    if (!authorization)
        return fail(CliError::other(fmt::format("unexpected device authorize response: {}", authorization.error())));

    terminal.say(fmt::format("To log in, open {} and enter the code {}\n(or open {})", authorization->verification_uri,
                             authorization->user_code, authorization->verification_uri_complete));
    // A page the server names is opened only when it is a web page.
    if (open_browser && browser::is_web_url(authorization->verification_uri_complete))
        (void)terminal.open_url(authorization->verification_uri_complete);

    // A lifetime beyond what the clock can hold never expires.
    auto start = clock.now();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    auto lifetime = seconds_of(authorization->expires_in);
    // Comparing against max() - start avoids computing start + lifetime when that sum would
    // overflow.
    if (lifetime < std::chrono::steady_clock::time_point::max() - start) deadline = start + lifetime;
    std::uint64_t interval = authorization->interval;
    // The same body goes with every poll; only the interval changes between polls.
    Json poll_body = {{"deviceCode", authorization->device_code}};

    for (;;) {
        // The wait also comes before the first poll, so no poll is sent sooner than interval
        // seconds after authorizing.
        clock.sleep(seconds_of(interval));
        // Checked after the wait and before the request, so no poll is sent once the lifetime has
        // passed. With expiresIn 600, interval 5 and instant answers, the last poll goes out at
        // 595 s.
        if (deadline && clock.now() >= *deadline) return fail(expired_error());
        auto poll = client->post_json({"auth", "device", "token"}, poll_body);
        if (poll) {
            auto login = read_login_response(*poll);
            if (!login) return fail(CliError::other(fmt::format("unexpected device token response: {}", login.error())));
            return std::move(*login);
        }
        const CliError& error = poll.error();
        // A 400 carries the device flow's error code. map_device_poll_error turns it into the next
        // interval or into the error that ends the login.
        if (is_api_status(error, 400)) {
            auto next = map_device_poll_error(error.api_error().code, interval);
            if (!next) return fail(next.error());
            interval = *next;
        } else if (is_api_status(error, 429)) {
            // A rate-limited poll waits here and then waits the usual interval again at the top of
            // the loop. The stored interval is left unchanged.
            clock.sleep(seconds_of(error.api_error().retry_after.value_or(add_saturating(interval, kSlowDownStep))));
        } else {
            // Any other failure, transport or status, ends the login at once.
            return fail(error);
        }
    }
}

}  // namespace kestrune
