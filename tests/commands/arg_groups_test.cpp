/*
 * Checks the plumbing that command bodies share. It covers the outcome a message command builds
 * and how each output format renders it, how an optional team setting resolves against the
 * backend's team list and the token's claims, and how the runner passes errors and exit codes to
 * the process. It also checks how the paging and repeated --query argument groups parse. The
 * OptionalTeam fixture builds settings by hand and connects directly, while the Runner and
 * ArgGroups tests go through the full command line; ArgGroups stops at parse time and never
 * reaches a backend.
 */
#include <string>

#include "cli.hpp"
#include "commands/fixture.hpp"
#include "context.hpp"
#include "render.hpp"

namespace kestrune::command_test {
namespace {

// A message outcome carries a single "message" key, no notices and exit code 0; JSON output prints
// it as an indented object, while text and table both print only the bare string.
TEST(MessageOutcome, OneMessageKeyPrintedInEveryFormat) {
    CommandOutcome outcome = message_outcome("abc");
    EXPECT_EQ(outcome.render.tag, RenderKind::Tag::Message);
    EXPECT_TRUE(outcome.notices.empty());
    EXPECT_EQ(outcome.output, Json({{"message", "abc"}}));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(render_output(outcome.output, outcome.render, OutputFormat::Json), "{\n  \"message\": \"abc\"\n}");
    EXPECT_EQ(render_output(outcome.output, outcome.render, OutputFormat::Text), "abc");
    EXPECT_EQ(render_output(outcome.output, outcome.render, OutputFormat::Table), "abc");
}

class OptionalTeam : public CommandTest {
protected:
    // Every resolution that names a team needs this list to map names to ids; a test that wants
    // the lookup itself to fail replaces this route.
    void SetUp() override { backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams())); }

    // Settings take their URL and token from the environment; a given team is marked as coming
    // from a flag. A connect failure is returned as it came, otherwise optional_team_id decides
    // the result.
    Result<std::optional<std::string>> resolve(std::optional<std::string> team, const std::string& token) {
        ResolvedSettings settings{
            "default",
            {backend.url("/api/v1"), SettingSource::Env},
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            TokenSetting::static_token(token, SettingSource::Env),
            {5, SettingSource::Default},
            {OutputFormat::Json, SettingSource::Default},
        };
        // Set only when the case gives a team, so a nullopt case exercises resolution with no team
        // configured anywhere.
        if (team) settings.team = Sourced<std::string>{*team, SettingSource::Flag};
        auto connection = connect(std::move(settings), ConfigPaths{home.config_file(), home.credentials_file(),
                                                                   home.sessions_dir()});
        if (!connection) return fail(connection.error());
        return optional_team_id(*connection);
    }
};

// The result stays empty only with no team and an unbound token. "OPS" resolves to the Ops id, so
// names match without regard to case, and a system_client token whose team_id claim names a team
// supplies that team by itself.
TEST_F(OptionalTeam, NoTeamOnlyWhenNoneIsConfigured) {
    std::string bound = token_with_claims({{"sub", "c"}, {"token_type", "system_client"}, {"team_id", kOpsId}});
    struct Case {
        std::string name;
        std::optional<std::string> team;
        std::string token;
        std::optional<std::string> expected;
    };
    std::vector<Case> cases = {
        {"nothing configured", std::nullopt, "tok", std::nullopt},
        {"uuid", kShopId, "tok", kShopId},
        {"name", "OPS", "tok", kOpsId},
        {"system-client token's own team", std::nullopt, bound, kOpsId},
    };
    for (const auto& c : cases) {
        auto team = resolve(c.team, c.token);
        // An ASSERT inside the loop ends the whole test at the first failing case, so later cases
        // are not reported until earlier ones pass.
        ASSERT_TRUE(team.has_value()) << c.name << ": " << error_to_string(team.error());
        EXPECT_EQ(*team, c.expected) << c.name;
    }
}

// These errors must surface rather than fold into "no team": an unknown name is a usage error
// listing the available names, a flag team that differs from the system-client token's team is
// refused, and a 401 from the team list becomes an API error with exit code 3.
TEST_F(OptionalTeam, OtherErrorsPassThrough) {
    std::string bound = token_with_claims({{"sub", "c"}, {"token_type", "system_client"}, {"team_id", kOpsId}});
    auto unknown = resolve("nope", "tok");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(unknown.error().message(), "team 'nope' not found; available: Shop, Ops");

    auto other_team = resolve(kShopId, bound);
    ASSERT_FALSE(other_team.has_value());
    EXPECT_EQ(other_team.error().message(),
              std::string("team '") + kShopId + "' does not match the system-client token's team " + kOpsId);

    // Replacing the team list route makes the lookup of "shop" itself fail.
    backend.on("GET", "/api/v1/teams", Reply::json(401, {{"code", "unauthorized"}, {"message", "expired"}}));
    auto refused = resolve("shop", "tok");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), CliError::Kind::Api);
    EXPECT_EQ(refused.error().exit_code(), 3);
}

