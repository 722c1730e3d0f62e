// Browser sign-in: judging callback lines, the answer bytes, PKCE, the
// loopback listener driven over raw sockets as a browser would, and the whole
// flow against the fake backend.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <fmt/format.h>
#include <thread>

#include "auth/sso_listener.hpp"
#include "auth/sso_loopback.hpp"
#include "platform/base64.hpp"
#include "platform/url.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_browser.hpp"
#include "support/fake_terminal.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Reply;
using Kind = CallbackOutcome::Kind;

using testing::BrowserTerminal;

// Thin wrappers over the shared socket helpers that play the browser.
int connect_to(std::uint16_t port) { return testing::connect_loopback(port); }
using testing::send_all;
std::string read_answer(int fd) { return testing::read_until_closed(fd); }
std::string request(std::uint16_t port, std::string_view bytes, bool end = false) {
    return testing::http_exchange(port, bytes, end);
}
std::string get(std::string_view target) { return testing::browser_get(target); }

// The exact bytes the listener must answer when it accepts a code.
const std::string kCompletePage = callback_response_bytes(
    "200 OK", "Login complete. You can close this tab and return to the terminal.");
const std::string kNotFoundPage = callback_response_bytes("404 Not Found", "Not found");

// Runs wait_for_code on its own thread while the test plays the browser.
struct Waiting {
    // Opens the listener on its own port and starts wait_for_code at once, with the deadline
    // counted from construction.
    explicit Waiting(std::chrono::milliseconds limit = 5s) {
        auto opened = SsoCallbackListener::open();
        EXPECT_TRUE(opened);
        listener.emplace(std::move(*opened));
        port = listener->port();
        auto deadline = std::chrono::steady_clock::now() + limit;
        // The thread uses this, so a Waiting must stay where it was built until get_result
        // returns.
        result = std::async(std::launch::async, [this, deadline] { return listener->wait_for_code(deadline); });
    }
    // Blocks until wait_for_code returns.
    Result<std::string> get_result() { return result.get(); }
    std::optional<SsoCallbackListener> listener;
    std::uint16_t port = 0;
    std::future<Result<std::string>> result;
};

// ---- Judging request lines ----

TEST(SsoCallbackLine, JudgesTargetsAsThePartSays) {
    struct Case {
        std::string line;
        Kind kind;
        std::string text;
    };
    // The path must be exactly /callback, with case kept, no trailing slash and no host; dot
    // segments are resolved. An empty code counts as absent and the last non-empty code wins.
    // Values are percent- and plus-decoded, an invalid sequence becoming U+FFFD. Any error
    // parameter, even empty, fails the login whatever its position; its text keeps only ASCII
    // letters, digits, '-' and '_', up to 64 characters.
    Case cases[] = {
        {"GET /callback?code=abc HTTP/1.1\r\n", Kind::Code, "abc"},
        {"GET /favicon.ico HTTP/1.1\r\n", Kind::NotFound, ""},
        {"GET /callback/?code=abc HTTP/1.1\r\n", Kind::NotFound, ""},
        {"GET /Callback?code=abc HTTP/1.1\r\n", Kind::NotFound, ""},
        {"GET /a/../callback?code=x HTTP/1.1\r\n", Kind::Code, "x"},
        {"GET /callback?code= HTTP/1.1\r\n", Kind::NotFound, ""},
        {"GET /callback HTTP/1.1\r\n", Kind::NotFound, ""},
        {"GET /callback?code=abc&code= HTTP/1.1\r\n", Kind::Code, "abc"},
        {"GET /callback?code=a&code=b HTTP/1.1\r\n", Kind::Code, "b"},
        {"GET /callback?code=a%2Bb+c HTTP/1.1\r\n", Kind::Code, "a+b c"},
        {"GET /callback?&&code=z&state=q& HTTP/1.1\r\n", Kind::Code, "z"},
        {"GET /callback?code HTTP/1.1\r\n", Kind::NotFound, ""},
        {"GET /callback?code=%FF HTTP/1.1\r\n", Kind::Code, "\xEF\xBF\xBD"},
        {"GET /callback?error=access_denied&code=abc HTTP/1.1\r\n", Kind::Failed, "access_denied"},
        {"GET /callback?code=abc&error= HTTP/1.1\r\n", Kind::Failed, ""},
        {"GET /callback?error=%3Cb%3E+bad%C3%A9-x_1 HTTP/1.1\r\n", Kind::Failed, "bbad-x_1"},
        {"GET /callback?error=" + std::string(100, 'e') + " HTTP/1.1\r\n", Kind::Failed, std::string(64, 'e')},
        // Words are split on runs of Unicode white space.
        {"GET\u3000 /callback?code=w\u00a0HTTP/1.1\n", Kind::Code, "w"},
        {"GET\r\n", Kind::NotFound, ""},
        {"", Kind::NotFound, ""},
        {"GET //evil.test/callback?code=1 HTTP/1.1\r\n", Kind::NotFound, ""},
        {"GET http://evil.test/callback?code=1 HTTP/1.1\r\n", Kind::NotFound, ""},
        {"GET /callback#code=1 HTTP/1.1\r\n", Kind::NotFound, ""},
    };
    for (const Case& c : cases) {
        // The judge takes the raw line, with or without its line break.
        CallbackOutcome outcome = judge_callback_line(c.line);
        EXPECT_EQ(outcome.kind, c.kind) << c.line;
        EXPECT_EQ(outcome.text, c.text) << c.line;
    }
}

