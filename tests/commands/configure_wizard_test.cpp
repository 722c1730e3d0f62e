// The configure wizard end to end: answers piped to the console terminal or
// scripted, a fake backend, and the files it leaves behind.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/configure.hpp"
#include "commands/login_fixture.hpp"
#include "context.hpp"
#include "platform/stdin_reader.hpp"
#include "support/fake_browser.hpp"
#include "terminal.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

// Builds a teams reply as an array of id and name objects.
Json teams(std::initializer_list<std::pair<const char*, const char*>> items) {
    Json out = Json::array();
    for (auto [id, name] : items) out.push_back({{"id", id}, {"name", name}});
    return out;
}

// Same as teams, but marks every environment as active.
Json environments(std::initializer_list<std::pair<const char*, const char*>> items) {
    Json out = Json::array();
    for (auto [id, name] : items) out.push_back({{"id", id}, {"name", name}, {"active", true}});
    return out;
}

// Choices are zero-based answers to each choose() in turn, and secrets answer each prompt_secret
// in turn; plain prompts read stdin_text instead.
TerminalScript script(std::vector<std::size_t> choices, std::vector<std::string> secret_answers = {}) {
    TerminalScript s;
    s.choices = std::move(choices);
    s.secrets = std::move(secret_answers);
    return s;
}

class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        // Login returns token t1. Team alpha (id-a) has no environments, and beta (id-b) has dev
        // and prod.
        backend.on("POST", "/api/v1/auth/login", Reply::json(200, login_answer("t1")));
        backend.on("GET", "/api/v1/teams", Reply::json(200, teams({{"id-a", "alpha"}, {"id-b", "beta"}})));
        backend.on("GET", "/api/v1/teams/id-b/environments",
                   Reply::json(200, environments({{"e1", "dev"}, {"e2", "prod"}})));
        backend.on("GET", "/api/v1/teams/id-a/environments", Reply::json(200, Json::array()));
    }
    // KESTRUNE_OUTPUT is fixed to text; entries in extra override any key.
    EnvMap env(EnvMap extra = {}) const {
        EnvMap e = home.env();
        e["KESTRUNE_OUTPUT"] = "text";
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }
    // "configure" is appended after args, so global flags such as --profile come before the
    // subcommand.
    RunResult wizard(const std::string& stdin_text, TerminalScript terminal, std::vector<std::string> args = {}) {
        std::vector<std::string> full = args;
        full.push_back("configure");
        return run_kestrune(full, env(), stdin_text, terminal);
    }
    void write_config(const std::string& text) {
        home.write_config(text);
        // Owner read and write only, matching the mode checked on the files the wizard writes.
        fs::permissions(home.config_file(), fs::perms::owner_read | fs::perms::owner_write);
    }
    std::string url() const { return backend.url("/api/v1"); }
    std::string config() const { return home.read(home.config_file()); }
    std::string saved(const std::string& profile) const {
        return "Profile '" + profile + "' saved to " + home.config_file().string() + "\n";
    }

    TempHome home;
    FakeBackend backend;
};

