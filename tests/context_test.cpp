// Command set-up: credentials, the session URL check, token claims and the client.
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "context_fixture.hpp"
#include "auth/session.hpp"

namespace kestrune {
namespace {

using context_test::static_settings;
using context_test::TempDir;
using context_test::token_with_payload;
using testing::FakeBackend;
using testing::Reply;

// Every case goes through decode_token_claims, which reads only the second dot-separated part as
// URL-safe base64 with padding optional. It refuses a token with no dots, an empty or undecodable
// middle, "=" inside the text, a missing or non-string sub, a known field of the wrong type, a
// repeated key, trailing text or a bare string. It accepts an array led by a string, and
// whitespace around the JSON.
TEST(TokenClaims, ReadFromTheMiddlePart) {
    // has_claims is whether decoding returns a value at all, not what the claims contain.
    struct Case {
        std::string token;
        bool has_claims;
    } cases[] = {
        {"no-dots-at-all", false},
        {token_with_payload(R"({"sub":"u1"})"), true},
        {"h." + base64::encode(R"({"sub":"u1"})", base64::Alphabet::UrlSafe, base64::Padding::None), true},
        {token_with_payload(R"({"sub":"u1"})") + ".more.parts", true},
        // Padding with one or two "=" decodes like the unpadded form.
        {"h." + base64::encode(R"({"sub":"u1"} )", base64::Alphabet::UrlSafe, base64::Padding::Required) + ".s",
         true},
        {"h." + base64::encode(R"({"sub":"u1"})", base64::Alphabet::UrlSafe, base64::Padding::Required) + ".s", true},
        {"h.e30=x.s", false},                       // "=" inside
        {token_with_payload(R"({"name":"x"})"), false},  // no sub
        {token_with_payload(R"({"sub":1})"), false},
        {token_with_payload(R"({"sub":"u","is_admin":"yes"})"), false},
        {token_with_payload(R"({"sub":"u","exp":1.5})"), false},
        {token_with_payload(R"({"sub":"u","username":null})"), false},
        {token_with_payload(R"({"sub":"u","sub":"v"})"), false},
        {token_with_payload(R"({"sub":"u"} x)"), false},
        {token_with_payload(R"("sub")"), false},
        {token_with_payload(R"(["u","ann",true,99,"system_client","t1"])"), true},
        {token_with_payload(R"(["u"])"), true},
        {token_with_payload("\t{\"sub\":\"u\"}\r\n"), true},
        {"h..s", false},
        {"h.!!!.s", false},
    };
    // The token is streamed into the failure message so a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(decode_token_claims(c.token).has_value(), c.has_claims) << c.token;
}

TEST(TokenClaims, StandardAlphabetIsRefused) {
    // 0xFB 0xFF as the first payload bytes gives "+" and "/" in standard base64.
    std::string json = "{\"sub\":\"\xfb\xff\"}";
    // The same bytes encoded with the standard alphabet must not decode, because tokens use the
    // URL-safe one.
    std::string standard = base64::encode(json, base64::Alphabet::Standard, base64::Padding::None);
    // This guard makes sure the encoded text really holds "+" or "/", so the refusal below is not
    // passing for some other reason.
    ASSERT_NE(standard.find_first_of("+/"), std::string::npos);
    EXPECT_FALSE(decode_token_claims("h." + standard + ".s"));
}

TEST(TokenClaims, DefaultsAndValues) {
    // Unknown fields such as "other" are ignored and do not make the claims invalid.
    auto only_sub = decode_token_claims(token_with_payload(R"({"sub":"u1","other":[1]})"));
    ASSERT_TRUE(only_sub);
    EXPECT_EQ(only_sub->sub, "u1");
    EXPECT_EQ(only_sub->username, "");
    EXPECT_FALSE(only_sub->is_admin);
    EXPECT_EQ(only_sub->exp, 0);
    // An absent token_type defaults to "user". The other absent fields are empty, false or 0, and
    // team_id is an empty optional.
    EXPECT_EQ(only_sub->token_type, "user");
    EXPECT_FALSE(only_sub->team_id);

    // A negative exp is kept as given and not rejected or clamped.
    auto full = decode_token_claims(token_with_payload(
        R"({"sub":"u1","username":"ann","is_admin":true,"exp":-5,"token_type":"system_client","team_id":"t1"})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->username, "ann");
    EXPECT_TRUE(full->is_admin);
    EXPECT_EQ(full->exp, -5);
    EXPECT_EQ(full->token_type, "system_client");
    EXPECT_EQ(full->team_id, "t1");

    // A null team_id reads the same as an absent one.
    auto null_team = decode_token_claims(token_with_payload(R"({"sub":"u1","team_id":null})"));
    ASSERT_TRUE(null_team);
    EXPECT_FALSE(null_team->team_id);
}

// Each test gets a fresh temporary directory and fake backend, so config, credentials and sessions
// never come from the real user's files.
class ConnectTest : public ::testing::Test {
protected:
    ConfigPaths paths() const {
        // The order is config file, credentials file, then sessions directory.
        return {dir.path() / "config", dir.path() / "credentials", dir.path() / "sessions"};
    }
    Result<Connection> connect_with(const std::string& token) {
        // Static settings point at the fake backend's /api/v1 with the given token as the
        // credential.
        return connect(static_settings(backend.url("/api/v1"), token), paths());
    }
    // A connection whose client is what matters: its identity reaches the backend.
    std::optional<std::string> authorization_sent(const Connection& connection) {
        // A ping route is registered first so the request succeeds and gets recorded.
        backend.on("GET", "/api/v1/ping", Reply::json(200, Json::object()));
        EXPECT_TRUE(connection.client.get_json({"ping"}, {}));
        // The header is taken from the last recorded request; nullopt means no Authorization
        // header was sent.
        return backend.requests().back().header("Authorization");
    }
    void write_file(const std::filesystem::path& p, const std::string& text) {
        // Parent directories are created first, and binary mode writes the text byte for byte.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // These settings take the token from session "work" under profile "prod". source is the origin
    // of the URL, shown in mismatch errors as "(flag)", "(env)" and so on, and a nullopt
    // session_url means the session records no URL.
    ResolvedSettings session_settings(const std::string& url, SettingSource source,
                                      std::optional<std::string> session_url) {
        ResolvedSettings settings = static_settings(url, "");
        settings.profile = "prod";
        settings.url.source = source;
        settings.session = "work";
        settings.session_url = std::move(session_url);
        settings.token = TokenSetting::session_named("work");
        return settings;
    }
    void write_session(const std::string& token) {
        datetime::UtcTime now = datetime::now();
        // The session is saved under "work" with a time 3600 seconds past now.
        ASSERT_TRUE(SessionCache::save(paths().sessions_dir, "work",
                                       SessionCache{token, "r", {now.seconds + 3600, 0}, {"u", "ann"}}));
    }
    TempDir dir;
    FakeBackend backend;
};

TEST_F(ConnectTest, StaticTokenWithoutClaims) {
    // "plain-token" has no dots, so it yields no claims but is still sent unchanged as the bearer
    // token.
    auto connection = connect_with("plain-token");
    ASSERT_TRUE(connection) << error_to_string(connection.error());
    EXPECT_FALSE(connection->claims);
    EXPECT_EQ(authorization_sent(*connection), "Bearer plain-token");
}

TEST_F(ConnectTest, StaticTokenWithClaims) {
    // system_client_team_id reads the team from these claims because token_type is exactly
    // "system_client".
    std::string token = token_with_payload(R"({"sub":"u1","token_type":"system_client","team_id":"T-1"})");
    auto connection = connect_with(token);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->claims);
    EXPECT_EQ(connection->claims->sub, "u1");
    EXPECT_EQ(system_client_team_id(*connection), "T-1");
    EXPECT_EQ(authorization_sent(*connection), "Bearer " + token);
}

// A team is returned only when token_type matches "system_client" exactly, case included, and
// team_id is a string. An empty string comes back as "" rather than nullopt.
TEST_F(ConnectTest, SystemClientTeamNeedsExactTypeAndATeam) {
    struct Case {
        const char* payload;
        std::optional<std::string_view> team;
    } cases[] = {
        {R"({"sub":"u","token_type":"system_client","team_id":"T"})", "T"},
        {R"({"sub":"u","token_type":"system_client","team_id":""})", ""},
        {R"({"sub":"u","token_type":"System_Client","team_id":"T"})", std::nullopt},
        {R"({"sub":"u","token_type":"system_client","team_id":null})", std::nullopt},
        {R"({"sub":"u","team_id":"T"})", std::nullopt},
    };
    for (const Case& c : cases) {
        auto connection = connect_with(token_with_payload(c.payload));
        ASSERT_TRUE(connection);
        EXPECT_EQ(system_client_team_id(*connection), c.team) << c.payload;
    }
}

TEST_F(ConnectTest, NoCredentialsIsCheckedBeforeTheUrl) {
    // The URL is invalid and no token is configured; the Auth result shows credentials are checked
    // first. The message names profile "ci".
    ResolvedSettings settings = static_settings("not a url", "");
    settings.profile = "ci";
    settings.token = TokenSetting::none();
    auto connection = connect(settings, paths());
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().kind(), CliError::Kind::Auth);
    EXPECT_EQ(connection.error().message(), "no credentials for profile ci: run kestrune configure or kestrune login");
}

TEST_F(ConnectTest, InvalidUrlIsTheClientsError) {
    // With a token present, an unparsable URL is a Usage error from both connect and
    // connect_anonymous.
    auto with_token = connect(static_settings("not a url", "t"), paths());
    ASSERT_FALSE(with_token);
    EXPECT_EQ(with_token.error().kind(), CliError::Kind::Usage);
    auto anonymous = connect_anonymous(static_settings("not a url", "t"), paths());
    ASSERT_FALSE(anonymous);
    EXPECT_EQ(anonymous.error().kind(), CliError::Kind::Usage);
}

TEST_F(ConnectTest, AnonymousSendsNoToken) {
    // The configured token "secret" is ignored, so no claims are decoded and no Authorization
    // header is sent.
    auto connection = connect_anonymous(static_settings(backend.url("/api/v1"), "secret"), paths());
    ASSERT_TRUE(connection);
    EXPECT_FALSE(connection->claims);
    EXPECT_EQ(authorization_sent(*connection), std::nullopt);
}

TEST_F(ConnectTest, SessionTokenAtAnotherUrlIsRefusedBeforeTheCacheIsRead) {
    // No cache exists: reading it would fail with "not logged in".
    auto connection = connect(
        session_settings("https://other.example/api/v1", SettingSource::Flag, "https://x:pw@api.example/api/v1"),
        paths());
    // The URL from a flag differs from the session's URL. The message quotes the session URL
    // without its "x:pw@" user part, names the source "(flag)" and suggests login for profile
    // prod.
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(connection.error().message(),
              "url https://other.example/api/v1 (flag) is not the url of session 'work' "
              "(https://api.example/api/v1); its tokens work only there: remove the url or run kestrune login "
              "--profile prod");
}

TEST_F(ConnectTest, SessionUrlComparisonIsByteForByte) {
    // The two URLs differ only in the case of the scheme and are still refused; an Env source
    // shows as "(env)".
    auto connection = connect(
        session_settings("HTTP://127.0.0.1:1/api/v1", SettingSource::Env, "http://127.0.0.1:1/api/v1"), paths());
    ASSERT_FALSE(connection);
    EXPECT_NE(connection.error().message().find("(env) is not the url of session"), std::string::npos);
}

TEST_F(ConnectTest, SessionTokenIsUsedAtItsUrlOrWhenTheSessionHasNone) {
    // A cache is written here, unlike the mismatch tests, so the token can actually be read.
    write_session("session-token");
    // The first pass has a session URL equal to the backend URL, and the second has none at all.
    // Both must send the cached token.
    for (std::optional<std::string> session_url : {std::optional<std::string>(backend.url("/api/v1")),
                                                   std::optional<std::string>()}) {
        auto connection = connect(session_settings(backend.url("/api/v1"), SettingSource::Session, session_url),
                                  paths());
        ASSERT_TRUE(connection) << error_to_string(connection.error());
        EXPECT_EQ(authorization_sent(*connection), "Bearer session-token");
    }
}

TEST_F(ConnectTest, SessionErrorsPassThrough) {
    // No cache was written, so the session's own "not logged in" error comes back unchanged.
    auto connection = connect(session_settings(backend.url("/api/v1"), SettingSource::Session, std::nullopt), paths());
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().message(), "not logged in: run kestrune login --profile prod");
}

// Each prompt fails with "no prompt", say discards its text, and open_url reports false. A
// connection that tried to ask the user would fail instead of waiting for input.
class NullTerminal : public Terminal {
public:
    Result<std::string> prompt(const std::string&, const std::optional<std::string>&) override {
        return fail(CliError::other("no prompt"));
    }
    Result<std::string> prompt_secret(const std::string&) override { return fail(CliError::other("no prompt")); }
    Result<std::size_t> choose(const std::string&, const std::vector<std::string>&) override {
        return fail(CliError::other("no prompt"));
    }
    void say(const std::string&) override {}
    bool open_url(const std::string&) override { return false; }
};

TEST_F(ConnectTest, ForCommandFollowsTheTokenOrder) {
    // Profile "prod" names a session at another URL and has a credentials token.
    write_file(paths().config_file, "[profile prod]\nsession = work\nurl = " + backend.url("/api/v1") +
                                        "\n[session work]\nurl = https://elsewhere.example/api/v1\n");
    // This gives profile prod a static token in the credentials file alongside its session.
    write_file(paths().credentials_file, "[prod]\ntoken = from-file\n");
    ::chmod(paths().credentials_file.c_str(), 0600);
    write_session("from-session");
    NullTerminal terminal;
    std::ostringstream out;
    struct Case {
        std::optional<std::string> flag;
        EnvMap env;
        std::string bearer;
    } cases[] = {
        {"from-flag", {{"KESTRUNE_TOKEN", "from-env"}}, "from-flag"},
        {std::nullopt, {{"KESTRUNE_TOKEN", " from-env "}}, "from-env"},
        {std::nullopt, {}, "from-file"},  // the static token wins over the session at another URL
    };
    for (const Case& c : cases) {
        EnvMap env = c.env;
        // The profile is chosen through the environment in every case, so resolution reads the
        // written config.
        env["KESTRUNE_PROFILE"] = "prod";
        CommandContext context{GlobalOptions{}, paths(), env, terminal, out, false};
        // The flag token is injected through the parsed global options after the context is built.
        context.globals.token = c.flag;
        auto connection = connect_for_command(context);
        ASSERT_TRUE(connection) << error_to_string(connection.error());
        EXPECT_EQ(connection->settings.profile, "prod");
        EXPECT_EQ(authorization_sent(*connection), "Bearer " + c.bearer);
    }
    // Without a static token the session's URL check applies.
    std::filesystem::remove(paths().credentials_file);
    // With the credentials file gone, the session token is chosen, and its URL from the profile
    // config does not match the session's. The error cites the source as "(profile)".
    CommandContext context{GlobalOptions{}, paths(), EnvMap{{"KESTRUNE_PROFILE", "prod"}}, terminal, out, false};
    auto connection = connect_for_command(context);
    ASSERT_FALSE(connection);
    EXPECT_NE(connection.error().message().find("(profile) is not the url of session 'work'"), std::string::npos)
        << connection.error().message();
}

TEST_F(ConnectTest, ForCommandPassesResolutionErrorsOn) {
    NullTerminal terminal;
    std::ostringstream out;
    // Profile "missing" appears in no config file, so settings resolution fails and its Usage
    // error is returned unchanged.
    CommandContext context{GlobalOptions{}, paths(), EnvMap{{"KESTRUNE_PROFILE", "missing"}}, terminal, out, false};
    auto connection = connect_for_command(context);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().kind(), CliError::Kind::Usage);
}

}  // namespace
}  // namespace kestrune
