// Team, environment and flag resolution against the fake backend.
#include "context_fixture.hpp"
#include "platform/unicode.hpp"

namespace kestrune {
namespace {

using context_test::static_settings;
using context_test::TempDir;
using context_test::token_with_payload;
using testing::FakeBackend;
using testing::Reply;

// A lower-case hyphenated UUID reused across tests as a team, environment or flag id that needs no
// lookup.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Accepted forms are hyphenated, 32 plain hex digits, braced, and the lower-case "urn:uuid:"
// prefix, with hex digits in any case and surrounding Unicode white space trimmed. An upper-case
// prefix, unbalanced braces, a wrong length, non-hex digits or misplaced hyphens are refused. All
// zeros passes, as only the form is checked.
TEST(IsUuid, AcceptsFourFormsOnly) {
    struct Case {
        std::string text;
        bool uuid;
    } cases[] = {
        {kUuid, true},
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5bd9cb469fa16570867728950e", true},
        {std::string("{") + kUuid + "}", true},
        {std::string("urn:uuid:") + kUuid, true},
        {std::string("  ") + kUuid + "\u3000", true},  // Unicode white space is trimmed
        {std::string("URN:UUID:") + kUuid, false},
        {std::string("{") + kUuid, false},
        {std::string(kUuid) + "}", false},
        {"0f8fad5b-d9cb-469f-a165-70867728950", false},
        {"0f8fad5bd9cb469fa16570867728950g", false},
        {"0f8fad5b-d9cb-469fa165-70867728950e-", false},
        {"00000000000000000000000000000000", true},
        {"", false},
        {"shop", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_uuid(c.text), c.uuid) << c.text;
}

// Builds Team records with no description from id and name pairs.
std::vector<Team> teams(std::initializer_list<std::pair<const char*, const char*>> list) {
    std::vector<Team> out;
    for (auto [id, name] : list) out.push_back({id, name, std::nullopt});
    return out;
}

// The query is trimmed and compared ignoring ASCII case only. "CAFÉ" misses "Café" because É and é
// differ outside ASCII, while "CAFé" matches. The not-found message lists every name in listing
// order.
TEST(FindTeamByName, FoldsAsciiCaseOnly) {
    auto list = teams({{"1", "Shop"}, {"2", "Café"}, {"3", "shop2"}});
    auto found = find_team_by_name(list, "  sHOP \t");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "1");
    auto cafe = find_team_by_name(list, "CAFÉ");
    ASSERT_FALSE(cafe);
    EXPECT_EQ(cafe.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(cafe.error().message(), "team 'CAFÉ' not found; available: Shop, Café, shop2");
    EXPECT_TRUE(find_team_by_name(list, "CAFé"));
}

// Several matches are an error listing the matching ids, quoting the trimmed name. An empty list
// leaves nothing after "available: ".
TEST(FindTeamByName, SeveralMatchesAndNone) {
    auto several = find_team_by_name(teams({{"a1", "Shop"}, {"b2", "Other"}, {"c3", "SHOP"}}), " shop ");
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(several.error().message(), "team name 'shop' matches several teams (a1, c3); use the team id");
    auto none = find_team_by_name({}, "shop");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "team 'shop' not found; available: ");
    EXPECT_EQ(join_team_names({}), "");
}

class ResolveTest : public ::testing::Test {
protected:
    // Builds settings for a static token at the fake backend's URL, with the team marked as a flag
    // and the environment as an environment variable. It then connects using three file paths
    // inside the temporary directory.
    Connection make(std::optional<std::string> team, std::optional<std::string> environment,
                    const std::string& token = "tok") {
        ResolvedSettings settings = static_settings(backend.url("/api/v1"), token);
        if (team) settings.team = Sourced<std::string>{*team, SettingSource::Flag};
        if (environment) settings.environment = Sourced<std::string>{*environment, SettingSource::Env};
        auto connection = connect(settings, {dir.path() / "c", dir.path() / "k", dir.path() / "s"});
        EXPECT_TRUE(connection);
        return std::move(*connection);
    }
    void serve_teams(const Json& answer) { backend.on("GET", "/api/v1/teams", Reply::json(200, answer)); }
    // Makes a token whose payload marks it as system_client bound to the given team_id.
    static std::string system_token(const std::string& team) {
        return token_with_payload(R"({"sub":"c","token_type":"system_client","team_id":")" + team + "\"}");
    }
    TempDir dir;
    FakeBackend backend;
};

// " ops " is trimmed and matched without case to t-2. Extra fields and a null description are
// tolerated, and only one request is made.
TEST_F(ResolveTest, TeamNameIsLookedUp) {
    serve_teams(Json::array({{{"id", "t-1"}, {"name", "Shop"}, {"description", nullptr}},
                             {{"id", "t-2"}, {"name", "Ops"}, {"description", "x"}, {"extra", 1}}}));
    auto id = require_team_id(make(" ops ", std::nullopt));
    ASSERT_TRUE(id) << error_to_string(id.error());
    EXPECT_EQ(*id, "t-2");
    auto seen = backend.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v1/teams");
}

// Each UUID form is returned trimmed but otherwise as typed, keeping braces or prefix, and no
// request is sent.
TEST_F(ResolveTest, UuidTeamIsUsedAsTypedWithoutRequest) {
    for (std::string typed : {std::string(" {") + kUuid + "} ", std::string("urn:uuid:") + kUuid,
                              std::string("0F8FAD5BD9CB469FA16570867728950E")}) {
        auto id = require_team_id(make(typed, std::nullopt));
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, std::string(unicode::trim(typed)));
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

// The upper-case URN prefix is not a UUID form, so the text is looked up as a name, costing one
// request.
TEST_F(ResolveTest, UpperCaseUrnPrefixIsAName) {
    serve_teams(Json::array());
    auto id = require_team_id(make(std::string("URN:UUID:") + kUuid, std::nullopt));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), std::string("team 'URN:UUID:") + kUuid + "' not found; available: ");
    EXPECT_EQ(backend.request_count(), 1u);
}