TEST_F(Wizard, PasswordSignInCreatesTheProfilesOwnSession) {
    // The port 9 URL in the --url flag is never used, because Enter accepts the profile's own URL.
    write_config("[profile work]\nurl=" + url() + "\nteam=old\n");
    // Enter accepts the profile's URL; then the username.
    auto r = wizard("\nann\n", script({0, 1, 1, 1}, {"pw"}), {"--profile", "work", "--url", "http://127.0.0.1:9"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, saved("work"));
    EXPECT_EQ(r.prompt_labels, (std::vector<std::string>{"Kestrune API URL", "How do you sign in", "Username",
                                                         "Password", "Team", "Default environment", "Default output"}));
    // The url moves from the profile into a session section named after the profile, and the old
    // team is replaced.
    EXPECT_EQ(config(), "[profile work]\nsession=work\nteam=beta\nenvironment=prod\noutput=json\n\n[session work]\nurl=" +
                            url() + "\n");
    Json cache = Json::parse(home.read(home.sessions_dir() / "work.json"));
    EXPECT_EQ(cache["accessToken"], "t1");
    EXPECT_EQ(file_mode(home.sessions_dir() / "work.json"), 0600u);
    // The team list went out with the fresh session's token.
    auto seen = backend.requests();
    // Request 0 is the login; request 1 must list teams with the new token.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].path, "/api/v1/teams");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer t1");
}

// The console terminal reads every answer from piped standard input; the
// device code's page goes to a recording opener on PATH.
TEST_F(Wizard, PipedAnswersDriveTheDeviceCodeSignIn) {
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, device_authorization()));
    backend.on("POST", "/api/v1/auth/device/token", Reply::json(200, login_answer("dev")));
    fs::path openers = home.dir() / "bin";
    fs::create_directories(openers);
    fs::path record = home.dir() / "opened";
    // The fake opener appends each of its arguments as a line to the record file.
    std::ofstream(openers / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                                        << record.string() << "'\nexit 0\n";
    fs::permissions(openers / "xdg-open", fs::perms::owner_all);
    std::map<std::string, std::string> browser_env{{"PATH", openers.string() + ":/usr/bin:/bin"}};

    fs::path errors = home.dir() / "stderr";
    // O_CLOEXEC keeps this descriptor from being inherited by the opener the wizard starts.
    int error_fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(error_fd, 0);
    ConsoleIo io;
    // The URL's trailing "//" is dropped in the saved config, "3" picks the device code in the
    // console's one-based menu, and the empty lines accept the defaults offered.
    io.input = StdinReader::from_text(url() + "//\n3\n\n\n\n");
    io.error_fd = error_fd;
    io.browser_env = &browser_env;
    auto terminal = make_console_terminal(io);
    std::ostringstream out, err;
    int code = run({"kestrune", "--url", "http://127.0.0.1:9", "configure"}, env(), out, err, *terminal, false);
    ::close(error_fd);
    ASSERT_EQ(code, 0) << err.str();
    EXPECT_EQ(out.str(), saved("default"));
    std::string shown = home.read(errors);
    // The console writes its prompts and menus to the error descriptor, not to out.
    EXPECT_TRUE(shown.starts_with("Kestrune API URL [http://localhost:8080/api/v1]: \nHow do you sign in:\n"
                                  "  1) Log in with username and password\n  2) Single sign-on (SSO)\n"
                                  "  3) Approve in a browser (device code)\n  4) Static token (system client)\n"
                                  "Choose a number [1]: \n"))
        << shown;
    EXPECT_NE(shown.find("To log in, open https://id.example.test/device and enter the code CODE-1\n"), std::string::npos);
    // The opener receives the verification page with the code added as a query.
    EXPECT_EQ(home.read(record), "https://id.example.test/device?c=CODE-1\n");
    // The first team and environment, and the first output format: table.
    EXPECT_EQ(config(), "[default]\nsession=default\nteam=alpha\noutput=table\n\n[session default]\nurl=" + url() + "\n");
}

TEST_F(Wizard, SingleSignOnRecordsTheProviderAndAPasswordSignInRemovesIt) {
    backend.on("GET", "/api/v1/auth/sso/providers",
               Reply::json(200, Json::array({{{"slug", "acme"}, {"displayName", "Acme SSO"}}, {{"slug", "okta"}}})));
    backend.on("POST", "/api/v1/auth/sso/exchange", Reply::json(200, login_answer("sso")));
    // The URL lives only in the profile's session section: it is the default offered.
    write_config("[default]\nsession=default\n\n[session default]\nurl=" + url() + "\n");
    {
        // Choice 1 picks SSO and the next 1 picks the second provider, okta, which has only a
        // slug.
        BrowserTerminal terminal("code=c", script({1, 1, 0, 0, 0}));
        // The wizard reads the URL prompt from the process stdin reader, so it is swapped for one
        // Enter and restored after the run.
        auto previous = set_stdin_reader(StdinReader::from_text("\n"));
        std::ostringstream out, err;
        int code = run({"kestrune", "configure"}, env(), out, err, terminal, false);
        set_stdin_reader(previous);
        ASSERT_EQ(code, 0) << err.str();
        // The browser side finishes on its own thread, so the test waits for it before reading
        // opened_urls.
        terminal.wait_for_browser();
        ASSERT_EQ(terminal.opened_urls.size(), 1u);
        EXPECT_NE(terminal.opened_urls[0].find("/auth/sso/okta/authorize?"), std::string::npos);
    }
    EXPECT_NE(config().find("sso_provider=okta"), std::string::npos) << config();
    // A later password sign-in removes the recorded sso_provider.
    auto again = wizard(url() + "\nann\n", script({0, 0, 0, 0}, {"pw"}));
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(config().find("sso_provider"), std::string::npos) << config();
}

