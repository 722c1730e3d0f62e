// sso: one request each, ids as single segments, bodies and the SCIM token
// expiry checked before any credential.
#include <string>
#include <vector>

#include "commands/account_fixture.hpp"

namespace kestrune::command_test {
namespace {

class Sso : public AccountCommandTest {};

TEST_F(Sso, EachSubcommandSendsItsOneRequest) {
    expect_one_request_each({
        {{"sso", "mappings", "P1"}, "GET", "sso/providers/P1/mappings", std::nullopt},
        {{"sso", "set-mappings", "P1", "--data", R"([{"group": "eng", "role": "admin"}])"}, "PUT",
         "sso/providers/P1/mappings", R"([{"group":"eng","role":"admin"}])"},
        {{"sso", "test", "P1"}, "POST", "sso/providers/P1/test", "{}"},
        {{"sso", "scim", "P1"}, "GET", "sso/providers/P1/scim", std::nullopt},
        {{"sso", "scim-tokens", "P1"}, "GET", "sso/providers/P1/scim-tokens", std::nullopt},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "2027-01-01T00:00:00Z"}, "POST",
         "sso/providers/P1/scim-tokens", R"({"expiresAt":"2027-01-01T00:00:00Z","name":"ci"})"},
        {{"sso", "create-scim-token", "P1", "--name", "ci"}, "POST", "sso/providers/P1/scim-tokens",
         R"({"name":"ci"})"},
        {{"sso", "create-scim-token", "P1", "--name", " CI ", "--expires-at", "2027-01-01 08:00:00+02:00"}, "POST",
         "sso/providers/P1/scim-tokens", R"({"expiresAt":"2027-01-01 08:00:00+02:00","name":" CI "})"},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "2027-01-01t00:00:00.25z"}, "POST",
         "sso/providers/P1/scim-tokens", R"({"expiresAt":"2027-01-01t00:00:00.25z","name":"ci"})"},
        {{"sso", "revoke-scim-token", "P1", "T1"}, "DELETE", "sso/providers/P1/scim-tokens/T1", std::nullopt},
        {{"sso", "settings"}, "GET", "sso/settings", std::nullopt},
        {{"sso", "set-settings", "--data", R"({"enforced": true})"}, "PUT", "sso/settings", R"({"enforced":true})"},
        // Ids stay one segment, exactly as typed.
        {{"sso", "revoke-scim-token", "p/1", "t?1"}, "DELETE", "sso/providers/p%2F1/scim-tokens/t%3F1", std::nullopt},
    });
}

TEST_F(Sso, LocalFaultsFailBeforeCredentialsAndRequests) {
    expect_local_faults({
        {{"sso", "set-mappings", "P1", "--data", "{"}, "error: --data is not valid JSON: "},
        {{"sso", "set-settings", "--data", "[1,]"}, "error: --data is not valid JSON: "},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "2027-01-01"},
         "error: --expires-at must be an RFC 3339 time: premature end of input\n"},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "2027-01-01T00:00:00"},
         "error: --expires-at must be an RFC 3339 time: premature end of input\n"},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "2027-02-30T00:00:00Z"},
         "error: --expires-at must be an RFC 3339 time: input is out of range\n"},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "2027-01-01T00:00:00+24:00"},
         "error: --expires-at must be an RFC 3339 time: input is out of range\n"},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "2027-01-01T00:00:00Z "},
         "error: --expires-at must be an RFC 3339 time: trailing input\n"},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "2027-01-01X00:00:00Z"},
         "error: --expires-at must be an RFC 3339 time: input contains invalid characters\n"},
        {{"sso", "create-scim-token", "P1", "--name", "ci", "--expires-at", "tomorrow"},
         "error: --expires-at must be an RFC 3339 time: input contains invalid characters\n"},
        // Ids that would not stay one segment of the intended path.
        {{"sso", "mappings", ""}, "error: invalid provider id ''"},
        {{"sso", "revoke-scim-token", "P1", "a\nb"}, "error: invalid SCIM token id"},
    });
}

TEST_F(Sso, ParserRefusesMissingArguments) {
    expect_parser_refusals({
        {{"sso", "set-mappings", "P1"}, "--data <DATA>"},
        {{"sso", "create-scim-token", "P1"}, "--name <NAME>"},
        {{"sso", "revoke-scim-token", "P1"}, "<TOKEN_ID>"},
        {{"sso"}, "create-scim-token"},
    });
}

TEST_F(Sso, HelpShowsTheExpiryHint) {
    auto r = run({"sso", "create-scim-token", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Create a SCIM token; the token value is shown only once"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Expiry as an RFC 3339 time, such as 2027-01-01T00:00:00Z"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kestrune::command_test
