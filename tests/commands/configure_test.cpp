/*
 * Tests the configure get, set, list and list-profiles commands against a fresh temporary
 * directory that holds the config, credentials and sessions paths. Each call builds a
 * CommandContext from the fixture's current fields, so a test changes globals, env, paths or
 * terminal_flag between calls to steer the next command. The helpers message_of, items_of and
 * error_of check an outcome's render kind, notices and exit code before they hand back its
 * payload. SilentTerminal turns any prompt, choice or printed line into a test failure, because
 * these commands must work without a terminal.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "commands/configure.hpp"
#include "config/settings.hpp"

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;

// The configure subcommands never prompt; any use of the terminal is a fault.
class SilentTerminal : public Terminal {
public:
    // Both prompt overrides go through unused(), which records a failure but still returns an
    // error, so the command under test fails instead of getting an answer.
    Result<std::string> prompt(const std::string&, const std::optional<std::string>&) override { return unused(); }
    Result<std::string> prompt_secret(const std::string&) override { return unused(); }
    Result<std::size_t> choose(const std::string&, const std::vector<std::string>&) override {
        ADD_FAILURE() << "unexpected choice";
        return fail(CliError::other("no terminal"));
    }
    // Printing to the terminal also counts as a failure, because these commands report only
    // through their outcome.
    void say(const std::string& text) override { ADD_FAILURE() << "unexpected line: " << text; }
    // Opening a URL is refused quietly and is not itself a failure.
    bool open_url(const std::string&) override { return false; }

private:
    Result<std::string> unused() {
        ADD_FAILURE() << "unexpected prompt";
        return fail(CliError::other("no terminal"));
    }
};

class ConfigureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather
        // than a pointer to a string literal.
        char tmpl[] = "/tmp/kestrune-configure-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // The three paths sit under the new directory but are not created, so a test can tell
        // which files a command wrote.
        paths = ConfigPaths{dir / "config", dir / "credentials", dir / "sessions"};
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        stdfs::remove_all(dir, ec);
    }
    // Built anew on each call, so it picks up whatever globals, paths, env or terminal_flag the
    // test has just changed.
    CommandContext context() { return CommandContext{globals, paths, env, terminal, out, terminal_flag}; }
    // Creates any missing parent directories, then narrows the file to owner read and write, the
    // same mode the credentials test expects from set.
    void write(const stdfs::path& p, const std::string& text) {
        stdfs::create_directories(p.parent_path());
        // The temporary stream is flushed and closed at the end of this statement, before the mode
        // is changed.
        std::ofstream(p, std::ios::binary) << text;
        ::chmod(p.c_str(), 0600);
    }
    std::string read(const stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool exists(const stdfs::path& p) { return stdfs::exists(p); }

    // Checks for a success with a Message render, no notices and exit code 0, then returns
    // output["message"]. On failure it returns an empty string so the caller's comparison fails
    // instead of reading from an error.
    std::string message_of(const Result<CommandOutcome>& outcome) {
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message());
        if (!outcome) return "";
        EXPECT_EQ(outcome->render.tag, RenderKind::Tag::Message);
        EXPECT_TRUE(outcome->notices.empty());
        EXPECT_EQ(outcome->exit_code, 0);
        return outcome->output.at("message").get<std::string>();
    }
    std::string set(const std::string& key, const std::string& value) {
        return message_of(run_configure_set(context(), key, value));
    }
    std::string get(const std::string& key) { return message_of(run_configure_get(context(), key)); }
    // When the command succeeded, it returns a placeholder error so the caller's kind and message
    // checks fail with a readable value.
    CliError error_of(const Result<CommandOutcome>& outcome) {
        EXPECT_FALSE(outcome);
        return outcome ? CliError::other("(succeeded)") : outcome.error();
    }
    // The "items" of a columns outcome, with its headers checked.
    Json items_of(const Result<CommandOutcome>& outcome, const std::vector<std::string>& headers) {
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().message());
        if (!outcome) return Json::array();
        EXPECT_EQ(outcome->render.tag, RenderKind::Tag::Columns);
        std::vector<std::string> got;
        for (const auto& c : outcome->render.columns) {
            got.push_back(c.header);
            // Each column must point at its lowercased header, so the header "NAME" needs the
            // pointer "/name".
            EXPECT_EQ(c.pointer, "/" + unicode_lower(c.header));
        }
        EXPECT_EQ(got, headers);
        return outcome->output.at("items");
    }
    // Lowers each byte with std::tolower, so only single-byte letters change.
    static std::string unicode_lower(std::string s) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative char
        // values other than EOF.
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }
    // `configure list` as "name=value (source)" lines.
    std::vector<std::string> list() {
        std::vector<std::string> lines;
        // Joins each row of the NAME, VALUE and SOURCE columns into one line, for example name
        // "timeout", value "30" and source "default" give "timeout=30 (default)".
        for (const auto& row : items_of(run_configure_list(context()), {"NAME", "VALUE", "SOURCE"}))
            lines.push_back(row.at("name").get<std::string>() + "=" + row.at("value").get<std::string>() + " (" +
                            row.at("source").get<std::string>() + ")");
        return lines;
    }

    // Temporary root, created in SetUp and removed with everything under it in TearDown.
    stdfs::path dir;
    ConfigPaths paths;
    // Default-constructed; tests set profile or timeout here to act as command-line flags.
    GlobalOptions globals;
    // Passed to the commands as their environment, so KESTRUNE_* keys set here take effect without
    // touching the process environment.
    EnvMap env;
    SilentTerminal terminal;
    std::ostringstream out;
    // Handed to the context as is; only the list test sets it to true.
    bool terminal_flag = false;
};

TEST_F(ConfigureTest, SetAndGetTokenIsMasked) {
    // The surrounding spaces are trimmed before the value is stored in the credentials file.
    EXPECT_EQ(set("token", "  secret-token-1234  "), "Set token for profile 'default'");
    EXPECT_EQ(read(paths.credentials_file), "[default]\ntoken=secret-token-1234\n");
    // The token goes only to the credentials file; the config file is not created at all.
    EXPECT_FALSE(exists(paths.config_file));  // only the changed file is written
    // get masks the secret and keeps only its last four characters: "secret-token-1234" shows as
    // "****1234".
    EXPECT_EQ(get("token"), "****1234");
    EXPECT_EQ(set("edge_key", "ek"), "Set edge_key for profile 'default'");
    // A value shorter than four characters keeps all of them after the stars.
    EXPECT_EQ(get("edge_key"), "****ek");
    struct stat st {};
    ASSERT_EQ(::stat(paths.credentials_file.c_str(), &st), 0);
    // Masking with 0777 drops the file-type bits, leaving only the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigureTest, SetChecksEachKey) {
    struct Case {
        std::string key;
        std::string value;
        CliError::Kind kind;
        std::string message;
    };
    // Keys are case-sensitive ("URL" is unknown), and output, timeout and url reject an empty
    // value, while set("session", "") is accepted in the next test but one. "-3" and "1.5" both
    // fail the whole-seconds rule.
    const std::vector<Case> cases = {
        {"output", "yaml", CliError::Kind::Usage, "invalid output 'yaml': expected json, table or text"},
        {"output", "", CliError::Kind::Usage, "invalid output '': expected json, table or text"},
        {"timeout", "1.5", CliError::Kind::Usage, "timeout must be a number of seconds"},
        {"timeout", "", CliError::Kind::Usage, "timeout must be a number of seconds"},
        {"timeout", "-3", CliError::Kind::Usage, "timeout must be a number of seconds"},
        {"color", "red", CliError::Kind::Usage,
         "unknown key 'color'; expected one of: session, url, team, environment, output, timeout, edge_url, token, "
         "edge_key"},
        {"URL", "http://x", CliError::Kind::Usage,
         "unknown key 'URL'; expected one of: session, url, team, environment, output, timeout, edge_url, token, "
         "edge_key"},
        {"url", "localhost", CliError::Kind::Usage, "invalid url 'localhost': relative URL without a base"},
        {"url", "localhost:8080", CliError::Kind::Usage, "invalid url 'localhost:8080'"},
        {"url", "", CliError::Kind::Usage, "invalid url '': relative URL without a base"},
        {"url", "mailto:x", CliError::Kind::Usage, "invalid url 'mailto:x'"},
        {"session", "../escape", CliError::Kind::Usage, "invalid session name '../escape'"},
        {"session", ".hidden", CliError::Kind::Usage, "invalid session name '.hidden'"},
    };
    // An existing profile that each failed set must leave untouched.
    write(paths.config_file, "[default]\nteam=keep\n");
    for (const auto& c : cases) {
        CliError e = error_of(run_configure_set(context(), c.key, c.value));
        EXPECT_EQ(e.kind(), c.kind) << c.key << " " << c.value;
        EXPECT_EQ(e.message(), c.message);
    }
    // A failed check writes nothing.
    EXPECT_EQ(read(paths.config_file), "[default]\nteam=keep\n");
    EXPECT_FALSE(exists(paths.credentials_file));
}

TEST_F(ConfigureTest, SetStoresTrimmedValueAsTyped) {
    // The value is trimmed but keeps its case in the file: " JSON " is stored as "JSON", and the
    // resolver below still reads it as OutputFormat::Json.
    EXPECT_EQ(set("output", " JSON "), "Set output for profile 'default'");
    // "+10" is stored exactly as typed and resolves to a timeout of 10.
    EXPECT_EQ(set("timeout", "+10"), "Set timeout for profile 'default'");
    EXPECT_EQ(set("url", "  https://api.example.test/api/v1/ "), "Set url for profile 'default'");
    EXPECT_EQ(set("session", "work"), "Set session for profile 'default'");
    EXPECT_EQ(set("edge_url", "http://edge:1"), "Set edge_url for profile 'default'");
    EXPECT_EQ(set("environment", "prod"), "Set environment for profile 'default'");
    EXPECT_EQ(read(paths.config_file),
              "[default]\noutput=JSON\ntimeout=+10\nurl=https://api.example.test/api/v1/\nsession=work\n"
              "edge_url=http://edge:1\nenvironment=prod\n");
    EXPECT_EQ(get("output"), "JSON");
    EXPECT_EQ(get("url"), "https://api.example.test/api/v1/");

    auto files = load_profile_files(paths);
    ASSERT_TRUE(files);
    auto resolved = resolve_settings(*files, {}, {}, true);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->output.value, OutputFormat::Json);
    EXPECT_EQ(resolved->timeout.value, 10u);

    // Setting an existing key moves it to the end of the section.
    EXPECT_EQ(set("output", "text"), "Set output for profile 'default'");
    // The old output line is dropped and the new one appended after environment, the last key set
    // above.
    EXPECT_TRUE(read(paths.config_file).ends_with("environment=prod\noutput=text\n"));
}

TEST_F(ConfigureTest, SetCreatesProfileAndEmptyValueUnsets) {
    // A profile other than default is written under a "[profile ci]" header, while list_profiles
    // reports it as plain "ci".
    globals.profile = "ci";
    EXPECT_EQ(set("team", "shop"), "Set team for profile 'ci'");
    EXPECT_EQ(read(paths.config_file), "[profile ci]\nteam=shop\n");
    auto files = load_profile_files(paths);
    ASSERT_TRUE(files);
    EXPECT_EQ(list_profiles(*files), std::vector<std::string>{"ci"});

    // A blank value trims to empty and is stored as "team=" rather than removed, and get then
    // reports the key as not set.
    EXPECT_EQ(set("team", "   "), "Set team for profile 'ci'");
    EXPECT_EQ(read(paths.config_file), "[profile ci]\nteam=\n");
    CliError e = error_of(run_configure_get(context(), "team"));
    EXPECT_EQ(e.kind(), CliError::Kind::Other);
    EXPECT_EQ(e.message(), "team is not set for profile 'ci'");
    // Unlike url, an empty session value passes the checks.
    EXPECT_EQ(set("session", ""), "Set session for profile 'ci'");
}

TEST_F(ConfigureTest, GetReadsOnlyTheFiles) {
    // get reads any key from the profile's own section, even one that set would reject, and trims
    // its value: " any key " reads as "any key".
    write(paths.config_file, "[default]\nsession=work\ncustom= any key \n[session work]\nsso_provider=corp\n");
    env["KESTRUNE_TEAM"] = "from-env";
    EXPECT_EQ(get("custom"), "any key");
    struct Case {
        std::string key;
        std::string message;
    };
    // Keys found only in the session section, only in the environment, or nowhere all count as not
    // set.
    for (const auto& c : std::vector<Case>{{"sso_provider", "sso_provider is not set for profile 'default'"},
                                           {"team", "team is not set for profile 'default'"},
                                           {"token", "token is not set for profile 'default'"}}) {
        CliError e = error_of(run_configure_get(context(), c.key));
        EXPECT_EQ(e.kind(), CliError::Kind::Other);
        EXPECT_EQ(e.message(), c.message);
    }
    // The environment still chooses which profile is read, so the same key is now looked up in
    // 'other'.
    env["KESTRUNE_PROFILE"] = "other";
    EXPECT_EQ(error_of(run_configure_get(context(), "custom")).message(), "custom is not set for profile 'other'");
}

TEST_F(ConfigureTest, UnreadableFilesFailEveryBody) {
    write(paths.config_file, "[default]\n  # indented\n");
    const std::string message = "cannot read " + paths.config_file.string() + ": 2:3 doesn't support inline comment";
    // All four commands run while the list is built, and each must fail with the same Usage error
    // that names the file.
    for (const auto& outcome : {run_configure_get(context(), "team"), run_configure_set(context(), "team", "x"),
                                run_configure_list(context()), run_configure_list_profiles(context())}) {
        CliError e = error_of(outcome);
        EXPECT_EQ(e.kind(), CliError::Kind::Usage);
        EXPECT_EQ(e.message(), message);
    }
    // The failed set left the unreadable file unchanged.
    EXPECT_EQ(read(paths.config_file), "[default]\n  # indented\n");
}

TEST_F(ConfigureTest, SetUnderAFileFailsAtTheReadAndLeavesTheFileAlone) {
    // The profile file's directory is a file: that is no missing file.
    write(dir / "blocker", "x");
    // Reading through a path component that is a regular file fails with "Not a directory", and
    // set reports that read error rather than treating the file as missing.
    paths.config_file = dir / "blocker" / "config";
    CliError e = error_of(run_configure_set(context(), "team", "shop"));
    EXPECT_EQ(e.kind(), CliError::Kind::Usage);
    EXPECT_EQ(e.message(), "cannot read " + paths.config_file.string() + ": Not a directory (os error 20)");
    // The blocking file is neither replaced nor turned into a directory.
    EXPECT_EQ(read(dir / "blocker"), "x");
}

TEST_F(ConfigureTest, ListProfiles) {
    write(paths.config_file,
          "[profile zeta]\nsession=work\n[default]\nteam=shop\nurl=http://d/\n[profile alpha]\nteam=t\n"
          "[session work]\nurl=http://session/\n");
    // A profile that appears only in the credentials file is listed too.
    write(paths.credentials_file, "[ci]\ntoken=c\n");
    globals.profile = "alpha";
    // default comes first, then alpha, ci and zeta by name, whatever their order in the files.
    // Missing values are null, and zeta's url comes from its session section.
    Json items = items_of(run_configure_list_profiles(context()), {"ACTIVE", "NAME", "SESSION", "TEAM", "URL"});
    Json expected = Json::parse(R"([
        {"active": false, "name": "default", "session": null, "team": "shop", "url": "http://d/"},
        {"active": true, "name": "alpha", "session": null, "team": "t", "url": null},
        {"active": false, "name": "ci", "session": null, "team": null, "url": null},
        {"active": false, "name": "zeta", "session": "work", "team": null, "url": "http://session/"}
    ])");
    EXPECT_EQ(items, expected);

    // An active profile that does not exist is no error here; every row is simply inactive.
    globals.profile = "missing";
    for (const auto& row : items_of(run_configure_list_profiles(context()), {"ACTIVE", "NAME", "SESSION", "TEAM", "URL"}))
        EXPECT_FALSE(row.at("active").get<bool>());

    // With both files gone, the result is an empty list, not an error.
    stdfs::remove(paths.config_file);
    stdfs::remove(paths.credentials_file);
    EXPECT_EQ(items_of(run_configure_list_profiles(context()), {"ACTIVE", "NAME", "SESSION", "TEAM", "URL"}),
              Json::array());
}

TEST_F(ConfigureTest, ListShowsSourcesAndDefaults) {
    // A blank profile flag falls back to default.
    globals.profile = "   ";
    terminal_flag = true;
    EXPECT_EQ(list(), (std::vector<std::string>{"profile=default (default)", "url=http://localhost:8080/api/v1 (default)",
                                                "team=- (unset)", "environment=- (unset)", "output=table (default)",
                                                "timeout=30 (default)", "session=- (unset)", "token=- (unset)"}));

    write(paths.config_file, "[profile ci]\nteam=shop\noutput=TEXT\n");
    write(paths.credentials_file, "[ci]\ntoken=abcdefgh\n");
    // globals is reset, so the blank profile flag from the first call no longer applies.
    globals = {};
    // A timeout of 0 is accepted and shown with the source "flag".
    globals.timeout = 0;
    env = {{"KESTRUNE_PROFILE", "ci"}, {"KESTRUNE_ENVIRONMENT_ID", "prod"}, {"KESTRUNE_URL", "http://env///"}};
    // The profile's "TEXT" lists as "text", and a static token shows its last four characters plus
    // a "(static)" mark.
    EXPECT_EQ(list(), (std::vector<std::string>{"profile=ci (env)", "url=http://env (env)", "team=shop (profile)",
                                                "environment=prod (env)", "output=text (profile)", "timeout=0 (flag)",
                                                "session=- (unset)", "token=****efgh (static) (profile)"}));

    globals.profile = "nope";
    // Unlike list-profiles, list refuses a named profile that does not exist.
    CliError e = error_of(run_configure_list(context()));
    EXPECT_EQ(e.kind(), CliError::Kind::Usage);
    EXPECT_EQ(e.message(), "profile 'nope' not found: run kestrune configure --profile nope");
}

TEST_F(ConfigureTest, ListSessionToken) {
    write(paths.config_file, "[default]\nsession=work\n[session work]\nurl=http://s/api\n");
    // The token row is the last line of list.
    auto token_row = [&] { return list().back(); };
    EXPECT_EQ(token_row(), "token=session 'work', not logged in (session)");
    // With no url in the profile, the one in its session section is shown, with the source
    // "session".
    EXPECT_EQ(list()[1], "url=http://s/api (session)");

    const stdfs::path cache = paths.sessions_dir / "work.json";
    struct Case {
        std::string text;
        std::string row;
    };
    // A cache may be an object or a positional array. expiresAt is shown in UTC with fractional
    // seconds trimmed: "10:00:00.250000000+02:00" becomes "08:00:00.250+00:00", while ".000001Z"
    // keeps its microseconds. Bad JSON, an unreadable date, missing fields and a duplicated key
    // all count as damaged.
    const std::vector<Case> cases = {
        {R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "2020-01-02T03:04:05Z",
             "user": {"id": "u", "username": "n"}})",
         "token=session 'work', expires 2020-01-02T03:04:05+00:00 (session)"},
        {R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "2030-06-01T10:00:00.250000000+02:00",
             "user": {"id": "u", "username": "n"}})",
         "token=session 'work', expires 2030-06-01T08:00:00.250+00:00 (session)"},
        {R"(["a", "r", "2030-06-01T08:00:00.000001Z", {"id": "u", "username": "n"}])",
         "token=session 'work', expires 2030-06-01T08:00:00.000001+00:00 (session)"},
        {"{not json", "token=session 'work', cache damaged (session)"},
        {R"({"accessToken": "a", "refreshToken": "r", "expiresAt": "tomorrow", "user": {}})",
         "token=session 'work', cache damaged (session)"},
        {R"({"accessToken": "a"})", "token=session 'work', cache damaged (session)"},
        {R"({"accessToken": "a", "accessToken": "b", "refreshToken": "r", "expiresAt": "2020-01-02T03:04:05Z",
             "user": {"id": "u", "username": "n"}})",
         "token=session 'work', cache damaged (session)"},
    };
    for (const auto& c : cases) {
        write(cache, c.text);
        EXPECT_EQ(token_row(), c.row) << c.text;
    }
    stdfs::remove(cache);
    // A directory at the cache path also counts as damaged, not as "not logged in".
    stdfs::create_directories(cache);
    EXPECT_EQ(token_row(), "token=session 'work', cache damaged (session)");

    // A static token wins over the session.
    env["KESTRUNE_TOKEN"] = "tok";
    // The environment token is masked the same way, and its source is env.
    EXPECT_EQ(token_row(), "token=****tok (static) (env)");
}

TEST_F(ConfigureTest, SettingsRow) {
    // settings_row builds one name, value and source object, the same shape that list's rows have.
    EXPECT_EQ(settings_row("team", "-", "unset"), Json::parse(R"({"name":"team","value":"-","source":"unset"})"));
}

}  // namespace
}  // namespace kestrune