TEST_F(ResolveTest, TeamRequired) {
    auto id = require_team_id(make(std::nullopt, std::nullopt));
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(id.error().message(), "team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>");
}

// No team comes back only when none is configured; a team that is named but
// cannot be used stays an error, so it never widens a request.
TEST_F(ResolveTest, OptionalTeamIsNoneOnlyWhenNoneIsConfigured) {
    std::string token_team = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    serve_teams(Json::array({{{"id", "t-1"}, {"name", "Shop"}}}));
    // Third case: no team is configured, so the system-client token supplies its own. Fifth:
    // "shop" resolves to t-1, which differs from the token's team, so it is refused rather than
    // ignored.
    struct Case {
        std::optional<std::string> team;
        std::string token;
        std::optional<std::string> id;  // when it resolves
        std::string error;              // otherwise
    } cases[] = {
        {std::nullopt, "tok", std::nullopt, ""},
        {"shop", "tok", "t-1", ""},
        {std::nullopt, system_token(token_team), token_team, ""},
        {"nope", "tok", std::nullopt, "team 'nope' not found; available: Shop"},
        {"shop", system_token(token_team), std::nullopt,
         "team 'shop' does not match the system-client token's team " + token_team},
    };
    for (const Case& c : cases) {
        // The label takes the first three characters of the token, enough to tell the plain token
        // from a signed one.
        const std::string label = c.team.value_or("(none)") + " / " + c.token.substr(0, 3);
        auto team = optional_team_id(make(c.team, std::nullopt, c.token));
        if (!c.error.empty()) {
            ASSERT_FALSE(team) << label;
            EXPECT_EQ(team.error().kind(), CliError::Kind::Usage) << label;
            EXPECT_EQ(team.error().message(), c.error) << label;
            continue;
        }
        ASSERT_TRUE(team) << label << ": " << error_to_string(team.error());
        EXPECT_EQ(*team, c.id) << label;
    }
}

TEST_F(ResolveTest, SystemClientTokenBindsTheTeam) {
    std::string token_team = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    // No team configured: the token's team, without a request.
    auto own = require_team_id(make(std::nullopt, std::nullopt, system_token(token_team)));
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, token_team);
    EXPECT_EQ(backend.request_count(), 0u);
    // The same id in other letter case matches.
    auto upper = require_team_id(make("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", std::nullopt, system_token(token_team)));
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    // A name of another team is looked up, then refused quoting the name.
    serve_teams(Json::array({{{"id", "t-9"}, {"name", "Other"}}}));
    // The count of 1 shows that only this name lookup made a request; the earlier calls made none.
    auto other = require_team_id(make("other", std::nullopt, system_token(token_team)));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(other.error().message(), "team 'other' does not match the system-client token's team " + token_team);
    EXPECT_EQ(backend.request_count(), 1u);
}