TEST(SsoCallbackPage, ContentLengthIsThePagesByteLength) {
    std::string bytes = callback_response_bytes("200 OK", "Login failed (x). Return to the terminal for details.");
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kestrune</title></head><body><p>Login failed "
        "(x). Return to the terminal for details.</p></body></html>";
    EXPECT_EQ(bytes, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
    // Multi-byte text counts in bytes.
    std::string wide = callback_response_bytes("200 OK", "é");
    // "é" is two bytes in UTF-8, so the length counts two for it rather than one character.
    EXPECT_NE(wide.find("Content-Length: 108\r\n"), std::string::npos) << wide;
    EXPECT_TRUE(kNotFoundPage.starts_with("HTTP/1.1 404 Not Found\r\n"));
}

TEST(SsoPkce, VerifierAndChallengeAreUnpaddedBase64Url) {
    // RFC 7636, appendix B.
    const unsigned char octets[32] = {116, 24,  223, 180, 151, 153, 224, 37, 79,  250, 96,  125, 216, 173, 187, 186,
                                      22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,   88,  83,  132, 141, 121};
    // Thirty-two bytes give 43 base64 characters once padding is dropped.
    std::string verifier = encode_pkce_value(std::string_view(reinterpret_cast<const char*>(octets), 32));
    EXPECT_EQ(verifier, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(pkce_challenge(verifier).value(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Two fresh verifiers must differ.
    auto a = new_pkce_verifier();
    auto b = new_pkce_verifier();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const std::string& v : {*a, pkce_challenge(*a).value()}) {
        EXPECT_EQ(v.size(), 43u);
        EXPECT_EQ(v.find('='), std::string::npos);
        // Every value must decode with the URL-safe alphabet and no padding.
        EXPECT_TRUE(base64::decode(v, base64::Alphabet::UrlSafe, base64::Padding::None)) << v;
    }
}

TEST(SsoAuthorizeUrl, CarriesTheRedirectThenTheChallenge) {
    auto client = ApiClient::create("http://127.0.0.1:9/api/v1/", std::nullopt, 5s);
    ASSERT_TRUE(client);
    // The slug is encoded as a path segment (space as %20), the redirect as a query value, and
    // cli_redirect comes before cli_challenge.
    EXPECT_EQ(sso_authorize_url(*client, "acme corp", sso_redirect_address(4242), "CH").href(),
              "http://127.0.0.1:9/api/v1/auth/sso/acme%20corp/authorize?cli_redirect=http%3A%2F%2F127.0.0.1%3A4242%2Fcallback"
              "&cli_challenge=CH");
    auto with_query = ApiClient::create("http://127.0.0.1:9/api/v1?tenant=t", std::nullopt, 5s);
    ASSERT_TRUE(with_query);
    // A query already in the base URL stays in front of the two added parameters.
    EXPECT_EQ(sso_authorize_url(*with_query, "a", "r", "c").href(),
              "http://127.0.0.1:9/api/v1/auth/sso/a/authorize?tenant=t&cli_redirect=r&cli_challenge=c");
}

// ---- The listener ----

TEST(SsoListener, AnIdleSpeculativeConnectionDoesNotHoldUpTheCallback) {
    Waiting waiting;
    // The first connection never sends anything, so the listener must not serve connections
    // strictly one after another.
    int idle = connect_to(waiting.port);  // opened first, never sends a byte
    ASSERT_GE(idle, 0);
    int half = connect_to(waiting.port);  // starts a line and stalls
    // A second one sends part of a line and stalls.
    send_all(half, "GET /callb");
    // The real callback comes on a third connection and is answered with the complete page.
    EXPECT_EQ(request(waiting.port, get("/callback?code=the-code&state=s")), kCompletePage);
    // Once the code arrives the listener closes the others, so reading the idle one sees end of
    // stream with no bytes.
    auto code = waiting.get_result();
    ASSERT_TRUE(code) << error_to_string(code.error());
    EXPECT_EQ(*code, "the-code");
    // The abandoned connections are closed once the login has its code.
    EXPECT_EQ(read_answer(idle), "");
    ::close(idle);
    ::close(half);
}

TEST(SsoListener, SpeculativeConnectionsThatCloseOrResetAreDropped) {
    Waiting waiting;
    int closed = connect_to(waiting.port);
    ::close(closed);
    int reset = connect_to(waiting.port);
    // Linger on with zero seconds makes close send a reset instead of a normal shutdown.
    linger hard{1, 0};
    ::setsockopt(reset, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(reset);
    // Gives the listener time to meet both broken connections before the callback.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(request(waiting.port, get("/callback?code=c1")), kCompletePage);
    auto code = waiting.get_result();
    ASSERT_TRUE(code) << error_to_string(code.error());
    EXPECT_EQ(*code, "c1");
}

TEST(SsoListener, OtherPathsGetNotFoundAndWaitingGoesOn) {
    Waiting waiting;
    // Each not-found answer leaves the listener waiting for the next connection.
    for (std::string target : {"/favicon.ico", "/callback/?code=x", "/callback?code=", "/callback?state=only", "*"})
        EXPECT_EQ(request(waiting.port, get(target)), kNotFoundPage) << target;
    // Garbage that is valid UTF-8 is judged like any other line.
    EXPECT_EQ(request(waiting.port, "\r\n"), kNotFoundPage);
    // A line the peer ends without a line break is judged as it stands.
    EXPECT_EQ(request(waiting.port, "hello", true), kNotFoundPage);
    // A connection closed without sending any byte is judged as an empty line.
    EXPECT_EQ(request(waiting.port, "", true), kNotFoundPage);
    // A line longer than 8192 bytes is judged on its first 8192 bytes.
    std::string huge = "GET /callback?code=long&pad=" + std::string(10000, 'p') + " HTTP/1.1\r\n\r\n";
    // The code stands well within the first 8192 bytes, so the cut line still carries it.
    EXPECT_EQ(request(waiting.port, huge), kCompletePage);
    auto code = waiting.get_result();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, "long");
}

TEST(SsoListener, ACutLineIsJudgedOnWhatArrived) {
    Waiting waiting;
    // The code itself stands past byte 8192: only the cut part is judged.
    std::string huge = "GET /callback?pad=" + std::string(9000, 'p') + "&code=late HTTP/1.1\r\n";
    // Cut at 8192 bytes, the line has no code parameter and is not found; waiting goes on.
    EXPECT_EQ(request(waiting.port, huge), kNotFoundPage);
    EXPECT_EQ(request(waiting.port, get("/callback?code=ok")), kCompletePage);
    EXPECT_EQ(*waiting.get_result(), "ok");
}

TEST(SsoListener, AnErrorCallbackFailsTheLoginAfterItsPage) {
    Waiting waiting;
    // The error callback still gets a 200 page, showing the filtered error text in parentheses.
    std::string answer = request(waiting.port, get("/callback?error=access_denied%3Cscript%3E&code=abc"));
    EXPECT_EQ(answer, callback_response_bytes(
                          "200 OK", "Login failed (access_deniedscript). Return to the terminal for details."));
    auto result = waiting.get_result();
    ASSERT_FALSE(result);
    // The login then fails with the same filtered text and exit code 3.
    EXPECT_EQ(result.error().message(), "SSO login failed: access_deniedscript");
    EXPECT_EQ(result.error().exit_code(), 3);
}

TEST(SsoListener, InvalidUtf8EndsTheLogin) {
    Waiting waiting;
    int fd = connect_to(waiting.port);
    // Bytes that are not valid UTF-8 end the whole wait with an exit code 1 error instead of a
    // not-found answer.
    send_all(fd, "GET /callback?code=\xff\xfe HTTP/1.1\r\n\r\n");
    auto result = waiting.get_result();
    ::close(fd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "stream did not contain valid UTF-8");
    EXPECT_EQ(result.error().exit_code(), 1);
}

TEST(SsoListener, NoCallbackBeforeTheDeadlineTimesOut) {
    Waiting waiting(300ms);
    // An open idle connection must not hold the wait past its deadline.
    int idle = connect_to(waiting.port);
    auto start = std::chrono::steady_clock::now();
    auto result = waiting.get_result();
    // Three seconds is a generous limit on top of the 300 ms deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "SSO login timed out waiting for the browser");
    EXPECT_EQ(result.error().exit_code(), 3);
    ::close(idle);
}

TEST(SsoListener, AFloodOfSilentConnectionsCannotBlockTheCallback) {
    Waiting waiting;
    std::vector<int> silent;
    // A hundred silent connections are open before the callback.
    for (int i = 0; i < 100; ++i) silent.push_back(connect_to(waiting.port));
    EXPECT_EQ(request(waiting.port, get("/callback?code=through")), kCompletePage);
    EXPECT_EQ(*waiting.get_result(), "through");
    for (int fd : silent) ::close(fd);
}

// ---- The whole flow ----

Json login_answer() {
    return Json{{"token", "tok"}, {"refreshToken", "ref"}, {"expiresIn", 3600}, {"user", {{"id", "u"}, {"username", "ann"}}}};
}

// Builds a JSON array from the given entries.
Json providers(std::initializer_list<Json> items) { return Json::array_t(items); }

class SsoFlow : public ::testing::Test {
protected:
    Result<LoginResponse> login(BrowserTerminal& terminal, std::string slug = "acme", std::chrono::milliseconds wait = 5s) {
        // Every flow in this fixture uses the shared backend and a five-second browser wait unless
        // told otherwise.
        return sso_loopback_login(backend.url("/api/v1"), 5, slug, wait, terminal);
    }
    FakeBackend backend;
};

TEST_F(SsoFlow, CodeIsExchangedWithTheVerifierOfTheChallenge) {
    backend.on("GET", "/api/v1/auth/sso/providers",
               Reply::json(200, providers({{{"slug", "acme"}, {"displayName", "Acme"}}})));
    backend.on("POST", "/api/v1/auth/sso/exchange", Reply::json(200, login_answer()));
    // The fake terminal gets the query that its browser sends to the callback.
    BrowserTerminal terminal("code=the-code&state=ignored");
    auto result = login(terminal);
    ASSERT_TRUE(result) << error_to_string(result.error());
    EXPECT_EQ(result->token, "tok");
    ASSERT_EQ(terminal.opened_urls.size(), 1u);
    const std::string& url = terminal.opened_urls[0];
    EXPECT_TRUE(url.starts_with(backend.url("/api/v1/auth/sso/acme/authorize?cli_redirect=http%3A%2F%2F127.0.0.1%3A")))
        << url;
    ASSERT_EQ(terminal.said.size(), 1u);
    // The terminal is told the slug and the URL once, in case the browser does not open.
    EXPECT_EQ(terminal.said[0],
              "Opening the browser to log in with 'acme'. If it does not open, visit:\n" + url);
    terminal.wait_for_browser();
    // The fake browser received the complete page.
    EXPECT_EQ(terminal.page, kCompletePage);
    auto seen = backend.requests();
    // Only two requests: the provider list and the exchange.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/api/v1/auth/sso/exchange");
    Json body = seen[1].json();
    EXPECT_EQ(body["code"], "the-code");
    std::string verifier = body["codeVerifier"];
    EXPECT_EQ(verifier.size(), 43u);
    // The verifier sent in the exchange must give the challenge recorded by the fake terminal.
    EXPECT_EQ(pkce_challenge(verifier).value(), terminal.challenge);
    // The exchange body is compact JSON with code as its first key.
    EXPECT_TRUE(seen[1].body.starts_with("{\"code\":"));
    // None of the sign-in requests sends a bearer header.
    for (const auto& r : seen) EXPECT_FALSE(r.has_header("Authorization"));
}

TEST_F(SsoFlow, AnUnusableProviderListIsNotChecked) {
    // A 500, or a 200 whose body is an object rather than an array, cannot be checked, so the
    // login goes on and opens the browser.
    for (Reply list : {Reply::json(500, {{"message", "down"}}), Reply::json(200, {{"slug", "other"}})}) {
        FakeBackend fresh;
        fresh.on("GET", "/api/v1/auth/sso/providers", list);
        fresh.on("POST", "/api/v1/auth/sso/exchange", Reply::json(200, login_answer()));
        BrowserTerminal terminal("code=c");
        auto result = sso_loopback_login(fresh.url("/api/v1"), 5, "acme", 5s, terminal);
        ASSERT_TRUE(result) << error_to_string(result.error());
        EXPECT_EQ(terminal.opened_urls.size(), 1u);
    }
}

TEST_F(SsoFlow, AnUnknownProviderFailsBeforeAnyBrowser) {
    struct Case {
        Json list;
        std::string slug;
        std::string message;
    };
    // Entries without a string slug are skipped, the match is case-sensitive, and duplicates are
    // listed as they come.
    Case cases[] = {
        {Json::array(), "acme", "unknown SSO provider 'acme'; available: none"},
        {providers({{{"slug", "a"}}, {{"name", "b"}}, "c", {{"slug", "d"}}, {{"slug", 5}}}), "x",
         "unknown SSO provider 'x'; available: a, d"},
        {providers({{{"slug", "Acme"}}, {{"slug", "Acme"}}}), "acme", "unknown SSO provider 'acme'; available: Acme, Acme"},
    };
    for (const Case& c : cases) {
        FakeBackend fresh;
        fresh.on("GET", "/api/v1/auth/sso/providers", Reply::json(200, c.list));
        BrowserTerminal terminal("code=c");
        auto result = sso_loopback_login(fresh.url("/api/v1"), 5, c.slug, 5s, terminal);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        // An unknown provider is exit 2 and happens before anything is said or opened.
        EXPECT_EQ(result.error().exit_code(), 2);
        EXPECT_TRUE(terminal.opened_urls.empty());
        EXPECT_TRUE(terminal.said.empty());
    }
}

TEST_F(SsoFlow, ASlugThatCannotBeAPathSegmentIsRefusedBeforeAnyRequest) {
    // Slugs that cannot stand as one path segment are exit 2, refused before even the provider
    // list is fetched.
    for (std::string slug : {"..", ".", "", "a\nb"}) {
        BrowserTerminal terminal("code=c");
        auto result = login(terminal, slug);
        ASSERT_FALSE(result) << slug;
        EXPECT_EQ(result.error().exit_code(), 2) << slug;
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(SsoFlow, ExchangeFailuresKeepThePartsWording) {
    struct Case {
        const char* label;
        Reply reply;
        std::string message;  // "" for the Api error itself
        int exit_code;
    };
    // A 401 names the server's code with exit 3; a 403 stays an Api error with exit 4; a body that
    // is no login answer is exit 1.
    Case cases[] = {
        {"401 names the code", Reply::json(401, {{"code", "invalid_code"}, {"message", "expired"}}),
         "SSO login failed: invalid_code", 3},
        {"403 stays", Reply::json(403, {{"message", "no"}}), "", 4},
        {"not a login answer", Reply::json(200, {{"token", "t"}}), "unexpected exchange response: missing field", 1},
        {"html", Reply::text(200, "<html></html>"), "unexpected exchange response: ", 1},
    };
    for (const Case& c : cases) {
        FakeBackend fresh;
        fresh.on("POST", "/api/v1/auth/sso/exchange", c.reply);
        BrowserTerminal terminal("code=c");
        auto result = sso_loopback_login(fresh.url("/api/v1"), 5, "acme", 5s, terminal);
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().exit_code(), c.exit_code) << c.label;
        if (c.message.empty())
            EXPECT_TRUE(result.error().is(CliError::Kind::Api)) << c.label;
        else
            EXPECT_TRUE(result.error().message().starts_with(c.message)) << c.label << ": " << result.error().message();
    }
}

TEST_F(SsoFlow, AnErrorFromTheProviderEndsTheLoginWithoutExchange) {
    // The provider's error fails the login with exit 3, and no exchange request is sent.
    BrowserTerminal terminal("error=access_denied&code=abc");
    auto result = login(terminal);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "SSO login failed: access_denied");
    EXPECT_EQ(result.error().exit_code(), 3);
    for (const auto& r : backend.requests()) EXPECT_NE(r.path, "/api/v1/auth/sso/exchange");
}

TEST_F(SsoFlow, NoBrowserMeansATimeOut) {
    testing::TerminalScript script;
    // The browser cannot be opened; the URL is still said once and the listener waits until its
    // deadline.
    script.open_url_succeeds = false;
    testing::FakeTerminal terminal(script);
    auto result = sso_loopback_login(backend.url("/api/v1"), 5, "acme", 200ms, terminal);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "SSO login timed out waiting for the browser");
    EXPECT_EQ(terminal.said.size(), 1u);
}

TEST_F(SsoFlow, CredentialsOfTheBaseUrlStayOutOfTheBrowserAndTheTerminal) {
    // Puts user and password into the base URL.
    std::string with_user = "http://user:secret@" + backend.url("/api/v1").substr(std::string("http://").size());
    testing::FakeTerminal terminal;
    // 100 ms with no browser makes the login time out; only what was shown and opened is checked.
    auto result = sso_loopback_login(with_user, 5, "acme", 100ms, terminal);
    ASSERT_FALSE(result);
    ASSERT_EQ(terminal.opened_urls.size(), 1u);
    // The opened URL starts at the host, without the credentials, and the terminal text omits the
    // password.
    EXPECT_TRUE(terminal.opened_urls[0].starts_with(backend.url("/api/v1/auth/sso/acme/authorize?")))
        << terminal.opened_urls[0];
    EXPECT_EQ(terminal.said[0].find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kestrune
