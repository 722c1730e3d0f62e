// Password login against the fake backend, with a scripted terminal.
#include <gtest/gtest.h>

#include "auth/password.hpp"
#include "support/fake_backend.hpp"
#include "support/fake_terminal.hpp"

namespace kestrune {
namespace {

using testing::FakeBackend;
using testing::FakeTerminal;
using testing::Reply;
using testing::TerminalScript;

// The refresh token is "ref-" plus the token, so a test can tell which login's refresh token was
// sent; is_temporary may hold any Json, such as null, and leaving it out omits the key.
Json login_answer(const std::string& token, std::optional<Json> is_temporary = std::nullopt) {
    Json answer = {{"token", token},
                   {"refreshToken", "ref-" + token},
                   {"expiresIn", 3600},
                   {"user", {{"id", "u-1"}, {"username", "ann"}}}};
    if (is_temporary) answer["isTemporary"] = *is_temporary;
    return answer;
}

// A script that answers only the secret prompts, in order; once they are used up, any further
// prompt fails.
TerminalScript with_secrets(std::vector<std::string> secrets) {
    TerminalScript script;
    script.secrets = std::move(secrets);
    return script;
}

class PasswordLogin : public ::testing::Test {
protected:
    // Each call replaces the fixture's terminal, so prompt_labels shows only this login; the base
    // URL ends in a slash here, yet requests still go to /api/v1/auth/login.
    Result<LoginResponse> login(TerminalScript script) {
        terminal = std::make_unique<FakeTerminal>(std::move(script));
        return password_login(5, *terminal, backend.url("/api/v1/"), "ann");
    }
    // One "METHOD path" string per request, in the order the backend received them.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : backend.requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    FakeBackend backend;
    std::unique_ptr<FakeTerminal> terminal;
};

TEST_F(PasswordLogin, OrdinaryLoginAsksOnceAndSendsOneRequest) {
    // A missing isTemporary and false both mean an ordinary login: one prompt and one request.
    for (std::optional<Json> temporary : {std::optional<Json>(), std::optional<Json>(false)}) {
        FakeBackend fresh;
        fresh.on("POST", "/api/v1/auth/login", Reply::json(200, login_answer("t1", temporary)));
        FakeTerminal term(with_secrets({" pw with spaces "}));
        auto result = password_login(5, term, fresh.url("/api/v1"), "ann");
        ASSERT_TRUE(result) << error_to_string(result.error());
        EXPECT_EQ(result->token, "t1");
        EXPECT_EQ(result->user.username, "ann");
        EXPECT_EQ(term.prompt_labels, std::vector<std::string>{"Password"});
        auto seen = fresh.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "/api/v1/auth/login");
        // Keys in byte order, the secret untrimmed, no bearer token.
        EXPECT_EQ(seen[0].body, R"({"password":" pw with spaces ","username":"ann"})");
        EXPECT_FALSE(seen[0].has_header("Authorization"));
    }
}

// A temporary answer leads to prompts for a new password and its confirmation, a reset and a
// logout with the temporary bearer token, then a fresh login with the new password; the logout's
// 500 does not stop the flow.
TEST_F(PasswordLogin, TemporaryPasswordIsReplacedThenLoggedInAgain) {
    backend.on("POST", "/api/v1/auth/login",
               std::vector<Reply>{Reply::json(200, login_answer("temp", true)), Reply::json(200, login_answer("real", true))});
    backend.on("POST", "/api/v1/auth/reset-password", Reply::json(200, Json::object()));
    backend.on("POST", "/api/v1/auth/logout", Reply::json(500, {{"message", "down"}}));
    auto result = login(with_secrets({"old", "new", "new"}));
    ASSERT_TRUE(result) << error_to_string(result.error());
    // The second answer is taken as it comes, even though it says temporary again.
    EXPECT_EQ(result->token, "real");
    EXPECT_EQ(terminal->prompt_labels, (std::vector<std::string>{"Password", "New password (the current one is temporary)",
                                                                 "Confirm new password"}));
    auto seen = backend.requests();
    ASSERT_EQ(paths(), (std::vector<std::string>{"POST /api/v1/auth/login", "POST /api/v1/auth/reset-password",
                                                 "POST /api/v1/auth/logout", "POST /api/v1/auth/login"}));
    EXPECT_EQ(seen[1].body, R"({"currentPassword":"old","newPassword":"new"})");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer temp");
    // The logout sends the refresh token from the first, temporary login.
    EXPECT_EQ(seen[2].body, R"({"refreshToken":"ref-temp"})");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer temp");
    EXPECT_EQ(seen[3].body, R"({"password":"new","username":"ann"})");
    EXPECT_FALSE(seen[3].has_header("Authorization"));
}

// "new" and "New" differ, so the comparison is case-sensitive; the mismatch gives exit code 2
// before any reset is sent.
TEST_F(PasswordLogin, MismatchedNewPasswordsSendNothingFurther) {
    backend.on("POST", "/api/v1/auth/login", Reply::json(200, login_answer("temp", true)));
    auto result = login(with_secrets({"old", "new", "New"}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "the new passwords do not match");
    EXPECT_EQ(result.error().exit_code(), 2);
    EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/v1/auth/login"});
}

// A refused reset passes the backend's status and message through as an Api error, and no logout
// or second login follows.
TEST_F(PasswordLogin, RefusedResetEndsTheFlow) {
    backend.on("POST", "/api/v1/auth/login", Reply::json(200, login_answer("temp", true)));
    backend.on("POST", "/api/v1/auth/reset-password", Reply::json(400, {{"code", "weak"}, {"message", "too short"}}));
    auto result = login(with_secrets({"old", "n", "n"}));
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is(CliError::Kind::Api));
    EXPECT_EQ(result.error().api_error().status, 400);
    EXPECT_EQ(result.error().api_error().message, "too short");
    EXPECT_EQ(paths(), (std::vector<std::string>{"POST /api/v1/auth/login", "POST /api/v1/auth/reset-password"}));
}

// A 401 becomes "login failed" with the body's message, or with the status reason if there is no
// body, and exit 3; 403 and 429 stay Api errors; a null isTemporary is rejected even though a
// missing one or false is accepted.
TEST_F(PasswordLogin, FailuresCarryThePartsMessagesAndCodes) {
    struct Case {
        const char* label;
        Reply reply;
        std::string message;  // "" for an Api error passed through
        int exit_code;
    };
    Case cases[] = {
        {"401 with message", Reply::json(401, {{"code", "bad"}, {"message", "wrong password"}}),
         "login failed: wrong password", 3},
        {"401 without body", Reply::empty(401), "login failed: Unauthorized", 3},
        {"403 stays an api error", Reply::json(403, {{"message", "locked"}}), "", 4},
        {"429 stays an api error", Reply::json(429, {{"message", "slow"}}), "", 1},
        {"null isTemporary", Reply::json(200, login_answer("t", Json())), "unexpected login response: ", 1},
        {"negative expiresIn",
         Reply::json(200, Json{{"token", "t"}, {"refreshToken", "r"}, {"expiresIn", -1}, {"user", {{"id", "1"}, {"username", "a"}}}}),
         "unexpected login response: ", 1},
        {"fractional expiresIn",
         Reply::json(200, Json{{"token", "t"}, {"refreshToken", "r"}, {"expiresIn", 3600.5}, {"user", {{"id", "1"}, {"username", "a"}}}}),
         "unexpected login response: ", 1},
        {"not an object", Reply::json(200, "hello"), "unexpected login response: ", 1},
        {"not JSON at all", Reply::text(200, "<html>"), "unexpected login response: ", 1},
        {"missing user", Reply::json(200, Json{{"token", "t"}, {"refreshToken", "r"}, {"expiresIn", 1}}),
         "unexpected login response: missing field `user`", 1},
    };
    for (const Case& c : cases) {
        FakeBackend fresh;
        fresh.on("POST", "/api/v1/auth/login", c.reply);
        FakeTerminal term(with_secrets({"pw"}));
        auto result = password_login(5, term, fresh.url("/api/v1"), "ann");
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(result.error().exit_code(), c.exit_code) << c.label;
        if (c.message.empty())
            EXPECT_TRUE(result.error().is(CliError::Kind::Api)) << c.label;
        else
            EXPECT_TRUE(result.error().message().starts_with(c.message)) << c.label << ": " << result.error().message();
    }
}

// Unknown keys such as roles are ignored, and a missing isTemporary reads as false.
TEST_F(PasswordLogin, AnswerWithExtraKeysIsAccepted) {
    Json answer = login_answer("t");
    answer["roles"] = Json::array({"admin"});
    backend.on("POST", "/api/v1/auth/login", Reply::json(200, answer));
    auto result = login(with_secrets({"pw"}));
    ASSERT_TRUE(result) << error_to_string(result.error());
    EXPECT_FALSE(result->is_temporary);
}

TEST_F(PasswordLogin, PromptFailureOrBadUrlSendsNothing) {
    // An empty script cannot answer the password prompt, which gives exit 2 before anything is
    // sent.
    auto no_terminal = login({});
    ASSERT_FALSE(no_terminal);
    EXPECT_EQ(no_terminal.error().exit_code(), 2);
    FakeTerminal term(with_secrets({"pw"}));
    // The bad URL fails before the terminal is asked for anything.
    auto bad_url = password_login(5, term, "not a url", "ann");
    ASSERT_FALSE(bad_url);
    EXPECT_TRUE(bad_url.error().message().starts_with("invalid url 'not a url'")) << bad_url.error().message();
    EXPECT_TRUE(term.prompt_labels.empty());
    // A failure of the second prompt ends the flow after the first login.
    backend.on("POST", "/api/v1/auth/login", Reply::json(200, login_answer("temp", true)));
    // Only two secrets are given, so the temporary-password prompts cannot all be answered, and no
    // reset is sent.
    auto second = login(with_secrets({"old", "new"}));
    ASSERT_FALSE(second);
    EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/v1/auth/login"});
}

}  // namespace
}  // namespace kestrune