// list_teams wants a bare array of records. A paged object, a missing name, a numeric id or a bare
// string each fail as Other errors with the "unexpected teams response: " prefix.
TEST_F(ResolveTest, UnreadableTeamsAnswers) {
    struct Case {
        Json answer;
        std::string part;
    } cases[] = {
        {{{"items", Json::array()}, {"meta", {{"total", 0}}}}, "expected a sequence"},
        {Json::array({{{"id", "t"}}}), "missing field `name` in struct Team"},
        {Json::array({{{"id", 5}, {"name", "x"}}}), "struct Team"},
        {Json::array({"t"}), "struct Team"},
    };
    for (const Case& c : cases) {
        serve_teams(c.answer);
        auto list = list_teams(make(std::nullopt, std::nullopt).client);
        ASSERT_FALSE(list) << c.answer.dump();
        EXPECT_EQ(list.error().kind(), CliError::Kind::Other);
        EXPECT_TRUE(list.error().message().starts_with("unexpected teams response: ")) << list.error().message();
        EXPECT_NE(list.error().message().find(c.part), std::string::npos) << list.error().message();
    }
    // An HTTP 503 is an Api error with exit code 7, not a parse failure.
    backend.on("GET", "/api/v1/teams", Reply::json(503, {{"code", "down"}, {"message", "later"}}));
    auto down = list_teams(make(std::nullopt, std::nullopt).client);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().kind(), CliError::Kind::Api);
    EXPECT_EQ(down.error().exit_code(), 7);
}

TEST_F(ResolveTest, PositionalTeamRecords) {
    // Records may also be positional arrays of id, name and an optional description.
    serve_teams(Json::array({Json::array({"t-1", "Shop"}), Json::array({"t-2", "Ops", "desc"})}));
    auto list = list_teams(make(std::nullopt, std::nullopt).client);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_FALSE((*list)[0].description);
    EXPECT_EQ((*list)[1].description, "desc");
}

TEST_F(ResolveTest, EnvironmentRequired) {
    // require_environment reads only the settings, so it needs no request, and it trims the value.
    auto env = require_environment(make("t", std::nullopt).settings);
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(env.error().message(), "environment required: pass --env or set KESTRUNE_ENVIRONMENT");
    auto trimmed = require_environment(make("t", "  prod ").settings);
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(*trimmed, "prod");
}

// Names match without case and the first match in listing order wins: PROD (e-2) before prod
// (e-3). A miss lists every name.
TEST_F(ResolveTest, EnvironmentNameFirstMatchWins) {
    backend.on("GET", "/api/v1/teams/t-1/environments",
               Reply::json(200, Json::array({{{"id", "e-1"}, {"name", "Dev"}},
                                             {{"id", "e-2"}, {"name", "PROD"}, {"active", true}},
                                             {{"id", "e-3"}, {"name", "prod"}}})));
    auto id = resolve_environment_id(make("t", " prod "), "t-1");
    ASSERT_TRUE(id) << error_to_string(id.error());
    EXPECT_EQ(*id, "e-2");
    auto missing = resolve_environment_id(make("t", "stage"), "t-1");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(missing.error().message(), "environment 'stage' not found; available: Dev, PROD, prod");
    auto seen = backend.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].path, "/api/v1/teams/t-1/environments");
}

TEST_F(ResolveTest, EnvironmentUuidIsUsedWithoutRequest) {
    // A UUID environment is trimmed and returned without listing environments.
    auto id = resolve_environment_id(make("t", std::string(" ") + kUuid), "t-1");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, kUuid);
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(ResolveTest, EnvironmentRecords) {
    // A missing active field reads as false, and a positional third element sets it. An explicit
    // null fails the whole list as an Other error.
    auto absent = read_environment(Json{{"id", "e"}, {"name", "n"}});
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->active);
    EXPECT_TRUE(read_environment(Json::array({"e", "n", true}))->active);
    backend.on("GET", "/api/v1/teams/t-1/environments",
               Reply::json(200, Json::array({{{"id", "e"}, {"name", "n"}, {"active", nullptr}}})));
    auto list = list_environments(make("t", "n").client, "t-1");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind(), CliError::Kind::Other);
    EXPECT_TRUE(list.error().message().starts_with("unexpected environments response: ")) << list.error().message();
    EXPECT_NE(list.error().message().find("struct Environment"), std::string::npos);
}

