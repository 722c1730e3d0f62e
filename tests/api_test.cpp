/*
 * Exercises ApiClient end to end against FakeBackend servers on loopback. The tests cover how base
 * URLs, tokens and path segments are validated and encoded, what requests look like on the wire,
 * and how answers become JSON values or ApiError values. They also cover transport failures, time
 * limits, redirects, paging and streamed downloads. Pure helpers such as read_response,
 * canonical_reason, parse_retry_after, redirect_target and seconds_text are driven directly from
 * tables of cases. Most tests assert both the returned result and what the backend recorded,
 * including request counts that show whether a request was sent at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api.hpp"
#include "commands/arg_groups.hpp"
#include "commands/requests.hpp"
#include "support/fake_backend.hpp"

using namespace kestrune;
using namespace std::chrono_literals;
using kestrune::testing::FakeBackend;
using kestrune::testing::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Same helper as in the gzip tests, but the token and timeout can be varied; a failed create
// prints the rendered error.
ApiClient client_for(const FakeBackend& backend, std::optional<std::string> token = "tok",
                     std::chrono::milliseconds timeout = 5s) {
    auto client = ApiClient::create(backend.url("/api/v1"), std::move(token), timeout);
    EXPECT_TRUE(client) << error_to_string(client.error());
    return *client;
}

// A loopback port with nothing listening on it.
int closed_port() {
    // Binding to port 0 lets the kernel pick a free loopback port; getsockname reads which one,
    // and closing the socket leaves that port without a listener, so connecting to it is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Builds count objects with consecutive ids; for example items(200, 3) gives ids 200, 201 and 202.
Json items(int from, int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back({{"id", from + i}});
    return list;
}

}  // namespace

// --- Building the client and its URLs ----------------------------------

TEST(ApiClientCreate, TrimsAndParsesTheBaseUrl) {
    // Surrounding spaces and all three trailing slashes are removed, so the href ends in /api/v1
    // and appended segments get exactly one slash.
    auto client = ApiClient::create("  http://h:1/api/v1///  ", std::nullopt, 30s);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->base_url().href(), "http://h:1/api/v1");
    EXPECT_EQ(client->endpoint_url({"teams"}).href(), "http://h:1/api/v1/teams");
    // A base with no path still yields a single-slash endpoint path.
    EXPECT_EQ(ApiClient::create("http://h", std::nullopt, 30s)->endpoint_url({"health"}).path, "/health");
}

TEST(ApiClientCreate, RefusesUrlsThatCannotTakeSegments) {
    struct Case {
        const char* url;
        const char* message;
    };
    // Every input must fail as a usage error with exit code 2; the last case shows the message
    // echoes the URL with its user and password left out.
    const Case cases[] = {
        {"example.com", "invalid url 'example.com': relative URL without a base"},
        {"localhost:8080", "invalid url 'localhost:8080'"},
        {"mailto:x", "invalid url 'mailto:x'"},
        {" http://h:99999 ", "invalid url ' http://h:99999 ': invalid port number"},
        {"http://user:secret@:1/", "invalid url 'http://:1/': empty host"},
    };
    for (const auto& c : cases) {
        auto client = ApiClient::create(c.url, std::nullopt, 30s);
        ASSERT_FALSE(client) << c.url;
        EXPECT_EQ(client.error().kind(), CliError::Kind::Usage);
        EXPECT_EQ(client.error().message(), c.message);
        EXPECT_EQ(client.error().exit_code(), 2);
    }
}

TEST(ApiClientCreate, TokenIsTrimmedAndBlankMeansNone) {
    // Trimming happens only in create: a blank token becomes none there, while with_token keeps
    // its value as given, spaces included.
    EXPECT_EQ(ApiClient::create("http://h", "  abc \n", 30s)->token(), "abc");
    EXPECT_EQ(ApiClient::create("http://h", "   ", 30s)->token(), std::nullopt);
    auto client = *ApiClient::create("http://h", "abc", 30s);
    EXPECT_EQ(client.with_token(" x ").token(), " x ");
}

TEST(ApiClientUrls, SegmentsAreEncodedOneByOne) {
    // The base's query and fragment are kept after the appended segments.
    auto client = *ApiClient::create("http://h/api/v1?keep=1#top", std::nullopt, 30s);
    struct Case {
        PathSegments segments;
        const char* href;
    };
    // Each segment is percent-encoded as a whole, including slash, question mark and percent;
    // non-ASCII text goes out as its UTF-8 bytes, and an empty segment yields a double slash.
    // endpoint_url itself drops "." and ".." and strips the tab; the request methods refuse such
    // segments earlier, as a later test shows.
    const Case cases[] = {
        {{"flags", "a b/c?d%e"}, "http://h/api/v1/flags/a%20b%2Fc%3Fd%25e?keep=1#top"},
        {{"flags", "é"}, "http://h/api/v1/flags/%C3%A9?keep=1#top"},
        {{"teams", "", "x"}, "http://h/api/v1/teams//x?keep=1#top"},
        {{".", "..", "x\ty"}, "http://h/api/v1/xy?keep=1#top"},
    };
    for (const auto& c : cases) EXPECT_EQ(client.endpoint_url(c.segments).href(), c.href);
}

// --- Requests as the server sees them ----------------------------------

TEST(ApiRequests, GetCarriesQueryTokenAndOnlyTheUsualHeaders) {
    FakeBackend backend;
    backend.on("GET", "/api/v1/things", Reply::json(200, {{"ok", true}}));
    // Query pairs keep their order, a repeated key stays repeated, and a space is encoded as +.
    auto answer = client_for(backend).get_json({"things"}, {{"q", "a b"}, {"tag", "x"}, {"tag", "y"}});
    ASSERT_TRUE(answer) << error_to_string(answer.error());
    EXPECT_EQ(*answer, Json({{"ok", true}}));
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/v1/things?q=a+b&tag=x&tag=y");
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    // Only Accept and Authorization are expected; a bodiless GET carries no User-Agent,
    // Accept-Encoding or Content-Type.
    EXPECT_FALSE(seen[0].has_header("User-Agent"));
    EXPECT_FALSE(seen[0].has_header("Accept-Encoding"));
    EXPECT_FALSE(seen[0].has_header("Content-Type"));
    EXPECT_EQ(seen[0].body, "");
}

TEST(ApiRequests, BodiesAreCompactJsonWithSortedKeys) {
    FakeBackend backend;
    backend.on("POST", "/api/v1/flags", Reply::json(201, {{"id", "f1"}}));
    backend.on("PATCH", "/api/v1/flags/f1", Reply::json(200, {{"id", "f1"}}));
    auto client = client_for(backend);
    Json body = {{"zeta", 1}, {"alpha", {{"b", "é"}, {"a", Json::array({1, 2})}}}};
    ASSERT_TRUE(client.post_json({"flags"}, body));
    // A 5000-byte value makes the PATCH body large; the test requires that no Expect header is
    // sent even so.
    std::string big(5000, 'x');
    ASSERT_TRUE(client.send_json(HttpMethod::patch(), {"flags", "f1"}, {{"v", "1"}}, Json{{"big", big}}));
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, R"({"alpha":{"a":[1,2],"b":"é"},"zeta":1})");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].method, "PATCH");
    EXPECT_EQ(seen[1].target, "/api/v1/flags/f1?v=1");
    EXPECT_FALSE(seen[1].has_header("Expect"));  // no 100-continue round trip
    // The JSON text adds 10 characters around the value: {"big":" is 8 and the closing "} is 2.
    EXPECT_EQ(seen[1].body.size(), big.size() + 10);
}

TEST(ApiRequests, QueryFollowsTheBaseQueryAndBlankTokenSendsNoAuthorization) {
    FakeBackend backend;
    backend.on("DELETE", "/x/y", Reply::empty(204));
    // The base carries its own query, so the request's pairs come after base=1; a token of only
    // spaces trims to none, so no Authorization header is sent.
    auto client = *ApiClient::create(backend.url("/x?base=1"), " ", 5s);
    // A 204 with no body reads as an empty object, as for an empty 200.
    auto answer = client.send_json(HttpMethod::del(), {"y"}, {{"a", "1"}}, std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json::object());
    auto seen = backend.requests();
    EXPECT_EQ(seen[0].target, "/x/y?base=1&a=1");
    EXPECT_FALSE(seen[0].has_header("Authorization"));
}

TEST(ApiRequests, RawMethodTokens) {
    // from_token keeps any token-shaped name and its case; empty names, names with spaces and
    // names with CR LF are refused.
    EXPECT_EQ(HttpMethod::from_token("PURGE")->name, "PURGE");
    EXPECT_EQ(HttpMethod::from_token("get")->name, "get");
    EXPECT_FALSE(HttpMethod::from_token(""));
    EXPECT_FALSE(HttpMethod::from_token("GE T"));
    EXPECT_FALSE(HttpMethod::from_token("GET\r\n"));

    FakeBackend backend;
    backend.on("PURGE", "/api/v1/cache", Reply::json(200, {{"purged", 1}}));
    auto client = client_for(backend);
    auto url = client.endpoint_url({"cache"});
    // send_to_url takes an already built Url, so a custom method can reach an endpoint directly.
    auto answer = client.send_to_url(*HttpMethod::from_token("PURGE"), url, {}, std::nullopt);
    ASSERT_TRUE(answer) << error_to_string(answer.error());
    EXPECT_EQ((*answer)["purged"], 1);
}

TEST(ApiRequests, SegmentsThatWouldNotStayOneSegmentAreRefusedBeforeSending) {
    FakeBackend backend;
    auto client = client_for(backend);
    // Empty and dot segments and strings holding control bytes are all refused as usage errors.
    for (std::string bad : {"", ".", "..", "a\nb", "a\x7f", "\xc2\x85"}) {
        auto r = client.get_json({"flags", bad}, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), CliError::Kind::Usage);
        EXPECT_THAT(r.error().message(), StartsWith("invalid path segment '"));
    }
    EXPECT_FALSE(client.download_to({".."}, {}, [](std::string_view) -> Status { return {}; }));
    // None of the refused calls reached the server, download_to included.
    EXPECT_EQ(backend.request_count(), 0u);

    EXPECT_TRUE(check_path_segment("my-flag.v2", "flag key"));
    // Slashes, spaces and percent signs are allowed here; they are encoded later, not refused.
    EXPECT_TRUE(check_path_segment("a/b c%", "flag key"));
    auto refused = check_path_segment("x\x1b[31m", "flag key");
    ASSERT_FALSE(refused);
    // The refusal escapes the control byte as \x1B, so the raw terminal escape is not echoed.
    EXPECT_EQ(refused.error().message(),
              "invalid flag key 'x\\x1B[31m': it cannot be empty, \".\" or \"..\", or hold control characters");
}

TEST(ApiRequests, TokenThatCannotBeAHeaderFailsWithoutSending) {
    FakeBackend backend;
    // with_token skips trimming, so the CR LF reaches header building. That fails as a
    // network-kind builder error whose message leaves out the token text, and nothing is sent.
    auto client = client_for(backend).with_token("abc\r\nX-Injected: 1");
    auto r = client.get_json({"teams"}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    EXPECT_THAT(r.error().message(), StartsWith("builder error for url (http://127.0.0.1:"));
    EXPECT_THAT(r.error().message(), Not(HasSubstr("abc")));
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST(ApiRequests, OnlyHttpAndHttpsAreSpoken) {
    // The ftp URL passes create but is refused at send time; the message shows the URL without its
    // user and password.
    auto client = *ApiClient::create("ftp://u:pw@h/x", "tok", 5s);
    auto r = client.get_json({"y"}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    EXPECT_EQ(r.error().message(), "builder error for url (ftp://h/x/y): URL scheme is not allowed");
}

// --- Reading answers ----------------------------------------------------

TEST(ReadResponse, Rules) {
    // The long texts exercise cutting. Error messages take the first 200 bytes of the HTML, and
    // wrapped text keeps 400 bytes, which is 200 of the two-byte é characters.
    std::string html = "<html>" + std::string(5000, 'h') + "</html>";
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "é";
    struct Case {
        std::uint16_t status;
        std::string body;
        Json value;              // the value, or the ApiError's body
        const char* code;        // nullptr: success
        const char* message;
    };
    // A blank body, even one holding an ideographic space, gives an empty object. Any JSON value
    // is returned as is. Text that is not one JSON value, including JSON with trailing text or
    // nesting 129 deep, is wrapped as a message of at most 200 bytes (129 plus 71), or 400 for the
    // long text. An invalid byte becomes the UTF-8 replacement character.
    const Case cases[] = {
        {204, "", Json::object(), nullptr, nullptr},
        {200, " \n\u3000 ", Json::object(), nullptr, nullptr},
        {200, "OK", {{"message", "OK"}}, nullptr, nullptr},
        {200, "[1,2]", Json::array({1, 2}), nullptr, nullptr},
        {200, "\"text\"", Json("text"), nullptr, nullptr},
        {200, "{\"a\":1} trailing", {{"message", "{\"a\":1} trailing"}}, nullptr, nullptr},
        {200, std::string(129, '[') + std::string(129, ']'),
         {{"message", std::string(129, '[') + std::string(71, ']')}}, nullptr, nullptr},
        {200, long_text, {{"message", long_text.substr(0, 400)}}, nullptr, nullptr},
        {200, "\xff{", {{"message", "\xef\xbf\xbd{"}}, nullptr, nullptr},
        {502, html, {{"message", html.substr(0, 200)}}, "unknown", nullptr},
        {404, R"({"error":"flag_missing"})", {{"error", "flag_missing"}}, "flag_missing", "Not Found"},
        {409, R"({"code":7,"error":"conflict","message":""})", {{"code", 7}, {"error", "conflict"}, {"message", ""}},
         "conflict", ""},
        {400, R"({"code":"","message":"bad"})", {{"code", ""}, {"message", "bad"}}, "", "bad"},
        {599, "", Json::object(), "unknown", "request failed"},
        {302, "", Json::object(), "unknown", "Found"},
        {422, "[\"x\"]", Json::array({"x"}), "unknown", "Unprocessable Entity"},
        {101, "", Json::object(), "unknown", "Switching Protocols"},
    };
    for (const auto& c : cases) {
        HttpAnswer answer;
        answer.status = c.status;
        answer.body = c.body;
        auto r = read_response(answer);
        // A null code marks a success case.
        if (!c.code) {
            ASSERT_TRUE(r) << c.status << " " << c.body.substr(0, 40);
            EXPECT_EQ(*r, c.value) << c.body.substr(0, 40);
            continue;
        }
        ASSERT_FALSE(r) << c.status;
        ASSERT_EQ(r.error().kind(), CliError::Kind::Api);
        const ApiError& e = r.error().api_error();
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.code, c.code) << c.status;
        EXPECT_EQ(e.body, c.value) << c.status;
        // A null expected message stands for the HTML case, whose message is the first 200 bytes
        // of the body.
        if (c.message) EXPECT_EQ(e.message, c.message) << c.status;
        else EXPECT_EQ(e.message, html.substr(0, 200));
    }
    HttpAnswer not_found{404, {}, R"({"error":"flag_missing"})", ""};
    // error_to_string renders the message, then the code, then the status.
    EXPECT_EQ(error_to_string(read_response(not_found).error()), "Not Found (code flag_missing, HTTP 404)");
}

TEST(ReadResponse, ReasonPhrases) {
    int known = 0;
    // Exactly 61 statuses between 100 and 599 have a canonical phrase; the listed gaps, such as
    // 103, 306 and 599, give nullptr.
    for (int s = 100; s < 600; ++s) known += canonical_reason(static_cast<std::uint16_t>(s)) != nullptr;
    EXPECT_EQ(known, 61);
    EXPECT_STREQ(canonical_reason(203), "Non Authoritative Information");
    EXPECT_STREQ(canonical_reason(413), "Payload Too Large");
    EXPECT_STREQ(canonical_reason(416), "Range Not Satisfiable");
    EXPECT_STREQ(canonical_reason(418), "I'm a teapot");
    EXPECT_STREQ(canonical_reason(226), "IM Used");
    EXPECT_STREQ(canonical_reason(511), "Network Authentication Required");
    for (std::uint16_t s : {103, 299, 306, 419, 420, 427, 499, 509, 599}) EXPECT_EQ(canonical_reason(s), nullptr) << s;
}

TEST(ReadResponse, RetryAfter) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> seconds;
    };
    // Retry-After is read only as a number of seconds. Surrounding whitespace and one leading +
    // are allowed, and the full uint64 range fits. Overflow, dates, a lone sign, negatives,
    // fractions, empty text and trailing non-digits give nullopt.
    const Case cases[] = {
        {"120", 120},
        {"  +7\t", 7},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"1\xc3\xa9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << c.value;
}

TEST(ReadResponse, ErrorAnswersFromTheServer) {
    FakeBackend backend;
    struct Case {
        int status;
        int exit_code;
    };
    // Exit codes by status: 401 gives 3, 403 gives 4, 404 gives 5, 409 gives 6, and 500 and 502
    // give 7; 400, 429 and the out-of-range 600 give 1.
    const Case cases[] = {{400, 1}, {401, 3}, {403, 4}, {404, 5}, {409, 6}, {429, 1}, {500, 7}, {502, 7}, {600, 1}};
    auto client = client_for(backend);
    for (const auto& c : cases) {
        std::string path = "/api/v1/s" + std::to_string(c.status);
        Reply reply = Reply::json(c.status, {{"code", "c"}, {"message", "m"}});
        reply.reason = "Whatever The Server Says";
        // The padded Retry-After value is parsed on every error status, giving 30 each time.
        reply.with_header("Retry-After", " 30 ");
        backend.on("GET", path, reply);
        auto r = client.get_json({"s" + std::to_string(c.status)}, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().exit_code(), c.exit_code) << c.status;
        EXPECT_EQ(r.error().api_error().retry_after, 30u);
    }
    backend.on("GET", "/api/v1/teapot", Reply::empty(418));
    auto teapot = client.get_json({"teapot"}, {});
    // An empty 418 answer falls back to its canonical phrase and the code "unknown".
    EXPECT_EQ(error_to_string(teapot.error()), "I'm a teapot (code unknown, HTTP 418)");
}

// --- Transport failures and time limits --------------------------------

TEST(ApiTransport, RefusedConnection) {
    // Connecting to the closed port must fail as a network error with exit 7, worded with the
    // "cannot connect: " prefix.
    auto client = *ApiClient::create("http://127.0.0.1:" + std::to_string(closed_port()) + "/api", "t", 5s);
    auto r = client.get_json({"teams"}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    EXPECT_EQ(r.error().exit_code(), 7);
    // download_to gives the same prefix as get_json, so both paths classify a refused connection
    // alike.
    EXPECT_THAT(r.error().message(), StartsWith("cannot connect: error sending request for url (http://127.0.0.1:"));
    auto d = client.download_to({"export"}, {}, [](std::string_view) -> Status { return {}; });
    ASSERT_FALSE(d);
    EXPECT_THAT(d.error().message(), StartsWith("cannot connect: "));
}

TEST(ApiTransport, ServerThatNeverAnswersTimesOut) {
    FakeBackend backend;
    Reply slow = Reply::json(200, Json::object());
    slow.delay = 10s;
    backend.on("GET", "/api/v1/slow", slow);
    // The 300 ms limit must fire long before the 10 s delay; the elapsed bounds check it neither
    // fires early nor waits for the reply.
    auto client = client_for(backend, "t", 300ms);
    auto start = std::chrono::steady_clock::now();
    auto r = client.get_json({"slow"}, {});
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    EXPECT_THAT(r.error().message(), StartsWith("request timed out: error sending request for url (http://127.0.0.1:"));
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 2s);
}

TEST(ApiTransport, TotalLimitCoversASlowBody) {
    FakeBackend backend;
    Reply trickle = Reply::text(200, std::string(20, 'x'));
    // Twenty one-byte pieces 50 ms apart take about a second, past the 400 ms limit, so for
    // get_json the limit covers the whole request, not just gaps.
    trickle.piece_size = 1;
    trickle.piece_delay = 50ms;  // never idle for long, but 1 s in all
    backend.on("GET", "/api/v1/trickle", trickle);
    auto r = client_for(backend, "t", 400ms).get_json({"trickle"}, {});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("request timed out: error reading response body for url"));
}

TEST(ApiTransport, ZeroTimeoutMeansNoLimit) {
    FakeBackend backend;
    Reply slow = Reply::json(200, {{"late", true}});
    slow.delay = 300ms;
    backend.on("GET", "/api/v1/slow", slow);
    // A zero duration disables the limit, so the 300 ms delay is waited out.
    auto r = client_for(backend, "t", 0ms).get_json({"slow"}, {});
    ASSERT_TRUE(r) << error_to_string(r.error());
    EXPECT_EQ((*r)["late"], true);
}

TEST(ApiTransport, ConnectLimitCoversTheTlsHandshake) {
    // The fake backend never answers a TLS hello, so the handshake stalls.
    FakeBackend backend;
    // The fourth create argument sets a 300 ms connect limit under the 5 s total; both get_json
    // and download_to must time out within 3 s.
    auto client = *ApiClient::create("https://127.0.0.1:" + std::to_string(backend.port()) + "/api", "t", 5s, 300ms);
    auto start = std::chrono::steady_clock::now();
    auto r = client.get_json({"teams"}, {});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("request timed out: "));
    auto d = client.download_to({"export"}, {}, [](std::string_view) -> Status { return {}; });
    ASSERT_FALSE(d);
    EXPECT_THAT(d.error().message(), StartsWith("request timed out: "));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(ApiTransport, ConnectionClosedWithoutAnswer) {
    FakeBackend backend;
    Reply hangup;
    hangup.close_without_answer = true;
    backend.on("GET", "/api/v1/gone", hangup);
    auto r = client_for(backend).get_json({"gone"}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    // Without a connect failure, the message starts with the bare "error sending request" wording
    // and no "cannot connect" prefix.
    EXPECT_THAT(r.error().message(), StartsWith("error sending request for url (http://127.0.0.1:"));
}

TEST(ApiTransport, WriteOnAReusedConnectionIsNeverSentTwice) {
    FakeBackend backend;
    backend.on("GET", "/api/v1/ping", Reply::json(200, Json::object()));
    Reply hangup;
    hangup.close_without_answer = true;
    backend.on("POST", "/api/v1/things", hangup);
    ApiClient client = client_for(backend);
    // The POST goes over the kept connection and is dropped; it must fail rather than be sent
    // again, so the backend sees exactly two requests.
    ASSERT_TRUE(client.get_json({"ping"}, {}));  // leaves a connection to reuse
    auto r = client.post_json({"things"}, Json{{"a", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    EXPECT_EQ(backend.request_count(), 2u);
}

// --- Redirects ----------------------------------------------------------

TEST(ApiRedirects, GetFollowsAndDropsTheTokenAcrossOrigins) {
    FakeBackend backend, other;
    other.on("GET", "/elsewhere", Reply::json(200, {{"where", "other"}}));
    // First a relative 302 on the same server, then a 301 to another server: Authorization is sent
    // on the same origin but dropped at the other one.
    backend.on("GET", "/api/v1/a", Reply::empty(302).with_header("Location", "/api/v1/b"));
    backend.on("GET", "/api/v1/b", Reply::empty(301).with_header("Location", other.url("/elsewhere")));
    auto r = client_for(backend).get_json({"a"}, {});
    ASSERT_TRUE(r) << error_to_string(r.error());
    EXPECT_EQ((*r)["where"], "other");
    auto here = backend.requests();
    ASSERT_EQ(here.size(), 2u);
    EXPECT_EQ(here[1].header("Authorization"), "Bearer tok");
    auto there = other.requests();
    ASSERT_EQ(there.size(), 1u);
    EXPECT_FALSE(there[0].has_header("Authorization"));
}

TEST(ApiRedirects, WritesAreNotTurnedIntoReads) {
    FakeBackend backend;
    // A 302 after a POST is not followed as a GET; the 302 itself becomes the ApiError, with its
    // reason phrase as the message, after one request.
    backend.on("POST", "/api/v1/flags", Reply::empty(302).with_header("Location", "/api/v1/list"));
    auto r = client_for(backend).post_json({"flags"}, Json{{"key", "k"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().api_error().status, 302);
    EXPECT_EQ(r.error().api_error().message, "Found");
    EXPECT_EQ(backend.request_count(), 1u);
}

TEST(ApiRedirects, BodiesOnlyFollowWithinTheOrigin) {
    FakeBackend backend, other;
    // A 307 within the origin is followed with the same method, body and token; a 308 to another
    // origin is not followed, and that server sees nothing.
    backend.on("PUT", "/api/v1/a", Reply::empty(307).with_header("Location", "/api/v1/b"));
    backend.on("PUT", "/api/v1/b", Reply::json(200, {{"ok", 1}}));
    backend.on("PUT", "/api/v1/c", Reply::empty(308).with_header("Location", other.url("/c")));
    auto client = client_for(backend);
    auto same = client.send_json(HttpMethod::put(), {"a"}, {}, Json{{"v", 1}});
    ASSERT_TRUE(same) << error_to_string(same.error());
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].body, R"({"v":1})");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok");

    auto cross = client.send_json(HttpMethod::put(), {"c"}, {}, Json{{"v", 1}});
    ASSERT_FALSE(cross);
    EXPECT_EQ(cross.error().api_error().status, 308);
    EXPECT_EQ(other.request_count(), 0u);
}

TEST(ApiRedirects, AtMostTenInARow) {
    FakeBackend backend;
    // The self-redirecting route is read once plus ten follows, 11 requests in all, and then fails
    // as a network error; a 302 with no Location is not followed and is reported as an ordinary
    // API error.
    backend.on("GET", "/api/v1/loop", Reply::empty(302).with_header("Location", "/api/v1/loop"));
    backend.on("GET", "/api/v1/nowhere", Reply::empty(302));
    auto client = client_for(backend);
    auto r = client.get_json({"loop"}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    EXPECT_THAT(r.error().message(), HasSubstr("too many redirects"));
    EXPECT_EQ(backend.request_count(), 11u);
    auto no_location = client.get_json({"nowhere"}, {});
    ASSERT_FALSE(no_location);
    EXPECT_EQ(error_to_string(no_location.error()), "Found (code unknown, HTTP 302)");
}

// --- Paged lists --------------------------------------------------------

TEST(ApiPaging, AllPagesOverOneConnection) {
    FakeBackend backend;
    // The handler reads offset from the query and serves up to 200 of 450 items, so offsets 0, 200
    // and 400 return 200, 200 and 50 items.
    backend.on("GET", "/api/v1/flags", kestrune::testing::ReplyHandler([](const auto& request) {
                   int offset = std::stoi(request.query.substr(request.query.find("offset=") + 7));
                   int count = std::min(200, 450 - offset);
                   return Reply::json(200, {{"items", items(offset, count)},
                                            {"meta", {{"offset", offset}, {"limit", 200}, {"total", 450}}}});
               }));
    // get_all_pages appends limit=200 and an offset after the caller's query and keeps reading
    // while the total says more remain; all three pages share one connection.
    auto all = client_for(backend).get_all_pages({"flags"}, {{"archived", "false"}});
    ASSERT_TRUE(all) << error_to_string(all.error());
    ASSERT_EQ(all->size(), 450u);
    EXPECT_EQ((*all)[449]["id"], 449);
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, "/api/v1/flags?archived=false&limit=200&offset=0");
    EXPECT_EQ(seen[1].target, "/api/v1/flags?archived=false&limit=200&offset=200");
    EXPECT_EQ(seen[2].target, "/api/v1/flags?archived=false&limit=200&offset=400");
    EXPECT_EQ(backend.connection_count(), 1u);
}

TEST(ApiPaging, StopRule) {
    struct Case {
        const char* name;
        std::function<Json(int offset)> page;
        std::vector<std::string> offsets;
        int items;  // -1: fails
    };
    // Builds a page source that always returns per_page items, setting meta.total only when total
    // is not null.
    auto paged = [](int per_page, Json total) {
        return [per_page, total](int offset) {
            Json meta = Json::object();
            if (!total.is_null()) meta["total"] = total;
            return Json{{"items", items(offset, per_page)}, {"meta", meta}};
        };
    };
    // Paging continues only on a non-negative integer total. With total 250 and 100 per page,
    // offsets 0, 100 and 200 are read and all 300 items kept, since offset 300 reaches the total.
    // Any other total, or an empty page, stops after one page. A bare array counts as the whole
    // list; a body with no items array, or a scalar, fails as kind Other.
    const Case cases[] = {
        {"short pages", paged(100, 250), {"0", "100", "200"}, 300},
        {"no total", paged(200, nullptr), {"0"}, 200},
        {"string total", paged(200, "450"), {"0"}, 200},
        {"negative total", paged(200, -5), {"0"}, 200},
        {"fractional total", paged(200, 450.0), {"0"}, 200},
        {"empty page", paged(0, 450), {"0"}, 0},
        {"bare array", [](int) { return Json::array({1, 2, 3}); }, {"0"}, 3},
        {"no items", [](int) { return Json{{"data", Json::array()}}; }, {"0"}, -1},
        {"items not an array", [](int) { return Json{{"items", Json::object()}}; }, {"0"}, -1},
        {"scalar", [](int) { return Json(5); }, {"0"}, -1},
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        backend.on("GET", "/api/v1/list", kestrune::testing::ReplyHandler([&](const auto& request) {
                       int offset = std::stoi(request.query.substr(request.query.find("offset=") + 7));
                       return Reply::json(200, c.page(offset));
                   }));
        auto r = client_for(backend).get_all_pages({"list"}, {});
        std::vector<std::string> offsets;
        // Each recorded offset is taken as text from after "offset=" in the query.
        for (const auto& req : backend.requests()) offsets.push_back(req.query.substr(req.query.find("offset=") + 7));
        EXPECT_EQ(offsets, c.offsets) << c.name;
        if (c.items < 0) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().kind(), CliError::Kind::Other);
            EXPECT_EQ(r.error().message(), "unexpected list response: no items");
        } else {
            ASSERT_TRUE(r) << c.name;
            EXPECT_EQ(r->size(), static_cast<std::size_t>(c.items)) << c.name;
        }
    }
}

TEST(ApiPaging, PageArgs) {
    FakeBackend backend;
    backend.on("GET", "/api/v1/envs", Reply::json(200, {{"items", items(0, 3)}, {"meta", {{"total", 3}}}}));
    auto client = client_for(backend);
    // With the third field true, the given 5 and 7 are not sent. Every page is fetched with
    // limit=200 from offset 0, and meta is rewritten to offset 0, the item count as limit, and the
    // total. Otherwise the first field is sent as limit and the second as offset, each only when
    // set, and meta is left alone.
    auto all = list_with_page_args(client, {"envs"}, {{"q", "x"}}, PageArgs{5, 7, true});
    ASSERT_TRUE(all);
    EXPECT_EQ((*all)["meta"], Json({{"offset", 0}, {"limit", 3}, {"total", 3}}));
    EXPECT_EQ((*all)["items"].size(), 3u);
    ASSERT_TRUE(list_with_page_args(client, {"envs"}, {{"q", "x"}}, PageArgs{20, std::nullopt, false}));
    ASSERT_TRUE(list_with_page_args(client, {"envs"}, {}, PageArgs{std::nullopt, 40, false}));
    auto one = list_with_page_args(client, {"envs"}, {}, PageArgs{});
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)["meta"], Json({{"total", 3}}));  // unchanged
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].target, "/api/v1/envs?q=x&limit=200&offset=0");
    EXPECT_EQ(seen[1].target, "/api/v1/envs?q=x&limit=20");
    EXPECT_EQ(seen[2].target, "/api/v1/envs?offset=40");
    EXPECT_EQ(seen[3].target, "/api/v1/envs");
}

// --- Downloads ----------------------------------------------------------

namespace {
// Appends every piece handed to its writer so a test can compare all bytes received; the writer
// captures this, so the Collector must outlive the download.
struct Collector {
    std::string bytes;
    ByteWriter writer() {
        return [this](std::string_view piece) -> Status {
            bytes.append(piece);
            return {};
        };
    }
};
}  // namespace

TEST(ApiDownload, WritesTheBodyByteForByte) {
    FakeBackend backend;
    std::string body;
    // Every byte value occurs, so any text conversion or re-encoding of the body would show in the
    // comparison.
    for (int i = 0; i < 300000; ++i) body += static_cast<char>(i * 7 % 256);
    backend.on("GET", "/api/v1/export", Reply::text(200, body, "application/octet-stream"));
    backend.on("GET", "/api/v1/empty", Reply::empty(200));
    Collector out;
    auto client = client_for(backend);
    auto n = client.download_to({"export"}, {{"format", "ndjson"}}, out.writer());
    ASSERT_TRUE(n) << error_to_string(n.error());
    EXPECT_EQ(*n, body.size());
    EXPECT_EQ(out.bytes, body);
    EXPECT_EQ(backend.requests()[0].target, "/api/v1/export?format=ndjson");
    EXPECT_EQ(backend.requests()[0].header("Authorization"), "Bearer tok");
    Collector none;
    // An empty body reports zero bytes and never adds anything to the collector.
    EXPECT_EQ(*client.download_to({"empty"}, {}, none.writer()), 0u);
    EXPECT_EQ(none.bytes, "");
}

TEST(ApiDownload, ErrorAnswerWritesNothing) {
    FakeBackend backend;
    backend.on("GET", "/api/v1/export", Reply::json(404, {{"code", "missing"}, {"message", "no such export"}}));
    Collector out;
    // An error answer is returned as an ApiError with exit 5, and none of its body is written out.
    auto r = client_for(backend).download_to({"export"}, {}, out.writer());
    ASSERT_FALSE(r);
    EXPECT_EQ(error_to_string(r.error()), "no such export (code missing, HTTP 404)");
    EXPECT_EQ(r.error().exit_code(), 5);
    EXPECT_EQ(out.bytes, "");
}

TEST(ApiDownload, StallIsWordedAndKeepsWhatArrived) {
    FakeBackend backend;
    Reply stall = Reply::text(200, std::string(1000, 'a'));
    // The server sends 100 bytes and then goes quiet. download_to reports an idle stall with the
    // limit shown as 0.3s, and the 100 bytes already written stay in the collector.
    stall.stall_after = 100;
    backend.on("GET", "/api/v1/export", stall);
    Collector out;
    auto r = client_for(backend, "t", 300ms).download_to({"export"}, {}, out.writer());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    EXPECT_THAT(r.error().message(),
                StartsWith("no data from the server for 0.3s; raise --timeout or KESTRUNE_TIMEOUT to wait longer: "
                           "error reading response body for url (http://127.0.0.1:"));
    EXPECT_EQ(out.bytes, std::string(100, 'a'));
}

TEST(ApiDownload, SlowHeadIsAStallToo) {
    FakeBackend backend;
    Reply slow = Reply::text(200, "x");
    slow.delay = 10s;
    backend.on("GET", "/api/v1/export", slow);
    Collector out;
    // For downloads the limit applies to gaps between data, and the wait for the response head
    // counts as such a gap.
    auto r = client_for(backend, "t", 1s).download_to({"export"}, {}, out.writer());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("no data from the server for 1s; raise --timeout"));
}

TEST(ApiDownload, LongDownloadWithSteadyDataSucceeds) {
    FakeBackend backend;
    Reply trickle = Reply::text(200, std::string(16, 'z'));
    trickle.piece_size = 1;
    trickle.piece_delay = 50ms;  // 750 ms in all, never 300 ms without data
    backend.on("GET", "/api/v1/export", trickle);
    Collector out;
    // The 300 ms limit is per gap here, so a 750 ms trickle passes, unlike the total limit of
    // get_json.
    auto r = client_for(backend, "t", 300ms).download_to({"export"}, {}, out.writer());
    ASSERT_TRUE(r) << error_to_string(r.error());
    EXPECT_EQ(out.bytes, std::string(16, 'z'));
}

TEST(ApiDownload, WriterFailureIsAnOtherError) {
    FakeBackend backend;
    Reply big = Reply::text(200, std::string(100000, 'b'));
    big.piece_size = 1000;
    backend.on("GET", "/api/v1/export", big);
    std::size_t taken = 0;
    // Accepts the first piece and fails on the next; download_to must return the writer's error
    // with its kind and message unchanged.
    ByteWriter failing = [&](std::string_view piece) -> Status {
        if (taken > 0) return fail(CliError::other("No space left on device (os error 28)"));
        taken += piece.size();
        return {};
    };
    auto r = client_for(backend).download_to({"export"}, {}, failing);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Other);
    EXPECT_EQ(r.error().message(), "No space left on device (os error 28)");
    EXPECT_GT(taken, 0u);
}

// --- Outcomes -----------------------------------------------------------

TEST(ApiOutcome, EmptyDeleteAnswerIsAnEmptyObject) {
    FakeBackend backend;
    backend.on("DELETE", "/api/v1/flags/f1", Reply::empty(200));
    // An empty 200 to a DELETE becomes a rows outcome holding an empty object, with no notices and
    // exit code 0.
    auto outcome = send_as_outcome(client_for(backend), HttpMethod::del(), {"flags", "f1"}, {}, std::nullopt);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->render.tag, RenderKind::Tag::Rows);
    EXPECT_EQ(outcome->output, Json::object());
    EXPECT_TRUE(outcome->notices.empty());
    EXPECT_EQ(outcome->exit_code, 0);

    backend.on("POST", "/api/v1/flags", Reply::json(409, {{"code", "exists"}, {"message", "taken"}}));
    auto failed = send_as_outcome(client_for(backend), HttpMethod::post(), {"flags"}, {}, Json::object());
    ASSERT_FALSE(failed);
    // The 409 failure passes through send_as_outcome as an error with exit code 6.
    EXPECT_EQ(failed.error().exit_code(), 6);
}

TEST(ApiHelpers, SecondsText) {
    // Whole seconds print without a decimal point, and fractions keep only the digits needed.
    EXPECT_EQ(seconds_text(30s), "30");
    EXPECT_EQ(seconds_text(1500ms), "1.5");
    EXPECT_EQ(seconds_text(300ms), "0.3");
    EXPECT_EQ(seconds_text(0ms), "0");
}

TEST(ApiRedirects, Policy) {
    struct Case {
        std::uint16_t status;
        const char* current;
        const char* location;  // nullptr: no Location header
        const char* method;
        bool has_body;
        bool followed;
    };
    // 301, 302 and 303 are followed only for GET or HEAD, and never to plain http from https or to
    // a non-http scheme. 307 and 308 keep the method and are followed for writes too, but a body
    // follows only within the origin; the added port 8080 makes a different origin. 300, 304 and a
    // missing Location are not followed.
    const Case cases[] = {
        {302, "https://a/x", "https://a/y", "GET", false, true},
        {301, "https://a/x", "https://b/y", "HEAD", false, true},
        {303, "http://a/x", "https://a/y", "GET", false, true},
        {302, "https://a/x", "http://a/y", "GET", false, false},   // never down to http
        {302, "http://a/x", "ftp://a/y", "GET", false, false},     // only http(s)
        {302, "http://a/x", "javascript:alert(1)", "GET", false, false},
        {301, "http://a/x", "http://a/y", "POST", true, false},    // a write is not turned into a read
        {303, "http://a/x", "http://a/y", "DELETE", false, false},
        {307, "http://a/x", "http://a/y", "POST", true, true},
        {308, "http://a/x", "http://a:8080/y", "PUT", true, false},  // a body stays in its origin
        {307, "http://a/x", "http://b/y", "DELETE", false, true},
        {302, "http://a/x", nullptr, "GET", false, false},
        {304, "http://a/x", "http://a/y", "GET", false, false},
        {300, "http://a/x", "http://a/y", "GET", false, false},
    };
    for (const auto& c : cases) {
        HttpAnswer answer;
        answer.status = c.status;
        if (c.location) {
            answer.headers.push_back({"Location", c.location});
            answer.redirect_url = c.location;
        }
        Url current = *parse_url(c.current);
        // In every case the origin argument is the current URL's own origin.
        auto next = redirect_target(answer, current, current.origin(), c.method, c.has_body);
        EXPECT_EQ(next.has_value(), c.followed) << c.status << " " << c.current << " -> " << (c.location ? c.location : "");
        if (next) {
            // When followed, the target is the Location value unchanged.
            EXPECT_EQ(next->href(), c.location);
        }
    }
}

TEST(ApiTransport, BodyCutShortIsANetworkError) {
    FakeBackend backend;
    // Content-Length promises 100 bytes, but only 5 arrive before the server closes.
    Reply cut = Reply::text(200, "{\"a\":");
    cut.with_header("Content-Length", "100");
    cut.close_after = true;
    backend.on("GET", "/api/v1/cut", cut);
    auto client = client_for(backend);
    auto r = client.get_json({"cut"}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Network);
    // get_json must fail as a network error, not parse the partial JSON.
    EXPECT_THAT(r.error().message(), StartsWith("error reading response body for url (http://127.0.0.1:"));
    Collector out;
    auto d = client.download_to({"cut"}, {}, out.writer());
    ASSERT_FALSE(d);
    EXPECT_THAT(d.error().message(), StartsWith("error reading response body for url"));
    // download_to also fails, but the 5 bytes already written stay in the collector.
    EXPECT_EQ(out.bytes, "{\"a\":");
}
