// system-clients, jwt-secrets, sso, users and notifications: one request
// each, ids as single segments, bodies checked before any credential.
#include <optional>
#include <string>
#include <vector>

#include "../commands/fixture.hpp"

namespace kestrune::command_test {
namespace {

// Runs the program the way the fixture's run does, but with a team and an environment that match
// nothing, so any command that tried to resolve them would fail or send an extra request.
class Accounts : public CommandTest {
protected:
    // A team setting that matches no team: none of these commands may look it up.
    RunResult run_with_stdin(const std::vector<std::string>& args, const std::string& stdin_text = {}) {
        // Copies the fixture environment, so the overrides apply only to this run; stdin_text is
        // what the process reads, which is how "--data -" gets its body.
        EnvMap e = env();
        e["KESTRUNE_TEAM"] = "no-such-team";
        e["KESTRUNE_ENVIRONMENT"] = "no-such-environment";
        return testing::run_kestrune(args, e, stdin_text);
    }
};

// One expected exchange: the arguments given, then the method, path and exact body the backend
// must receive for them.
struct RequestCase {
    std::vector<std::string> args;
    std::string method;
    std::string target;                // after /api/v1/
    // Compared byte for byte: JSON from --data arrives compacted with keys sorted, so {"name":
    // "ci", "expiresInDays": 30} becomes {"expiresInDays":30,"name":"ci"}, and POST commands with
    // no body options send {}.
    std::optional<std::string> body;   // raw bytes; nullopt: no body at all
    // Only the "--data -" case uses this; its spaced JSON must still arrive compacted as
    // {"teams":["t1"]}.
    std::string stdin_text = {};
};

TEST_F(Accounts, EachSubcommandSendsItsOneRequest) {
    // Ids are percent-encoded into a single path segment, so "a/b c" becomes a%2Fb%20c and "t?1"
    // becomes t%3F1; leading and trailing spaces in ids, --name and --expires-at are kept rather
    // than trimmed.
    std::vector<RequestCase> cases = {
        {{"system-clients", "tokens", "C1"}, "GET", "system-clients/C1/tokens", std::nullopt},
        {{"system-clients", "create-token", "C1"}, "POST", "system-clients/C1/tokens", "{}"},
        {{"system-clients", "create-token", "C1", "--data", R"({"name": "ci", "expiresInDays": 30})"},
         "POST", "system-clients/C1/tokens", R"({"expiresInDays":30,"name":"ci"})"},
        {{"system-clients", "revoke-token", "T1"}, "POST", "system-client-tokens/T1/revoke", "{}"},
        {{"system-clients", "rotate-token", "C1"}, "POST", "system-clients/C1/regenerate-token", "{}"},
        {{"jwt-secrets", "list"}, "GET", "auth/jwt-secrets", std::nullopt},
        {{"jwt-secrets", "rotate"}, "POST", "auth/jwt-secrets", "{}"},
        {{"jwt-secrets", "deactivate-all"}, "POST", "auth/jwt-secrets/deactivate-all", "{}"},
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
        {{"users", "roles", "U1"}, "GET", "users/U1/roles", std::nullopt},
        {{"users", "set-roles", "U1", "--data", R"({"roles": ["viewer"], "a": 1})"}, "POST", "users/U1/roles",
         R"({"a":1,"roles":["viewer"]})"},
        {{"users", "set-teams", "U1", "--data", "-"}, "POST", "users/U1/teams", R"({"teams":["t1"]})",
         R"({ "teams": ["t1"] })"},
        {{"users", "temporary-password", "U1", "--data", R"({"password": "Temp-123"})"}, "POST",
         "auth/users/U1/temporary-password", R"({"password":"Temp-123"})"},
        {{"notifications", "show"}, "GET", "notifications/settings", std::nullopt},
        {{"notifications", "channel", "C1", "--data", R"({"enabled": false})"}, "PUT", "notifications/channels/C1",
         R"({"enabled":false})"},
        {{"notifications", "preference", "T1", "--data", "42"}, "PUT", "notifications/preferences/T1", "42"},
        // Ids stay one segment, exactly as typed.
        {{"users", "roles", "a/b c"}, "GET", "users/a%2Fb%20c/roles", std::nullopt},
        {{"sso", "revoke-scim-token", "p/1", "t?1"}, "DELETE", "sso/providers/p%2F1/scim-tokens/t%3F1", std::nullopt},
        {{"notifications", "channel", " Slack ", "--data", "{}"}, "PUT", "notifications/channels/%20Slack%20", "{}"},
    };
    // Registers every route up front with the same reply, so each run below is judged only on its
    // method, path, headers and body.
    for (const auto& c : cases) {
        backend.on(c.method, "/api/v1/" + c.target, Reply::json(200, {{"ok", true}}));
    }
    for (const auto& c : cases) {
        // Counting before each run lets the size check below prove exactly one request per
        // command; for example, 0 before the first case must become 1 after it.
        std::size_t before = backend.request_count();
        auto r = run_with_stdin(c.args, c.stdin_text);
        // Failure messages name the case by its first two arguments.
        std::string line = c.args[0] + " " + c.args[1];
        ASSERT_EQ(r.exit_code, 0) << line << ": " << r.err;
        // The default output pretty-prints the reply with two-space indentation and a trailing
        // newline.
        EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n") << line;
        auto requests = backend.requests();
        ASSERT_EQ(requests.size(), before + 1) << line;  // no team or environment lookup
        const auto& request = requests.back();
        EXPECT_EQ(request.method, c.method) << line;
        EXPECT_EQ(request.target, "/api/v1/" + c.target) << line;
        // The test expects the fixture environment's token "tok" as a bearer credential on every
        // request.
        EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer tok")) << line;
        // A body comes with a JSON Content-Type; with no body, neither a payload nor a
        // Content-Type header may be sent, as for every GET and DELETE case here.
        if (c.body) {
            EXPECT_EQ(request.body, *c.body) << line;
            EXPECT_EQ(request.header("Content-Type"), std::optional<std::string>("application/json")) << line;
        } else {
            EXPECT_EQ(request.body, "") << line;
            EXPECT_FALSE(request.has_header("Content-Type")) << line;
        }
    }
}

// The 201 reply is rendered as plain "key: value" lines in text mode, and standard error stays
// empty, so the token appears only on standard output.
TEST_F(Accounts, NewTokenIsPrintedOnceWithTheAnswer) {
    backend.on("POST", "/api/v1/system-clients/C1/regenerate-token",
               Reply::json(201, {{"id", "T9"}, {"token", "sct_s3cr3t"}}));
    auto r = run({"system-clients", "rotate-token", "C1", "--output", "text"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "id: T9\ntoken: sct_s3cr3t\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(home.read(home.dir() / ".kestrune" / "config"), "");  // nothing kept on disk
}

// Every local fault must exit 2 before any credential is looked for or any request is sent: an
// unreadable --data file, invalid JSON, a bad RFC 3339 expiry, or an id that cannot stay one safe
// path segment.
TEST_F(Accounts, LocalFaultsFailBeforeCredentialsAndRequests) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // the start of standard error
    };
    // Only the start of standard error is compared, since file and JSON errors append further
    // detail; the RFC 3339 cases include the newline and so match whole, e.g. a missing offset is
    // "premature end of input" and 2027-02-30 is "input is out of range".
    std::vector<Case> cases = {
        {{"system-clients", "create-token", "C1", "--data", "@/nonexistent/body.json"},
         "error: cannot read --data file /nonexistent/body.json: "},
        {{"users", "set-roles", "U1", "--data", "not json"}, "error: --data is not valid JSON: "},
        {{"sso", "set-mappings", "P1", "--data", "{"}, "error: --data is not valid JSON: "},
        {{"sso", "set-settings", "--data", "[1,]"}, "error: --data is not valid JSON: "},
        {{"notifications", "preference", "T1", "--data", ""}, "error: --data is not valid JSON: "},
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
        {{"system-clients", "tokens", ".."}, "error: invalid client id '..'"},
        {{"system-clients", "revoke-token", "."}, "error: invalid token id '.'"},
        {{"sso", "mappings", ""}, "error: invalid provider id ''"},
        {{"sso", "revoke-scim-token", "P1", "a\nb"}, "error: invalid SCIM token id"},
        {{"users", "temporary-password", "..", "--data", "{}"}, "error: invalid user id '..'"},
        {{"notifications", "channel", "..", "--data", "{}"}, "error: invalid channel '..'"},
        {{"notifications", "preference", ".", "--data", "{}"}, "error: invalid notification type '.'"},
    };
    for (const auto& c : cases) {
        // No token anywhere: a credential check would fail with another message.
        std::vector<std::string> args = c.args;
        // Appended to every case so that all of them run in the same output mode.
        args.insert(args.end(), {"--output", "text"});
        auto r = testing::run_kestrune(args, env(""));
        // A command that checked credentials before its arguments would fail here with exit 3, as
        // in NoCredentialsFailsAtSetUpWithoutARequest, instead of 2.
        EXPECT_EQ(r.exit_code, 2) << c.args[1] << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // Checked once after all cases: not one of them may reach the backend.
    EXPECT_EQ(backend.request_count(), 0u);
}

// The argument parser itself refuses, with exit 2 and nothing on standard output, missing
// positionals, missing required options, a group given without a subcommand, an extra argument and
// a repeated --data.
TEST_F(Accounts, ParserRefusesMissingArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string err_part;
    };
    // For a bare group the expected text is one of its subcommand names, which the parser's
    // listing must contain; for jwt-secrets it is the usage line.
    std::vector<Case> cases = {
        {{"users", "roles"}, "<USER_ID>"},
        {{"notifications", "channel", "C1"}, "--data <DATA>"},
        {{"sso", "set-mappings", "P1"}, "--data <DATA>"},
        {{"sso", "create-scim-token", "P1"}, "--name <NAME>"},
        {{"sso", "revoke-scim-token", "P1"}, "<TOKEN_ID>"},
        {{"system-clients", "tokens"}, "<CLIENT_ID>"},
        {{"users", "set-teams", "U1"}, "--data <DATA>"},
        {{"jwt-secrets"}, "Usage: kestrune jwt-secrets [OPTIONS] <COMMAND>"},
        {{"system-clients"}, "rotate-token"},
        {{"sso"}, "create-scim-token"},
        {{"users"}, "temporary-password"},
        {{"notifications"}, "preference"},
        {{"jwt-secrets", "list", "extra"}, "extra"},
        {{"system-clients", "create-token", "C1", "--data", "{}", "--data", "{}"}, "--data"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // No parse failure may reach the backend.
    EXPECT_EQ(backend.request_count(), 0u);
}

// Help exits 0 on standard output; the table lines below check both the wording and the column
// alignment of each subcommand's summary.
TEST_F(Accounts, HelpListsTheSubcommandsAndTheExpiryHint) {
    auto r = run({"sso", "create-scim-token", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Create a SCIM token; the token value is shown only once"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Expiry as an RFC 3339 time, such as 2027-01-01T00:00:00Z"), std::string::npos) << r.out;

    r = run({"system-clients", "--help"});
    for (const char* line : {"tokens        List a system client's tokens", "create-token  Create a token (shown once)",
                             "revoke-token  Revoke a token", "rotate-token  Replace the client's token (shown once)"})
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// Backend errors map to exit codes by status, 403 to 4 and 404 to 5, and their message is passed
// through to standard error.
TEST_F(Accounts, BackendErrorsKeepTheirExitCodes) {
    backend.on("POST", "/api/v1/auth/jwt-secrets/deactivate-all",
               Reply::json(403, {{"code", "forbidden"}, {"message", "admins only"}}));
    auto r = run({"jwt-secrets", "deactivate-all"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("admins only"), std::string::npos) << r.err;

    backend.on("GET", "/api/v1/users/U404/roles", Reply::json(404, {{"code", "not_found"}, {"message", "no user"}}));
    r = run({"users", "roles", "U404", "--output", "text"});
    EXPECT_EQ(r.exit_code, 5);
    // In text mode the error line joins the server's message, its code and the HTTP status.
    EXPECT_EQ(r.err, "error: no user (code not_found, HTTP 404)\n");
}

// With an empty token the command fails during setup with exit 3, naming the default profile, and
// no request is sent.
TEST_F(Accounts, NoCredentialsFailsAtSetUpWithoutARequest) {
    auto r = testing::run_kestrune({"notifications", "show", "--output", "text"}, env(""));
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(r.err.starts_with("error: no credentials for profile default")) << r.err;
    EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::command_test