TEST_F(Wizard, AProviderListWithoutProvidersFailsBeforeAnyBrowser) {
    // An empty array, an object, and an array whose entries have no string slug all count as no
    // providers.
    for (Json answer : {Json::array(), Json{{"slug", "acme"}}, Json::array({"acme", {{"name", "x"}}})}) {
        backend.on("GET", "/api/v1/auth/sso/providers", Reply::json(200, answer));
        auto r = wizard(url() + "\n", script({1, 0}));
        EXPECT_EQ(r.exit_code, 2) << answer;
        EXPECT_EQ(r.err, "error: " + url() + " has no SSO providers enabled\n");
        EXPECT_TRUE(r.opened_urls.empty());
    }
    // The failure comes before any write, so no config file appears.
    EXPECT_FALSE(fs::exists(home.config_file()));
}

TEST_F(Wizard, ASharedSessionThatMovesIsPointedOut) {
    // Profiles a, b and work share one session, while c uses its own.
    std::string profiles = "[profile a]\nsession=shared\n\n[profile b]\nsession=shared\n\n[profile c]\nsession=other\n\n"
                           "[profile work]\nsession=shared\n\n";
    write_config(profiles + "[session shared]\nurl=http://127.0.0.1:9/old\n");
    auto moved = wizard(url() + "\nann\n", script({0, 0, 0, 0}, {"pw"}), {"--profile", "work"});
    ASSERT_EQ(moved.exit_code, 0) << moved.err;
    // The warning names only the other profiles on the moved session, not c.
    EXPECT_EQ(moved.err, "warning: session 'shared' now points at " + url() + "; it is also used by profile 'a', 'b'\n");
    EXPECT_TRUE(fs::exists(home.sessions_dir() / "shared.json"));

    // The stored URL differs from the new one only by trailing slashes, which counts as the same
    // and gives no warning.
    write_config(profiles + "[session shared]\nurl=" + url() + "//\n");
    auto same = wizard(url() + "\nann\n", script({0, 0, 0, 0}, {"pw"}), {"--profile", "work"});
    ASSERT_EQ(same.exit_code, 0) << same.err;
    EXPECT_EQ(same.err, "");
}

