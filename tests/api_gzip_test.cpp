/*
 * Checks ApiClient::post_gzip_json against a FakeBackend. The request body must be gzip-compressed
 * compact JSON with sorted keys and the expected headers. The tests also cover how empty and error
 * answers map to results and exit codes, and how a bad path segment or an unreachable server
 * fails. Each test builds a client through client_for and then inspects what the backend recorded.
 */
#include <gtest/gtest.h>

#include "api.hpp"
#include "support/fake_backend.hpp"
#include "support/gunzip.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using testing::FakeBackend;
using testing::Reply;

// Builds a client for the backend's /api/v1 base with token "tok" and a 5 s limit; a failed create
// is reported through EXPECT_TRUE.
ApiClient client_for(const FakeBackend& backend) {
    auto client = ApiClient::create(backend.url("/api/v1"), "tok", 5s);
    EXPECT_TRUE(client);
    return *client;
}

TEST(PostGzipJson, SendsCompactSortedJsonAsOneGzipMember) {
    FakeBackend backend;
    // The route is registered with the slash in "t/1" already encoded as %2F, so a match shows the
    // segment was encoded whole rather than split into two.
    backend.on("POST", "/api/v1/teams/t%2F1/code-refs/uploads", Reply::json(201, {{"ok", true}}));
    // Keys are given out of order, and the nested string holds a quote, a backslash and a tab, so
    // the decompressed text checks sorting at every level, escaping, and that null and an empty
    // array survive.
    Json body = {{"zeta", 1}, {"alpha", {{"b", "q\"\\\t"}, {"a", nullptr}}}, {"list", Json::array()}};
    auto answer = client_for(backend).post_gzip_json({"teams", "t/1", "code-refs", "uploads"}, body);
    ASSERT_TRUE(answer) << error_to_string(answer.error());
    EXPECT_EQ(*answer, (Json{{"ok", true}}));

    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].query, "");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Content-Encoding"), "gzip");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    // Content-Length must match the compressed bytes actually received, not the length of the JSON
    // text.
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(seen[0].body.size()));
    // The gzip header must start with the magic bytes, deflate as method and no flags set; the
    // next assertion checks the header's OS byte at offset 9.
    EXPECT_EQ(seen[0].body.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
    EXPECT_EQ(static_cast<unsigned char>(seen[0].body[9]), 0xffu);
    EXPECT_EQ(testing::gunzip(seen[0].body), R"({"alpha":{"a":null,"b":"q\"\\\t"},"list":[],"zeta":1})");
}

TEST(PostGzipJson, AnswersAndFailures) {
    FakeBackend backend;
    // An empty 200 answer reads as an empty JSON object.
    backend.on("POST", "/api/v1/blank", Reply::empty(200));
    backend.on("POST", "/api/v1/denied", Reply::json(403, {{"code", "forbidden"}, {"message", "no"}}));
    ApiClient client = client_for(backend);

    auto blank = client.post_gzip_json({"blank"}, Json::object());
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, Json::object());

    auto denied = client.post_gzip_json({"denied"}, Json::object());
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().exit_code(), 4);
    // A 403 maps to exit code 4, and the error text is worded as message, then code, then HTTP
    // status.
    EXPECT_EQ(error_to_string(denied.error()), "no (code forbidden, HTTP 403)");

    // A ".." segment is refused as a usage error before anything is sent, which is why the backend
    // saw only two requests.
    auto bad_segment = client.post_gzip_json({"teams", ".."}, Json::object());
    ASSERT_FALSE(bad_segment);
    EXPECT_EQ(bad_segment.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(backend.request_count(), 2u);
}

TEST(PostGzipJson, NoServerIsANetworkError) {
    // Port 1 on loopback is taken to have no listener; the transport failure maps to exit code 7.
    auto client = ApiClient::create("http://127.0.0.1:1/api/v1", "tok", 2s);
    ASSERT_TRUE(client);
    auto answer = client->post_gzip_json({"x"}, Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().exit_code(), 7);
}

}  // namespace
}  // namespace kestrune
