// notifications: one request each, ids as single segments, bodies checked
// before any credential.
#include <string>
#include <vector>

#include "commands/account_fixture.hpp"

namespace kestrune::command_test {
namespace {

// Each test passes a table of cases to one of the account fixture's helpers.
class Notifications : public AccountCommandTest {};

TEST_F(Notifications, EachSubcommandSendsItsOneRequest) {
    // Each entry gives the arguments, method, path and expected body. --data is sent compacted, so
    // {"enabled": false} loses its space, and a bare JSON number such as 42 is a valid body.
    expect_one_request_each({
        {{"notifications", "show"}, "GET", "notifications/settings", std::nullopt},
        {{"notifications", "channel", "C1", "--data", R"({"enabled": false})"}, "PUT", "notifications/channels/C1",
         R"({"enabled":false})"},
        {{"notifications", "preference", "T1", "--data", "42"}, "PUT", "notifications/preferences/T1", "42"},
        // Ids stay one segment, exactly as typed.
        {{"notifications", "channel", " Slack ", "--data", "{}"}, "PUT", "notifications/channels/%20Slack%20", "{}"},
    });
}

TEST_F(Notifications, LocalFaultsFailBeforeCredentialsAndRequests) {
    // Empty --data fails JSON parsing. "." and ".." are refused as ids because, as path segments,
    // they would change the path instead of naming a channel or type.
    expect_local_faults({
        {{"notifications", "preference", "T1", "--data", ""}, "error: --data is not valid JSON: "},
        // Ids that would not stay one segment of the intended path.
        {{"notifications", "channel", "..", "--data", "{}"}, "error: invalid channel '..'"},
        {{"notifications", "preference", ".", "--data", "{}"}, "error: invalid notification type '.'"},
    });
}

TEST_F(Notifications, ParserRefusesMissingArguments) {
    expect_parser_refusals({
        {{"notifications", "channel", "C1"}, "--data <DATA>"},
        {{"notifications"}, "preference"},
    });
}

// Missing credentials give exit 3, and show fails before anything is sent.
TEST_F(Notifications, NoCredentialsFailsAtSetUpWithoutARequest) {
    auto r = testing::run_kestrune({"notifications", "show", "--output", "text"}, env(""));
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_TRUE(r.err.starts_with("error: no credentials for profile default")) << r.err;
    EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::command_test