// The runner hands results back as the bodies made them.
class Runner : public CommandTest {};

// With no team, evaluate exits 2 with the usage hint. With --exit-code, a false flag value exits
// 10 yet still prints the JSON result and writes nothing to standard error.
TEST_F(Runner, ErrorsAndExitCodesReachRunUnchanged) {
    auto no_team = run({"evaluate", "--flag", "k", "--targeting-key", "u", "--output", "text"});
    EXPECT_EQ(no_team.exit_code, 2);
    EXPECT_EQ(no_team.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");

    backend.on("POST", "/api/v1/evaluate", Reply::json(200, {{"value", false}}));
    auto false_flag = run({"evaluate", "--flag", "k", "--targeting-key", "u", "--exit-code", "--team", kShopId,
                           "--env", kProdId, "--output", "json"});
    EXPECT_EQ(false_flag.exit_code, 10);
    EXPECT_EQ(false_flag.err, "");
    EXPECT_EQ(false_flag.out, "{\n  \"value\": false\n}\n");
}

// The paging and query groups as the command line reads them.
Result<CliCommand> parse_command(std::vector<std::string> args) {
    // The parser expects the program name first, as in argv.
    args.insert(args.begin(), "kestrune");
    auto parsed = argparse::parse(Cli::command(), args);
    // Any outcome other than Matched becomes a usage error carrying the parser's text.
    if (parsed.kind != argparse::ParseOutcome::Kind::Matched) return fail(CliError::usage(parsed.text));
    auto command = cli_command_from_matches(parsed.matches);
    if (!command) return fail(CliError::usage(command.error().message));
    return std::move(*command);
}

// Only valid for an admin resource list command; std::get throws std::bad_variant_access for any
// other variant.
PageArgs page_of(const CliCommand& command) {
    const auto& admin = std::get<AdminResource>(command);
    return std::get<ResourceList>(std::get<ResourceArgs>(admin.args).operation).page;
}

// limit and offset accept any signed 64-bit integer, including 0, negatives and INT64_MAX.
// Non-integers, one past INT64_MAX, --all with either option, and a repeated --limit are all
// rejected.
TEST(ArgGroups, PageArgs) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> offset;
        bool all;
    };
    std::vector<Case> cases = {
        {{}, std::nullopt, std::nullopt, false},
        {{"--limit", "0"}, 0, std::nullopt, false},
        {{"--limit=-5", "--offset", "500"}, -5, 500, false},
        {{"--offset", "9223372036854775807"}, std::nullopt, INT64_MAX, false},
        {{"--all"}, std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"admin", "environments", "list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto command = parse_command(args);
        ASSERT_TRUE(command.has_value()) << command.error().message();
        PageArgs page = page_of(*command);
        EXPECT_EQ(page.limit, c.limit);
        EXPECT_EQ(page.offset, c.offset);
        EXPECT_EQ(page.all, c.all);
    }
    // Every bad list has at least two entries, which the failure message indexes as bad[0] and
    // bad[1].
    for (auto bad : std::vector<std::vector<std::string>>{{"--limit", "ten"},
                                                          {"--limit", "1.5"},
                                                          {"--offset", "9223372036854775808"},
                                                          {"--all", "--offset", "3"},
                                                          {"--limit", "5", "--all"},
                                                          {"--limit", "1", "--limit", "2"}}) {
        std::vector<std::string> args{"admin", "environments", "list"};
        args.insert(args.end(), bad.begin(), bad.end());
        EXPECT_FALSE(parse_command(args).has_value()) << bad[0] << " " << bad[1];
    }
}

// Query texts are kept verbatim and in order at parse time, including spaces and text without '=';
// the KEY=VALUE check happens later. An absent --query leaves the list empty.
TEST(ArgGroups, QueryArgsKeepEveryTextInOrder) {
    auto command = parse_command({"audit", "--query", "a=1", "--query", " a =x y", "--query", "no-equals"});
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(std::get<AuditArgs>(*command).query.query, (std::vector<std::string>{"a=1", " a =x y", "no-equals"}));
    auto none = parse_command({"audit"});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(std::get<AuditArgs>(*none).query.query.empty());
}

}  // namespace
}  // namespace kestrune::command_test