TEST_F(ResolveTest, FlagUuidNeedsNoTeam) {
    // A UUID flag needs neither a team nor a request.
    auto id = resolve_flag_id(make(std::nullopt, std::nullopt), std::string(kUuid) + " ");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, kUuid);
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(ResolveTest, FlagKeyIsOneSegment) {
    // Team and key are each percent-encoded as one path segment: braces become %7B and %7D, "/"
    // becomes %2F and a space becomes %20.
    backend.on("GET", "/api/v1/teams/%7B" + std::string(kUuid) + "%7D/features/by-key/a%2Fb%20c",
               Reply::json(200, {{"id", "f-1"}, {"key", "a/b c"}}));
    auto id = resolve_flag_id(make(std::string("{") + kUuid + "}", std::nullopt), "a/b c");
    ASSERT_TRUE(id) << error_to_string(id.error());
    EXPECT_EQ(*id, "f-1");
}

TEST_F(ResolveTest, FlagLookupFailures) {
    std::string team = "0f8fad5bd9cb469fa16570867728950e";
    std::string base = "/api/v1/teams/" + team + "/features/by-key/";
    // A 200 answer whose id is not a string, or whose body is an array, gives an Other "has no id"
    // error. A 404 is an Api error with exit code 5.
    backend.on("GET", base + "num", Reply::json(200, {{"id", 7}}));
    backend.on("GET", base + "arr", Reply::json(200, Json::array({"f"})));
    backend.on("GET", base + "gone", Reply::json(404, {{"code", "not_found"}, {"message", "no such flag"}}));
    Connection connection = make(team, std::nullopt);
    for (const char* key : {"num", "arr"}) {
        auto id = resolve_flag_id(connection, key);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().kind(), CliError::Kind::Other);
        EXPECT_EQ(id.error().message(), std::string("flag '") + key + "' has no id in the response");
    }
    auto gone = resolve_flag_id(connection, "gone");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind(), CliError::Kind::Api);
    EXPECT_EQ(gone.error().exit_code(), 5);
    // A key that is not a UUID needs a team, so without one the result is a Usage error.
    auto no_team = resolve_flag_id(make(std::nullopt, std::nullopt), "key");
    ASSERT_FALSE(no_team);
    EXPECT_EQ(no_team.error().kind(), CliError::Kind::Usage);
}

TEST_F(ResolveTest, PathSegmentsFromUsersAndServersAreChecked) {
    std::size_t before = backend.request_count();
    // Empty, ".", ".." and keys containing a newline are refused before any request, as the
    // unchanged count shows.
    for (const char* key : {"", ".", "..", "a\nb"}) {
        auto id = resolve_flag_id(make("0f8fad5bd9cb469fa16570867728950e", std::nullopt), key);
        ASSERT_FALSE(id) << key;
        EXPECT_EQ(id.error().kind(), CliError::Kind::Usage);
    }
    EXPECT_EQ(backend.request_count(), before);
    // Values from the server are checked too: a team id "..", an empty team_id in the token and a
    // flag id "." are each refused as Usage errors.
    serve_teams(Json::array({{{"id", ".."}, {"name", "Shop"}}}));
    auto team = require_team_id(make("shop", std::nullopt));
    ASSERT_FALSE(team);
    EXPECT_EQ(team.error().kind(), CliError::Kind::Usage);
    auto token_team = require_team_id(make(std::nullopt, std::nullopt, system_token("")));
    ASSERT_FALSE(token_team);
    EXPECT_EQ(token_team.error().kind(), CliError::Kind::Usage);
    backend.on("GET", "/api/v1/teams/0f8fad5bd9cb469fa16570867728950e/features/by-key/k", Reply::json(200, {{"id", "."}}));
    auto flag = resolve_flag_id(make("0f8fad5bd9cb469fa16570867728950e", std::nullopt), "k");
    ASSERT_FALSE(flag);
    EXPECT_EQ(flag.error().kind(), CliError::Kind::Usage);
}

}  // namespace
}  // namespace kestrune
