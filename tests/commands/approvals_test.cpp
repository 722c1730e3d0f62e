/*
 * Checks the `approvals` family at two levels: ApprovalsGrammar feeds word lists through argparse
 * and cli_command_from_matches into ApprovalsArgs without running a process, and the Approvals
 * fixture runs whole commands against the fake backend. list reads the team's approval-requests
 * with a statuses query; approve, reject and cancel post to a team-free path named by the request
 * id; and preview posts a compacted --data body to the team's approval-policy-preview. Local
 * failures exit 2 before any request.
 */
#include <string>
#include <vector>

#include "commands/fixture.hpp"
#include "cli.hpp"

namespace kestrune::command_test {
namespace {

// The team path for kShopId, the id the tests pass with --team, so no teams listing is needed.
std::string requests_path() { return std::string("/api/v1/teams/") + kShopId + "/approval-requests"; }

class Approvals : public TextCommandTest {};

// Prepends the program name as argv[0]. Any outcome other than Matched, such as help or a parse
// error, becomes a usage error carrying the parser's text. A failure to build a CliCommand from
// the matches becomes a usage error carrying its message.
Result<CliCommand> parse_command(std::vector<std::string> args) {
    args.insert(args.begin(), "kestrune");
    auto parsed = argparse::parse(Cli::command(), args);
    if (parsed.kind != argparse::ParseOutcome::Kind::Matched) return fail(CliError::usage(parsed.text));
    auto command = cli_command_from_matches(parsed.matches);
    if (!command) return fail(CliError::usage(command.error().message));
    return std::move(*command);
}

TEST(ApprovalsGrammar, ReadsEverySubcommand) {
    // std::get throws if the parse produced another command, so a mismatch fails the test loudly.
    auto read = [](std::vector<std::string> words) {
        auto command = parse_command(words);
        EXPECT_TRUE(command.has_value());
        return std::get<ApprovalsArgs>(*command).command;
    };
    auto list = std::get<ApprovalsArgs::List>(read({"approvals", "list"}));
    // list defaults to status pending without --all; the status is stored as typed, and trimming
    // happens only when the request is built.
    EXPECT_EQ(list.status, "pending");
    EXPECT_FALSE(list.page.all);
    list = std::get<ApprovalsArgs::List>(read({"approvals", "list", "--status", "a, b", "--all"}));
    EXPECT_EQ(list.status, "a, b");
    EXPECT_TRUE(list.page.all);

    auto approve = std::get<ApprovalsArgs::Approve>(read({"approvals", "approve", "r1"}));
    EXPECT_EQ(approve.id, "r1");
    // Without --comment the optional stays empty, while --comment "" gives a present empty string
    // that is sent in the body.
    EXPECT_FALSE(approve.comment);
    auto reject = std::get<ApprovalsArgs::Reject>(read({"approvals", "reject", "r2", "--comment", ""}));
    EXPECT_EQ(reject.comment, "");
    // Options may come before the positional id.
    auto cancel = std::get<ApprovalsArgs::Cancel>(read({"approvals", "cancel", "--comment", "x", "r3"}));
    EXPECT_EQ(cancel.id, "r3");
    EXPECT_EQ(std::get<ApprovalsArgs::Preview>(read({"approvals", "preview", "--data", "{}"})).data, "{}");

    // Refused: approve with no id, preview with no --data, --all together with --limit, and an
    // unknown subcommand.
    for (auto bad : std::vector<std::vector<std::string>>{{"approvals", "approve"},
                                                          {"approvals", "preview"},
                                                          {"approvals", "list", "--all", "--limit", "1"},
                                                          {"approvals", "decide", "r1"}})
        EXPECT_FALSE(parse_command(bad).has_value()) << bad[1];
}

// A bare family prints its help to stderr only and exits 2, like any usage error.
TEST_F(Approvals, BareFamilyShowsItsHelpAsAUsageError) {
    auto r = run({"approvals"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Approval requests"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("preview"), std::string::npos) << r.err;
}

TEST_F(Approvals, ListSendsTheTrimmedStatusThenThePaging) {
    backend.on("GET", requests_path(), Reply::json(200, {{"items", Json::array()}, {"meta", {{"total", 0}}}}));
    struct Case {
        std::vector<std::string> args;
        std::string query;
    };
    // The status is trimmed and form-encoded, so " approved, rejected " becomes
    // approved%2C+rejected and a blank one gives an empty statuses=. limit always precedes offset
    // whatever the argument order, and --all asks for limit=200 from offset 0.
    std::vector<Case> cases = {
        {{}, "statuses=pending"},
        {{"--status", " approved, rejected "}, "statuses=approved%2C+rejected"},
        {{"--status", " "}, "statuses="},
        {{"--limit", "5", "--offset", "10"}, "statuses=pending&limit=5&offset=10"},
        {{"--offset", "10", "--limit", "5"}, "statuses=pending&limit=5&offset=10"},
        {{"--all"}, "statuses=pending&limit=200&offset=0"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"approvals", "list", "--team", kShopId};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(backend.requests().back().query, c.query);
    }
}

// Text output is one tab-separated line per item: id, featureId, changeType, status, requestedBy,
// createdAt.
TEST_F(Approvals, ListShowsTheColumns) {
    backend.on("GET", requests_path(),
               Reply::json(200, {{"items", Json::array({{{"id", "r1"},
                                                         {"featureId", "f1"},
                                                         {"changeType", "UPDATE"},
                                                         {"status", "pending"},
                                                         {"requestedBy", "ann"},
                                                         {"createdAt", "2026-01-02T03:04:05Z"}}})},
                                 {"meta", {{"total", 1}}}}));
    auto r = run({"approvals", "list", "--team", kShopId, "--output", "text"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "r1\tf1\tUPDATE\tpending\tann\t2026-01-02T03:04:05Z\n");
}

// Decisions post to a path built from the request id alone, so an unknown KESTRUNE_TEAM is never
// resolved and the total request count equals the number of cases. The id is one encoded segment
// ("a b/c" becomes a%20b%2Fc). The body is {} without --comment and otherwise carries the comment
// verbatim, spaces and empty string included.
TEST_F(Approvals, DecisionsNameTheRequestAloneAndSendABody) {
    struct Case {
        std::vector<std::string> args;
        std::string path;
        std::string body;
    };
    std::vector<Case> cases = {
        {{"approve", "r1"}, "/api/v1/approval-requests/r1/approve", "{}"},
        {{"approve", "r1", "--comment", ""}, "/api/v1/approval-requests/r1/approve", "{\"comment\":\"\"}"},
        {{"reject", "a b/c", "--comment", " why "}, "/api/v1/approval-requests/a%20b%2Fc/reject",
         "{\"comment\":\" why \"}"},
        {{"cancel", "r3"}, "/api/v1/approval-requests/r3/cancel", "{}"},
    };
    for (const auto& c : cases) {
        backend.on("POST", c.path, Reply::json(200, {{"status", "done"}}));
        std::vector<std::string> args{"approvals"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args, {{"KESTRUNE_TEAM", "no-such-team"}});  // no team is resolved
        EXPECT_EQ(r.exit_code, 0) << r.err;
        auto request = backend.requests().back();
        EXPECT_EQ(request.method + " " + request.target, "POST " + c.path);
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
    EXPECT_EQ(backend.request_count(), cases.size());
}

// A 403 answer exits 4 and the server's message reaches stderr.
TEST_F(Approvals, ARefusedDecisionIsAnApiError) {
    backend.on("POST", "/api/v1/approval-requests/r1/approve",
               Reply::json(403, {{"code", "forbidden"}, {"message", "people only"}}));
    auto r = run({"approvals", "approve", "r1"});
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("people only"), std::string::npos) << r.err;
}

TEST_F(Approvals, PreviewPostsTheDataToTheTeam) {
    backend.on("POST", std::string("/api/v1/teams/") + kShopId + "/approval-policy-preview",
               Reply::json(200, {{"policy", "two-person"}}));
    // The file is read through @path and re-serialised compactly with object keys sorted, also
    // inside an array.
    home.write("change.json", "[1, {\"b\": 2, \"a\": 1}]");
    auto r = run({"approvals", "preview", "--data", "@" + (home.dir() / "change.json").string(), "--team", kShopId,
                  "--output", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(backend.requests().at(0).body, "[1,{\"a\":1,\"b\":2}]");
    EXPECT_EQ(Json::parse(r.out), Json({{"policy", "two-person"}}));
}

TEST_F(Approvals, FailuresBeforeAnyRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string token;
        std::string err_prefix;
    };
    // Cases with an empty token fail on the body or id before credentials are needed; the tok
    // cases get past credentials and stop at the missing team.
    std::vector<Case> cases = {
        {{"preview", "--data", "@/nonexistent/change.json"}, "", "error: cannot read --data file /nonexistent/change.json: "},
        {{"preview", "--data", "nope"}, "", "error: --data is not valid JSON: "},
        {{"approve", ".."}, "", "error: invalid approval request id '..'"},
        {{"list"}, "tok", "error: team required: pass --team"},
        {{"preview", "--data", "{}"}, "tok", "error: team required: pass --team"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"approvals"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run(args, {}, c.token);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err_prefix)) << r.err;
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::command_test
