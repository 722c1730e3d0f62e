/*
 * Tests the layered settings resolution, checking for each setting both the value and the source
 * that supplied it: flags, then environment variables, then the profile files, then the session
 * section, then built-in defaults. The three helpers turn literal INI text into ProfileFiles and
 * unwrap the result of resolve_settings. Each case therefore only states a GlobalOptions, an
 * EnvMap and the expected ResolvedSettings or usage message. The value parsers, output fallback,
 * token masking and source names are also tested directly.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings.hpp"

namespace kestrune {
namespace {

// Parses and normalizes both texts so tests can write INI inline. Credentials default to empty
// text, so config-only cases pass one argument. A parse failure is recorded through EXPECT_TRUE.
ProfileFiles files_of(std::string_view config, std::string_view credentials = "") {
    ProfileFiles files;
    auto c = parse_ini(config);
    auto k = parse_ini(credentials);
    EXPECT_TRUE(c && k);
    files.config = normalize_ini(*c);
    files.credentials = normalize_ini(*k);
    return files;
}

// On failure this records the error message as a test failure and returns an empty
// ResolvedSettings, so later checks compare against that instead of touching an error.
ResolvedSettings resolve_ok(const ProfileFiles& files, const GlobalOptions& globals, const EnvMap& env,
                            bool terminal = false) {
    auto resolved = resolve_settings(files, globals, env, terminal);
    EXPECT_TRUE(resolved) << (resolved ? "" : resolved.error().message());
    return resolved ? *resolved : ResolvedSettings{};
}

// Checks that the failure is a Usage error and returns its message. A successful resolution
// returns the marker "(resolved)", which never equals an expected message, so the comparison fails
// visibly. Terminal is always false here.
std::string usage_error(const ProfileFiles& files, const GlobalOptions& globals, const EnvMap& env) {
    auto resolved = resolve_settings(files, globals, env, false);
    if (resolved) return "(resolved)";
    EXPECT_EQ(resolved.error().kind(), CliError::Kind::Usage);
    return resolved.error().message();
}

TEST(Settings, Defaults) {
    // Both terminal states are run because only the output default depends on it: Table on a
    // terminal, Json otherwise.
    for (bool terminal : {true, false}) {
        auto s = resolve_ok({}, {}, {}, terminal);
        EXPECT_EQ(s.profile, "default");
        EXPECT_EQ(s.url.value, "http://localhost:8080/api/v1");
        EXPECT_EQ(s.url.source, SettingSource::Default);
        EXPECT_FALSE(s.team);
        EXPECT_FALSE(s.environment);
        EXPECT_FALSE(s.session);
        EXPECT_EQ(s.output.value, terminal ? OutputFormat::Table : OutputFormat::Json);
        EXPECT_EQ(s.output.source, SettingSource::Default);
        EXPECT_EQ(s.timeout.value, 30u);
        EXPECT_EQ(s.timeout.source, SettingSource::Default);
        EXPECT_EQ(s.token.kind, TokenSetting::Kind::None);
    }
}

TEST(Settings, FirstEnvValue) {
    // Values are trimmed and blank or missing names are skipped. A holds only spaces, so " b "
    // wins as "b". In the last call A is blank, E is empty and MISSING is absent, so nothing is
    // found.
    EnvMap env{{"A", "  "}, {"B", " b "}, {"C", "c"}, {"E", ""}};
    EXPECT_EQ(first_env_value(env, {"A", "B", "C"}), "b");
    EXPECT_EQ(first_env_value(env, {"MISSING", "C"}), "c");
    EXPECT_EQ(first_env_value(env, {"A", "E", "MISSING"}), std::nullopt);
}

TEST(Settings, Precedence) {
    // The default profile supplies every setting. The dev profile only names session work, whose
    // section has a URL with trailing slashes and an SSO provider.
    auto files = files_of(
        "[default]\nurl=http://profile/api\nteam=pteam\nenvironment=penv\noutput=text\ntimeout=11\n"
        "[profile dev]\nsession=work\n[session work]\nurl=http://session/api///\nsso_provider=corp\n");
    GlobalOptions flags;
    flags.url = " http://flag/api/ ";
    flags.team = "fteam";
    flags.environment = "fenv";
    flags.output = OutputFormat::Table;
    // Zero is a real flag value: it beats env "+12" and profile 11 and keeps source Flag.
    flags.timeout = 0;
    // KESTRUNE_TEAM is blank, so KESTRUNE_TEAM_ID supplies the team. Both environment variables
    // are set, and "eenv-first" wins, so KESTRUNE_ENVIRONMENT is read first. " JSON " is trimmed
    // and matched without case, and "+12" parses to 12.
    EnvMap env{{"KESTRUNE_URL", "http://env/api"},        {"KESTRUNE_TEAM", " "},
               {"KESTRUNE_TEAM_ID", "eteam"},            {"KESTRUNE_ENVIRONMENT_ID", "eenv"},
               {"KESTRUNE_ENVIRONMENT", "eenv-first"},   {"KESTRUNE_OUTPUT", " JSON "},
               {"KESTRUNE_TIMEOUT", "+12"}};

    auto s = resolve_ok(files, flags, env);
    EXPECT_EQ(s.url.value, "http://flag/api");
    EXPECT_EQ(s.url.source, SettingSource::Flag);
    EXPECT_EQ(s.team->value, "fteam");
    EXPECT_EQ(s.environment->source, SettingSource::Flag);
    EXPECT_EQ(s.output.value, OutputFormat::Table);
    EXPECT_EQ(s.output.source, SettingSource::Flag);
    EXPECT_EQ(s.timeout.value, 0u);  // no limit
    EXPECT_EQ(s.timeout.source, SettingSource::Flag);

    // With no flags, every variable in the environment map beats the profile.
    s = resolve_ok(files, {}, env);
    EXPECT_EQ(s.url.value, "http://env/api");
    EXPECT_EQ(s.url.source, SettingSource::Env);
    EXPECT_EQ(s.team->value, "eteam");  // a blank KESTRUNE_TEAM lets KESTRUNE_TEAM_ID through
    EXPECT_EQ(s.team->source, SettingSource::Env);
    EXPECT_EQ(s.environment->value, "eenv-first");
    EXPECT_EQ(s.output.value, OutputFormat::Json);
    EXPECT_EQ(s.output.source, SettingSource::Env);
    EXPECT_EQ(s.timeout.value, 12u);

    // With neither flags nor environment, the default profile's values apply, including output
    // text and timeout 11.
    s = resolve_ok(files, {}, {});
    EXPECT_EQ(s.url.value, "http://profile/api");
    EXPECT_EQ(s.url.source, SettingSource::Profile);
    EXPECT_EQ(s.team->value, "pteam");
    EXPECT_EQ(s.team->source, SettingSource::Profile);
    EXPECT_EQ(s.environment->value, "penv");
    EXPECT_EQ(s.output.value, OutputFormat::Text);
    EXPECT_EQ(s.timeout.value, 11u);
    EXPECT_EQ(s.timeout.source, SettingSource::Profile);

    // The session's URL fills in only when nothing else gives one, and is kept apart.
    GlobalOptions dev;
    dev.profile = "dev";
    // Dev has no URL of its own and does not inherit the default profile's URL, so the session URL
    // is used with "///" reduced to nothing. The token becomes a Session token naming work.
    s = resolve_ok(files, dev, {});
    EXPECT_EQ(s.profile, "dev");
    EXPECT_EQ(s.url.value, "http://session/api");
    EXPECT_EQ(s.url.source, SettingSource::Session);
    EXPECT_EQ(s.session, "work");
    EXPECT_EQ(s.session_url, "http://session/api");
    EXPECT_EQ(s.sso_provider, "corp");
    EXPECT_EQ(s.token.kind, TokenSetting::Kind::Session);
    EXPECT_EQ(s.token.session, "work");
    dev.url = "http://flag///";
    s = resolve_ok(files, dev, {});
    EXPECT_EQ(s.url.value, "http://flag");
    EXPECT_EQ(s.url.source, SettingSource::Flag);
    EXPECT_EQ(s.session_url, "http://session/api");
}

// Both inputs are trimmed. A blank flag falls back to KESTRUNE_PROFILE, then to "default", and a
// non-blank flag beats the variable.
TEST(Settings, ProfileName) {
    auto files = files_of("[profile ci]\nteam=x\n[profile env]\nteam=y\n");
    GlobalOptions spaces;
    spaces.profile = "   ";
    EXPECT_EQ(resolve_profile_name(spaces, {}), "default");
    EXPECT_EQ(resolve_profile_name(spaces, {{"KESTRUNE_PROFILE", " env "}}), "env");
    GlobalOptions ci;
    ci.profile = " ci ";
    EXPECT_EQ(resolve_profile_name(ci, {{"KESTRUNE_PROFILE", "env"}}), "ci");
    EXPECT_EQ(resolve_ok(files, ci, {}).team->value, "x");

    GlobalOptions dev;
    dev.profile = "dev";
    // A profile named by flag or variable that exists in neither file is a usage error whose
    // message gives the configure command for that name.
    EXPECT_EQ(usage_error(files, dev, {}), "profile 'dev' not found: run kestrune configure --profile dev");
    EXPECT_EQ(usage_error(files, {}, {{"KESTRUNE_PROFILE", "nope"}}),
              "profile 'nope' not found: run kestrune configure --profile nope");
    // A credentials section alone makes a profile.
    EXPECT_EQ(resolve_ok(files_of("", "[dev]\ntoken=abc\n"), dev, {}).token.token, "abc");
}

// The token order is flag, then KESTRUNE_TOKEN, then the credentials file, each value trimmed. A
// static token does not clear the profile's session name.
TEST(Settings, Token) {
    auto files = files_of("[default]\nsession=work\n[profile plain]\nteam=t\n", "[default]\ntoken= filetoken \n");
    GlobalOptions flag;
    flag.token = " flagtoken ";
    auto s = resolve_ok(files, flag, {{"KESTRUNE_TOKEN", "envtoken"}});
    EXPECT_EQ(s.token.kind, TokenSetting::Kind::Static);
    EXPECT_EQ(s.token.token, "flagtoken");
    EXPECT_EQ(s.token.source, SettingSource::Flag);
    EXPECT_EQ(s.session, "work");

    s = resolve_ok(files, {}, {{"KESTRUNE_TOKEN", " envtoken "}});
    EXPECT_EQ(s.token.token, "envtoken");
    EXPECT_EQ(s.token.source, SettingSource::Env);

    // A blank KESTRUNE_TOKEN is skipped, so the credentials token is used with source Profile.
    s = resolve_ok(files, {}, {{"KESTRUNE_TOKEN", "  "}});
    EXPECT_EQ(s.token.token, "filetoken");
    EXPECT_EQ(s.token.source, SettingSource::Profile);

    // A session and no static token anywhere gives a Session-kind token.
    s = resolve_ok(files_of("[default]\nsession=work\n"), {}, {});
    EXPECT_EQ(s.token.kind, TokenSetting::Kind::Session);

    GlobalOptions plain;
    plain.profile = "plain";
    // Profile plain does not pick up the default profile's session or token, so it has no token at
    // all.
    EXPECT_EQ(resolve_ok(files, plain, {}).token.kind, TokenSetting::Kind::None);
}

// Output values are quoted trimmed and lowercased (" XML " as 'xml'), while timeouts are quoted
// trimmed but as typed. 18446744073709551616 is one past UINT64_MAX and is refused. When output
// and timeout are both bad, the output error is the one reported.
TEST(Settings, InvalidValues) {
    struct Case {
        std::string config;
        EnvMap env;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", {{"KESTRUNE_OUTPUT", " XML "}}, "invalid output 'xml': expected json, table or text"},
        {"[default]\noutput=Yaml\n", {}, "invalid output 'yaml': expected json, table or text"},
        {"[default]\ntimeout=45s\n", {}, "invalid timeout '45s': expected seconds"},
        {"", {{"KESTRUNE_TIMEOUT", " -1 "}}, "invalid timeout '-1': expected seconds"},
        {"[default]\ntimeout=+\n", {}, "invalid timeout '+': expected seconds"},
        {"[default]\ntimeout=18446744073709551616\n", {}, "invalid timeout '18446744073709551616': expected seconds"},
        {"[default]\ntimeout=1.5\n", {}, "invalid timeout '1.5': expected seconds"},
        {"[default]\noutput=bad\ntimeout=bad\n", {}, "invalid output 'bad': expected json, table or text"},
        {"[default]\nsession=../../etc/x\n", {}, "invalid session name '../../etc/x'"},
        {"[default]\nsession=.hidden\ntimeout=x\n", {}, "invalid timeout 'x': expected seconds"},
    };
    // Each case runs with no flags and terminal false, so every bad value is actually reached.
    for (const auto& c : cases) EXPECT_EQ(usage_error(files_of(c.config), {}, c.env), c.message) << c.config;

    // An invalid value is no failure when a better source wins.
    GlobalOptions flags;
    // Flags for both settings mean the bad profile values are never reported, and resolution
    // succeeds.
    flags.output = OutputFormat::Text;
    flags.timeout = 5;
    EXPECT_TRUE(resolve_settings(files_of("[default]\noutput=bad\ntimeout=bad\n"), flags, {}, false));
}

// Only ASCII decimal digits are accepted, with one optional leading plus and leading zeros
// allowed, up to UINT64_MAX. There is no trimming here ("1 " fails), and minus, exponents, a
// double plus and a non-ASCII digit are all refused.
TEST(Settings, TimeoutParsing) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> seconds;
    };
    const std::vector<Case> cases = {
        {"0", 0},       {"45", 45}, {"+45", 45}, {"007", 7}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
        {"-1", std::nullopt}, {"1 ", std::nullopt}, {"1e3", std::nullopt}, {"\u0661", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_timeout_seconds(c.text), c.seconds) << c.text;
}

// Parsing trims and ignores case. The error for an empty value carries the complete user-facing
// message.
TEST(Settings, OutputParsingAndFallback) {
    EXPECT_EQ(parse_output_format(" TABLE "), OutputFormat::Table);
    EXPECT_EQ(parse_output_format("Json"), OutputFormat::Json);
    EXPECT_EQ(parse_output_format("text"), OutputFormat::Text);
    EXPECT_EQ(parse_output_format(""), std::unexpected(std::string("invalid output '': expected json, table or text")));
    EXPECT_EQ(output_format_name(OutputFormat::Table), "table");

    // An explicit format always wins. Otherwise a valid KESTRUNE_OUTPUT is used, and an invalid
    // one is ignored rather than failing, falling back to Table on a terminal and Json otherwise.
    EXPECT_EQ(fallback_output_format(OutputFormat::Text, {{"KESTRUNE_OUTPUT", "json"}}, true), OutputFormat::Text);
    EXPECT_EQ(fallback_output_format(std::nullopt, {{"KESTRUNE_OUTPUT", " Text "}}, true), OutputFormat::Text);
    EXPECT_EQ(fallback_output_format(std::nullopt, {{"KESTRUNE_OUTPUT", "xml"}}, true), OutputFormat::Table);
    EXPECT_EQ(fallback_output_format(std::nullopt, {{"KESTRUNE_OUTPUT", "xml"}}, false), OutputFormat::Json);
}

TEST(Settings, MaskTokenAndSourceNames) {
    // The last four characters are kept after "****", or the whole token if it is shorter.
    // Characters are counted, not bytes: "x" plus four two-byte é keeps all four é.
    EXPECT_EQ(mask_token("abcdefgh"), "****efgh");
    EXPECT_EQ(mask_token("abc"), "****abc");
    EXPECT_EQ(mask_token("abcd"), "****abcd");
    EXPECT_EQ(mask_token(""), "****");
    EXPECT_EQ(mask_token("x\u00e9\u00e9\u00e9\u00e9"), "****\u00e9\u00e9\u00e9\u00e9");
    // One pair for each of the five sources checks its printed name.
    const std::vector<std::pair<SettingSource, std::string>> names = {
        {SettingSource::Flag, "flag"}, {SettingSource::Env, "env"}, {SettingSource::Profile, "profile"},
        {SettingSource::Session, "session"}, {SettingSource::Default, "default"}};
    for (const auto& [source, name] : names) EXPECT_EQ(setting_source_name(source), name);
}

}  // namespace
}  // namespace kestrune
