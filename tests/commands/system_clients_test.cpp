// system-clients: one request each, ids as single segments, bodies checked
// before any credential.
#include <string>
#include <vector>

#include "commands/account_fixture.hpp"

namespace kestrune::command_test {
namespace {

class SystemClients : public AccountCommandTest {};

TEST_F(SystemClients, EachSubcommandSendsItsOneRequest) {
    expect_one_request_each({
        {{"system-clients", "tokens", "C1"}, "GET", "system-clients/C1/tokens", std::nullopt},
        {{"system-clients", "create-token", "C1"}, "POST", "system-clients/C1/tokens", "{}"},
        {{"system-clients", "create-token", "C1", "--data", R"({"name": "ci", "expiresInDays": 30})"},
         "POST", "system-clients/C1/tokens", R"({"expiresInDays":30,"name":"ci"})"},
        {{"system-clients", "revoke-token", "T1"}, "POST", "system-client-tokens/T1/revoke", "{}"},
        {{"system-clients", "rotate-token", "C1"}, "POST", "system-clients/C1/regenerate-token", "{}"},
    });
}

TEST_F(SystemClients, NewTokenIsPrintedOnceWithTheAnswer) {
    backend.on("POST", "/api/v1/system-clients/C1/regenerate-token",
               Reply::json(201, {{"id", "T9"}, {"token", "sct_s3cr3t"}}));
    auto r = run({"system-clients", "rotate-token", "C1", "--output", "text"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "id: T9\ntoken: sct_s3cr3t\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(home.read(home.dir() / ".kestrune" / "config"), "");  // nothing kept on disk
}

TEST_F(SystemClients, LocalFaultsFailBeforeCredentialsAndRequests) {
    expect_local_faults({
        {{"system-clients", "create-token", "C1", "--data", "@/nonexistent/body.json"},
         "error: cannot read --data file /nonexistent/body.json: "},
        // Ids that would not stay one segment of the intended path.
        {{"system-clients", "tokens", ".."}, "error: invalid client id '..'"},
        {{"system-clients", "revoke-token", "."}, "error: invalid token id '.'"},
    });
}

TEST_F(SystemClients, ParserRefusesMissingArguments) {
    expect_parser_refusals({
        {{"system-clients", "tokens"}, "<CLIENT_ID>"},
        {{"system-clients"}, "rotate-token"},
        {{"system-clients", "create-token", "C1", "--data", "{}", "--data", "{}"}, "--data"},
    });
}

TEST_F(SystemClients, HelpListsTheSubcommands) {
    auto r = run({"system-clients", "--help"});
    for (const char* line : {"tokens        List a system client's tokens", "create-token  Create a token (shown once)",
                             "revoke-token  Revoke a token", "rotate-token  Replace the client's token (shown once)"})
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kestrune::command_test
