/*
 * Checks how CliError turns failures into process exit codes and renders them as one-line text or
 * as a JSON document.
 */
#include <gtest/gtest.h>

#include "errors.hpp"

using namespace kestrune;

TEST(Errors, ApiExitCodesFollowStatus) {
    // 401, 403, 404 and 409 get their own codes, 500 through 599 give 7, and the other statuses
    // listed, including 302 and 600, give 1.
    const std::pair<int, int> cases[] = {{401, 3}, {403, 4}, {404, 5}, {409, 6}, {500, 7}, {502, 7},
                                         {599, 7}, {400, 1}, {429, 1}, {600, 1}, {302, 1}};
    for (auto [status, code] : cases) {
        ApiError a;
        a.status = static_cast<std::uint16_t>(status);
        EXPECT_EQ(CliError::api(a).exit_code(), code) << status;
    }
    EXPECT_EQ(CliError::usage("x").exit_code(), 2);
    EXPECT_EQ(CliError::auth("x").exit_code(), 3);
    EXPECT_EQ(CliError::network("x").exit_code(), 7);
    EXPECT_EQ(CliError::other("x").exit_code(), 1);
}

TEST(Errors, TextAndDocument) {
    // The text form is the message followed by the code and HTTP status.
    ApiError a{404, "not_found", "no such flag", Json{{"code", "not_found"}, {"z", 1}}, std::nullopt};
    EXPECT_EQ(error_to_string(CliError::api(a)), "no such flag (code not_found, HTTP 404)");
    // An API error's document is its response body unchanged.
    EXPECT_EQ(error_document(CliError::api(a)), a.body);
    EXPECT_EQ(error_document(CliError::usage("bad")).dump(), R"({"error":"usage","message":"bad"})");
    // Only the errno suffix is checked, not the operating system's message text.
    std::string m = error_from_errno(2).message();
    EXPECT_TRUE(m.ends_with(" (os error 2)")) << m;
}
