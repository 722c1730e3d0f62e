// jwt-secrets: one request each, no team looked up.
#include <string>
#include <vector>

#include "commands/account_fixture.hpp"

namespace kestrune::command_test {
namespace {

// Uses the AccountCommandTest helpers, which check one request per command and parser refusals.
class JwtSecrets : public AccountCommandTest {};

TEST_F(JwtSecrets, EachSubcommandSendsItsOneRequest) {
    expect_one_request_each({
        {{"jwt-secrets", "list"}, "GET", "auth/jwt-secrets", std::nullopt},
        {{"jwt-secrets", "rotate"}, "POST", "auth/jwt-secrets", "{}"},
        {{"jwt-secrets", "deactivate-all"}, "POST", "auth/jwt-secrets/deactivate-all", "{}"},
    });
}

TEST_F(JwtSecrets, ParserRefusesMissingArguments) {
    // The second field is text the refusal's output must contain, here the usage line or the stray
    // argument.
    expect_parser_refusals({
        {{"jwt-secrets"}, "Usage: kestrune jwt-secrets [OPTIONS] <COMMAND>"},
        {{"jwt-secrets", "list", "extra"}, "extra"},
    });
}

TEST_F(JwtSecrets, BackendErrorsKeepTheirExitCodes) {
    backend.on("POST", "/api/v1/auth/jwt-secrets/deactivate-all",
               Reply::json(403, {{"code", "forbidden"}, {"message", "admins only"}}));
    auto r = run({"jwt-secrets", "deactivate-all"});
    // A 403 from the server maps to exit 4, and the server's message is shown.
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("admins only"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrune::command_test
