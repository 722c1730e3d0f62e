// `kestrune login`: the flow choice, the session it saves and the profile
// file changes, through the run sequence with a scripted terminal.
#include <filesystem>

#include "auth/session.hpp"
#include "commands/login.hpp"
#include "commands/login_fixture.hpp"
#include "platform/fs.hpp"
#include "platform/stdin_reader.hpp"
#include "platform/time.hpp"
#include "support/fake_browser.hpp"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

// SetUp registers a successful "t1" login. Later on() calls for the same route replace it, which
// the failure test relies on.
class Login : public ::testing::Test {
protected:
    void SetUp() override { backend.on("POST", "/api/v1/auth/login", Reply::json(200, login_answer("t1"))); }
    // Prepends "login", forces text output and lets extra override environment keys. By default
    // the script answers one password, "pw".
    RunResult login(std::vector<std::string> args, TerminalScript script = secrets({"pw"}),
                    const std::string& stdin_text = {}, EnvMap extra = {}) {
        std::vector<std::string> full{"login"};
        full.insert(full.end(), args.begin(), args.end());
        EnvMap env = home.env();
        env["KESTRUNE_OUTPUT"] = "text";
        for (auto& [k, v] : extra) env[k] = v;
        return run_kestrune(full, env, stdin_text, script);
    }
    std::string url() const { return backend.url("/api/v1"); }
    EnvMap text_env() const {
        EnvMap env = home.env();
        env["KESTRUNE_OUTPUT"] = "text";
        return env;
    }
    std::string config() const { return home.read(home.config_file()); }
    Json cache(const std::string& name) const { return Json::parse(home.read(home.sessions_dir() / (name + ".json"))); }
    bool has_cache(const std::string& name) const { return fs::exists(home.sessions_dir() / (name + ".json")); }

    TempHome home;
    FakeBackend backend;
};