TEST_F(Wizard, ASystemClientTokenBringsItsTeam) {
    std::string token = token_with_claims({{"sub", "client-1"}, {"token_type", "system_client"}, {"team_id", "id-b"}});
    // Choice 3 picks the static token, whose padding and newline are trimmed. The team comes from
    // the token's team_id claim, so only environment (0, dev) and output (2, text) are asked.
    auto r = wizard(url() + "\n", script({3, 0, 2}, {"  " + token + " \n"}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(home.read(home.credentials_file()), "[default]\ntoken=" + token + "\n");
    EXPECT_EQ(file_mode(home.credentials_file()), 0600u);
    // A static token keeps the url in the profile itself; no session section or cache is made.
    EXPECT_EQ(config(), "[default]\nurl=" + url() + "\nteam=id-b\nenvironment=dev\noutput=text\n");
    EXPECT_EQ(request_lines(backend), std::vector<std::string>{"GET /api/v1/teams/id-b/environments"});
    EXPECT_FALSE(fs::exists(home.sessions_dir()));
}

TEST_F(Wizard, TeamsAndEnvironmentsAsTheBackendHasThem) {
    // Names equal up to ASCII case: the id is stored.
    backend.on("GET", "/api/v1/teams", Reply::json(200, teams({{"id-x", "Shop"}, {"id-b", "shop"}})));
    // Two teams whose names differ only in case are stored by id: choice 1 gives "team=id-b".
    auto twins = wizard(url() + "\nann\n", script({0, 1, 0, 0}, {"pw"}));
    ASSERT_EQ(twins.exit_code, 0) << twins.err;
    EXPECT_NE(config().find("team=id-b\nenvironment=dev\n"), std::string::npos) << config();

    // No teams: team and environment stay as they were; the output is still asked.
    write_config("[default]\nteam=keep\nenvironment=keep-env\n");
    backend.on("GET", "/api/v1/teams", Reply::json(200, Json::array()));
    // Only the sign-in and the output (2, text) are chosen.
    auto none = wizard(url() + "\nann\n", script({0, 2}, {"pw"}));
    ASSERT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.prompt_labels.back(), "Default output");
    EXPECT_NE(config().find("team=keep\nenvironment=keep-env\n"), std::string::npos) << config();
    EXPECT_NE(config().find("output=text"), std::string::npos);

    // A team without environments skips that question.
    backend.on("GET", "/api/v1/teams", Reply::json(200, teams({{"id-e", "empty"}})));
    backend.on("GET", "/api/v1/teams/id-e/environments", Reply::json(200, Json::array()));
    auto bare = wizard(url() + "\nann\n", script({0, 0, 0}, {"pw"}));
    ASSERT_EQ(bare.exit_code, 0) << bare.err;
    EXPECT_EQ(bare.prompt_labels, (std::vector<std::string>{"Kestrune API URL", "How do you sign in", "Username",
                                                            "Password", "Team", "Default output"}));
}

TEST_F(Wizard, FailuresBeforeTheFirstWriteLeaveEveryFileAsItWas) {
    write_config("[default]\nurl=" + url() + "\n");
    home.write_credentials("[default]\ntoken=keep-me\n");
    fs::permissions(home.credentials_file(), fs::perms::owner_read | fs::perms::owner_write);
    std::string config_before = config(), credentials_before = home.read(home.credentials_file());
    struct Case {
        const char* label;
        std::string stdin_text;
        TerminalScript terminal;
        std::string err;
        int exit_code;
    };
    // err is checked as a prefix, since the invalid URL message ends with the parser's own detail.
    Case cases[] = {
        {"end of input at the URL", "", script({}), "error: no input for 'Kestrune API URL'\n", 2},
        {"an invalid URL", "not a url\n", script({0}), "error: invalid url 'not a url': ", 2},
        {"end of input at the choice", "\n", script({}), "error: no input for 'How do you sign in'\n", 2},
        {"an empty token", "\n", script({3}, {"   "}), "error: the token is empty; nothing was saved\n", 2},
        {"no terminal for the token", "\n", script({3}), "error: cannot read 'Token' without a terminal\n", 2},
        {"end of input at the username", "\n", script({0}, {"pw"}), "error: no input for 'Username'\n", 2},
    };
    for (const Case& c : cases) {
        auto r = wizard(c.stdin_text, c.terminal);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.label;
        EXPECT_TRUE(r.err.starts_with(c.err)) << c.label << ": " << r.err;
    }
    // A refused login exits with 3 and leaves every file and the sessions directory untouched.
    backend.on("POST", "/api/v1/auth/login", Reply::json(401, {{"message", "no"}}));
    auto refused = wizard("\nann\n", script({0}, {"pw"}));
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(refused.err, "error: login failed: no\n");
    EXPECT_EQ(config(), config_before);
    EXPECT_EQ(home.read(home.credentials_file()), credentials_before);
    EXPECT_FALSE(fs::exists(home.sessions_dir()));
}

TEST_F(Wizard, AHostileTeamListAfterTheLoginKeepsTheSignInButNoDefaults) {
    // The login has already saved the session, so a bad teams reply exits with 1 and keeps only
    // the session part of the profile.
    backend.on("GET", "/api/v1/teams", Reply::json(200, {{"items", "not a list"}}));
    auto r = wizard(url() + "\nann\n", script({0, 0}, {"pw"}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("error: unexpected teams response: ")) << r.err;
    EXPECT_EQ(config(), "[default]\nsession=default\n\n[session default]\nurl=" + url() + "\n");
    EXPECT_TRUE(fs::exists(home.sessions_dir() / "default.json"));
}

TEST_F(Wizard, ASessionNameThatCannotBeAFileNameIsRefusedBeforeSigningIn) {
    // The session name is checked before sign-in, so no request reaches the backend.
    write_config("[default]\nsession=../../x\n");
    auto r = wizard(url() + "\n", script({0}, {"pw"}));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: invalid session name '../../x'\n");
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST(WizardHelpers, ProviderChoicesAndTeamNames) {
    // Only entries with a string slug are kept; a non-string displayName falls back to the slug,
    // and the plain string "c" and the numeric slug are dropped.
    Json providers = Json::array({{{"slug", "a"}, {"displayName", "Alpha"}}, {{"slug", "b"}, {"displayName", 5}},
                                  {{"slug", 3}}, "c", {{"slug", "d"}}});
    EXPECT_EQ(sso_provider_choices(providers),
              (std::vector<std::pair<std::string, std::string>>{{"a", "Alpha"}, {"b", "b"}, {"d", "d"}}));
    EXPECT_TRUE(sso_provider_choices(Json::object()).empty());
    std::vector<Team> list{{"1", "Shop", {}}, {"2", "sHOP", {}}, {"3", "shop2", {}}, {"4", "ſhop", {}}};
    // Names match across ASCII case only, so "ſhop" is not counted and "shop2" matches only
    // itself.
    EXPECT_EQ(count_teams_named(list, "shop"), 2u);
    EXPECT_EQ(count_teams_named(list, "shop2"), 1u);
    // team_names keeps the backend's order and spelling.
    EXPECT_EQ(team_names(list), (std::vector<std::string>{"Shop", "sHOP", "shop2", "ſhop"}));
    EXPECT_EQ(environment_names({{"e", "prod", true}}), std::vector<std::string>{"prod"});
}

}  // namespace
}  // namespace kestrune::testing
