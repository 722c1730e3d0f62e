// users: one request each, ids as single segments, bodies checked before any
// credential.
#include <string>
#include <vector>

#include "commands/account_fixture.hpp"

namespace kestrune::command_test {
namespace {

class Users : public AccountCommandTest {};

TEST_F(Users, EachSubcommandSendsItsOneRequest) {
    expect_one_request_each({
        {{"users", "roles", "U1"}, "GET", "users/U1/roles", std::nullopt},
        {{"users", "set-roles", "U1", "--data", R"({"roles": ["viewer"], "a": 1})"}, "POST", "users/U1/roles",
         R"({"a":1,"roles":["viewer"]})"},
        {{"users", "set-teams", "U1", "--data", "-"}, "POST", "users/U1/teams", R"({"teams":["t1"]})",
         R"({ "teams": ["t1"] })"},
        {{"users", "temporary-password", "U1", "--data", R"({"password": "Temp-123"})"}, "POST",
         "auth/users/U1/temporary-password", R"({"password":"Temp-123"})"},
        // Ids stay one segment, exactly as typed.
        {{"users", "roles", "a/b c"}, "GET", "users/a%2Fb%20c/roles", std::nullopt},
    });
}

TEST_F(Users, LocalFaultsFailBeforeCredentialsAndRequests) {
    expect_local_faults({
        {{"users", "set-roles", "U1", "--data", "not json"}, "error: --data is not valid JSON: "},
        // Ids that would not stay one segment of the intended path.
        {{"users", "temporary-password", "..", "--data", "{}"}, "error: invalid user id '..'"},
    });
}

TEST_F(Users, ParserRefusesMissingArguments) {
    expect_parser_refusals({
        {{"users", "roles"}, "<USER_ID>"},
        {{"users", "set-teams", "U1"}, "--data <DATA>"},
        {{"users"}, "temporary-password"},
    });
}

TEST_F(Users, BackendErrorsKeepTheirExitCodes) {
    backend.on("GET", "/api/v1/users/U404/roles", Reply::json(404, {{"code", "not_found"}, {"message", "no user"}}));
    auto r = run({"users", "roles", "U404", "--output", "text"});
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.err, "error: no user (code not_found, HTTP 404)\n");
}

}  // namespace
}  // namespace kestrune::command_test