TEST_F(Login, PasswordLoginSavesTheSessionAndPointsTheProfileAtIt) {
    // The trailing slash on --url is dropped: the saved url is url() without it.
    auto r = login({"--url", url() + "/", "--username", "ann"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Logged in as ann (session 'default')\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.prompt_labels, std::vector<std::string>{"Password"});
    // The default section names the session, and the session section holds the url.
    EXPECT_EQ(config(), "[default]\nsession=default\n\n[session default]\nurl=" + url() + "\n");
    Json saved = cache("default");
    EXPECT_EQ(saved["accessToken"], "t1");
    EXPECT_EQ(saved["refreshToken"], "ref-t1");
    EXPECT_EQ(saved["user"]["username"], "ann");
    // The session cache and the profile file are owner read/write (0600), and the sessions
    // directory is 0700.
    EXPECT_EQ(file_mode(home.sessions_dir() / "default.json"), 0600u);
    EXPECT_EQ(file_mode(home.sessions_dir()), 0700u);
    EXPECT_EQ(file_mode(home.config_file()), 0600u);
    EXPECT_EQ(backend.requests()[0].body, R"({"password":"pw","username":"ann"})");
}

TEST_F(Login, TheUsernameIsAskedWhenNotGiven) {
    // The username comes from standard input with its surrounding spaces trimmed, so "  bea \n"
    // becomes "bea". The password still comes from the scripted terminal.
    auto r = login({"--url", url()}, secrets({"pw"}), "  bea \n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.prompt_labels, (std::vector<std::string>{"Username", "Password"}));
    EXPECT_EQ(backend.requests()[0].body, R"({"password":"pw","username":"bea"})");
}

TEST_F(Login, FailuresBeforeTheSaveLeaveEveryFileAsItWas) {
    // Every failure below must leave this file byte for byte as written.
    home.write_config("[default]\nurl=" + url() + "\n");
    std::string before = config();
    struct Case {
        const char* label;
        std::vector<std::string> args;
        TerminalScript script;
        std::string stdin_text;
        std::string err;
        int exit_code;
    };
    // Each case fails at a different step: an empty standard input leaves no username, an empty
    // script gives no terminal, and a bare --sso has no provider. All exit 2 with no request.
    Case cases[] = {
        {"end of input at the username", {}, secrets({"pw"}), "", "error: no input for 'Username'\n", 2},
        {"no terminal for the password", {"--username", "ann"}, {}, "", "error: cannot read 'Password' without a terminal\n", 2},
        {"bare --sso without a provider", {"--sso"}, secrets({"pw"}), "",
         "error: pass --sso <slug>, or set sso_provider for the session\n", 2},
    };
    for (const Case& c : cases) {
        auto r = login(c.args, c.script, c.stdin_text);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
    }
    EXPECT_EQ(backend.request_count(), 0u);
    // A 401 exits 3 and shows the server's message.
    backend.on("POST", "/api/v1/auth/login", Reply::json(401, {{"message", "bad credentials"}}));
    auto refused = login({"--username", "ann"});
    EXPECT_EQ(refused.exit_code, 3);
    EXPECT_EQ(refused.err, "error: login failed: bad credentials\n");
    // A 200 reply with only a token is rejected with exit 1 before anything is saved.
    backend.on("POST", "/api/v1/auth/login", Reply::json(200, {{"token", "only"}}));
    auto hostile = login({"--username", "ann"});
    EXPECT_EQ(hostile.exit_code, 1);
    EXPECT_TRUE(hostile.err.starts_with("error: unexpected login response: ")) << hostile.err;
    // After all the failures, the profile is unchanged and the sessions directory was never
    // created.
    EXPECT_EQ(config(), before);
    EXPECT_FALSE(fs::exists(home.sessions_dir()));
}

TEST_F(Login, ANewNamedProfileGetsASessionOfItsOwnName) {
    // A profile that does not exist yet gets its own section and a session of the same name.
    auto r = login({"--profile", "staging", "--url", url(), "--username", "ann"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(config(), "[profile staging]\nsession=staging\n\n[session staging]\nurl=" + url() + "\n");
    EXPECT_TRUE(has_cache("staging"));

    // The URL can come from KESTRUNE_URL instead of --url.
    auto env_url = login({"--profile", "qa", "--username", "ann"}, secrets({"pw"}), "", {{"KESTRUNE_URL", url()}});
    ASSERT_EQ(env_url.exit_code, 0) << env_url.err;
    EXPECT_TRUE(has_cache("qa"));

    // With no profile section and no URL given, the error names the configure command to run.
    auto missing = login({"--profile", "nowhere", "--username", "ann"});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(missing.err, "error: profile 'nowhere' not found: run kestrune configure --profile nowhere\n");
}

TEST_F(Login, SessionNamesThatCannotBeFileNamesAreRefusedBeforeAnyRequest) {
    home.write_config("[profile p]\nsession=../escape\nurl=" + url() + "\n");
    auto r = login({"--profile", "p", "--username", "ann"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: invalid session name '../escape'\n");
    auto hidden = login({"--profile", ".hidden", "--url", url(), "--username", "ann"});
    EXPECT_EQ(hidden.exit_code, 2);
    EXPECT_EQ(hidden.err, "error: invalid session name '.hidden'\n");
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_FALSE(fs::exists(home.dir() / ".kestrune" / "escape.json"));
}

TEST_F(Login, LoggingInAgainEndsTheOldSessionAndLeavesTheProfileFileAlone) {
    ASSERT_EQ(login({"--url", url(), "--username", "ann"}).exit_code, 0);
    // Recorded to show that the second login does not rewrite the profile file when nothing in it
    // changes.
    ino_t first = inode_of(home.config_file());
    backend.on("POST", "/api/v1/auth/login", Reply::json(200, login_answer("t2")));
    backend.on("POST", "/api/v1/auth/logout", Reply::json(200, Json::object()));
    auto r = login({"--username", "ann"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(inode_of(home.config_file()), first);
    EXPECT_EQ(cache("default")["accessToken"], "t2");
    auto seen = backend.requests();
    // The new login comes first; only then is the old session ended with its own tokens.
    ASSERT_EQ(request_lines(backend), (std::vector<std::string>{"POST /api/v1/auth/login", "POST /api/v1/auth/login",
                                                                "POST /api/v1/auth/logout"}));
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer t1");
    EXPECT_EQ(seen[2].body, R"({"refreshToken":"ref-t1"})");
}

TEST_F(Login, AFailedOrDamagedPreviousSessionDoesNotStopTheLogin) {
    home.write_config("[default]\nsession=s\n\n[session s]\nurl=" + url() + "\n");
    home.write(home.sessions_dir() / "s.json", "{not json");
    fs::permissions(home.sessions_dir() / "s.json", fs::perms::owner_read | fs::perms::owner_write);
    auto damaged = login({"--username", "ann"});
    ASSERT_EQ(damaged.exit_code, 0) << damaged.err;
    EXPECT_EQ(damaged.err, "");
    backend.on("POST", "/api/v1/auth/logout", Reply::json(500, {{"message", "down"}}));
    auto refused = login({"--username", "ann"});
    ASSERT_EQ(refused.exit_code, 0) << refused.err;
    EXPECT_EQ(refused.err, "");
}

TEST_F(Login, TheSessionsUrlWinsOverTheProfilesOwnUrlKey) {
    // The profile's url points at port 9, which the login must not use. The session's url is used
    // with its slash trimmed, and the profile's url key is dropped.
    home.write_config("[profile work]\nsession=shared\nurl=http://127.0.0.1:9/api/v1\n\n[session shared]\nurl=" +
                      url() + "/\n");
    auto r = login({"--profile", "work", "--username", "ann"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(config(), "[profile work]\nsession=shared\n\n[session shared]\nurl=" + url() + "\n");
    EXPECT_TRUE(has_cache("shared"));
}

TEST_F(Login, ASessionSectionOfTheProfilesNameGivesTheUrlBeforeTheProfileNamesIt) {
    // The profile names no session, but a [session work] section exists. Its url is used, and the
    // profile gains session=work while losing its own url.
    home.write_config("[profile work]\nurl=http://127.0.0.1:9/api/v1\n\n[session work]\nurl=" + url() + "/\n");
    auto r = login({"--profile", "work", "--username", "ann"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(backend.requests().size(), 1u);
    EXPECT_TRUE(has_cache("work"));
    EXPECT_EQ(config().find(":9/"), std::string::npos) << config();
    EXPECT_NE(config().find("session=work"), std::string::npos) << config();
}

TEST_F(Login, ANewUrlMovesTheSessionWithAWarning) {
    // The warning shows the old url without its user:pw part.
    home.write_config("[default]\nsession=s\n\n[session s]\nurl=http://user:pw@127.0.0.1:9/old\n");
    auto r = login({"--url", url(), "--username", "ann"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "warning: session 's' now points at " + url() +
                         " (was http://127.0.0.1:9/old); profiles that use it follow\n");
    EXPECT_EQ(config(), "[default]\nsession=s\n\n[session s]\nurl=" + url() + "\n");
}

TEST_F(Login, AStaticTokenInTheCredentialsFileIsPointedOut) {
    // The credentials file is kept owner-only, so the only warning expected is the one about the
    // static token.
    home.write_config("[profile ci]\nurl=" + url() + "\n");
    home.write_credentials("[ci]\ntoken=static\n");
    fs::permissions(home.credentials_file(), fs::perms::owner_read | fs::perms::owner_write);
    auto r = login({"--profile", "ci", "--username", "ann"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err,
              "warning: profile 'ci' has a static token in the credentials file, which commands use before this "
              "session; remove it to use the login\n");
    // The profile's own url moved into the session.
    EXPECT_EQ(config(), "[profile ci]\nsession=ci\n\n[session ci]\nurl=" + url() + "\n");
}

TEST_F(Login, TheFlowFollowsTheOptionsAndTheSessionsProvider) {
    backend.on("POST", "/api/v1/auth/device/authorize", Reply::json(200, device_authorization()));
    backend.on("POST", "/api/v1/auth/device/token", Reply::json(200, login_answer("dev")));
    home.write_config("[default]\nsession=s\n\n[session s]\nurl=" + url() + "\n");

    // --no-browser without a provider changes nothing: password.
    auto plain = login({"--no-browser", "--username", "ann"});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(plain.prompt_labels, std::vector<std::string>{"Password"});

    // --use-device-code opens the page unless --no-browser.
    auto device = login({"--use-device-code"}, {});
    ASSERT_EQ(device.exit_code, 0) << device.err;
    EXPECT_EQ(device.opened_urls, std::vector<std::string>{"https://id.example.test/device?c=CODE-1"});
    EXPECT_EQ(cache("s")["accessToken"], "dev");
    auto quiet = login({"--use-device-code", "--no-browser"}, {});
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_TRUE(quiet.opened_urls.empty());

    // --sso SLUG --no-browser: the device code, and the provider is recorded, trimmed.
    auto sso_device = login({"--sso", "  acme ", "--no-browser"}, {});
    ASSERT_EQ(sso_device.exit_code, 0) << sso_device.err;
    EXPECT_TRUE(sso_device.opened_urls.empty());
    EXPECT_EQ(sso_device.said.size(), 1u);
    EXPECT_EQ(config(), "[default]\nsession=s\n\n[session s]\nsso_provider=acme\nurl=" + url() + "\n");

    // --password on an SSO session: the password, and the provider stays.
    auto password = login({"--password", "--username", "ann"});
    ASSERT_EQ(password.exit_code, 0) << password.err;
    EXPECT_EQ(password.prompt_labels, std::vector<std::string>{"Password"});
    EXPECT_NE(config().find("sso_provider=acme"), std::string::npos);
}

TEST_F(Login, ASessionWithAProviderSignsInThroughTheBrowser) {
    // Calls run directly with a BrowserTerminal, which answers the browser step with "code=abc".
    // Standard input is swapped for an empty reader and restored after each run.
    backend.on("GET", "/api/v1/auth/sso/providers", Reply::json(200, Json::array({{{"slug", "acme"}}, {{"slug", "okta"}}})));
    backend.on("POST", "/api/v1/auth/sso/exchange", Reply::json(200, login_answer("sso", "sam")));
    home.write_config("[default]\nsession=s\n\n[session s]\nsso_provider=acme\nurl=" + url() + "\n");
    // The session's provider, then one given on the command line.
    for (auto [args, slug] : {std::pair<std::vector<std::string>, std::string>{{"login"}, "acme"},
                              {{"login", "--sso", "okta"}, "okta"}}) {
        BrowserTerminal terminal("code=abc");
        std::ostringstream out, err;
        auto previous = set_stdin_reader(StdinReader::from_text(""));
        int code = run([&] {
            std::vector<std::string> argv{"kestrune"};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
        }(), text_env(), out, err, terminal, false);
        set_stdin_reader(previous);
        ASSERT_EQ(code, 0) << err.str();
        // Lets the terminal's browser side finish before its recorded URLs are read.
        terminal.wait_for_browser();
        EXPECT_EQ(out.str(), "Logged in as sam (session 's')\n");
        ASSERT_EQ(terminal.opened_urls.size(), 1u);
        EXPECT_NE(terminal.opened_urls[0].find("/auth/sso/" + slug + "/authorize?"), std::string::npos)
            << terminal.opened_urls[0];
    }
    // The provider given on the command line, okta, replaces the session's stored one.
    EXPECT_EQ(config(), "[default]\nsession=s\n\n[session s]\nsso_provider=okta\nurl=" + url() + "\n");
    EXPECT_EQ(cache("s")["accessToken"], "sso");
}

// A login whose profile file cannot be written takes its session cache back,
// whether or not the session changes server, and does not bring back the cache
// it replaced (whose session it ended at the server).
TEST_F(Login, ALoginThatCannotWriteTheProfileFileLeavesNoSessionCache) {
    // Fields: session is the cache name expected; previous_cache says whether an older cache
    // exists before the login.
    struct Case {
        const char* label;
        std::string config;
        std::vector<std::string> args;
        const char* session;
        bool previous_cache;
    };
    const std::string old_server = "[default]\nsession=s\n\n[session s]\nurl=http://127.0.0.1:9/old\n";
    const Case cases[] = {
        {"a new server", old_server, {"--url", url(), "--username", "ann"}, "s", false},
        {"a new server, replacing a cache", old_server, {"--url", url(), "--username", "ann"}, "s", true},
        {"the same server, a profile's first session", "[profile work]\nurl=" + url() + "\n",
         {"--profile", "work", "--username", "ann"}, "work", false},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty configuration directory.
        fs::remove_all(home.dir() / ".kestrune");
        home.write_config(c.config);
        if (c.previous_cache) {
            // An unexpired older cache, which must not come back after the failed write.
            SessionCache previous{"prev", "ref-prev", {datetime::now().seconds + 3600, 0}, {"u-1", "ann"}};
            ASSERT_TRUE(SessionCache::save(home.sessions_dir(), c.session, previous)) << c.label;
        }
        // The session save takes the next temporary name; block the one after
        // it, which the profile file's write would use.
        std::uint64_t next = next_atomic_write_counter();
        fs::path blocker = home.config_file().parent_path() /
                           (".config.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(next + 1));
        // A non-empty directory at the profile file's temporary name makes that write fail. For
        // example, if next is 7, the session save uses ...-7 and the profile write hits the
        // blocked ...-8.
        fs::create_directories(blocker / "inside");
        auto r = login(c.args);
        // The failed profile write exits 1, removes the new cache and leaves the profile as it
        // was.
        EXPECT_EQ(r.exit_code, 1) << c.label;
        EXPECT_TRUE(r.err.starts_with("error: cannot write " + home.config_file().string() + ": ")) << r.err;
        EXPECT_FALSE(has_cache(c.session)) << c.label;
        EXPECT_EQ(config(), c.config) << c.label;
    }
}

TEST(RequireSsoSlug, NamesTheFix) {
    // Returns the slug when one is given; with none, the error tells how to supply it.
    EXPECT_EQ(require_sso_slug("acme").value(), "acme");
    EXPECT_EQ(require_sso_slug(std::nullopt).error().message(), "pass --sso <slug>, or set sso_provider for the session");
}

}  // namespace
}  // namespace kestrune::testing
