/*
 * Tests loading, querying, editing and writing back the profile file and the credentials file,
 * each test working in a fresh temporary folder that is removed afterwards. The fixture builds a
 * ConfigPaths whose entries lie under that folder but are not created, so every test starts from
 * missing files and writes only the files it needs. write() also sets the file's mode, which the
 * permission checks depend on. load() wraps load_profile_files: on failure it fails the test and
 * returns an empty ProfileFiles, so the checks that follow still run.
 */
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config/files.hpp"

namespace kestrune {
namespace {

namespace stdfs = std::filesystem;

// Each test gets its own folder, so files and modes set by one test never reach another.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array,
        // and the created path is read back from it.
        char tmpl[] = "/tmp/kestrune-files-XXXXXX";
        // An ASSERT in SetUp stops the test before dir is used if no folder could be made.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Only the paths are formed here; nothing exists until a test writes it, which the
        // missing-files test relies on.
        paths = ConfigPaths{dir / "config", dir / "credentials", dir / "sessions"};
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps teardown from throwing when removal fails partway.
        stdfs::remove_all(dir, ec);
    }
    // The default 0600 keeps the credentials file private, so only PermissionWarning sees a
    // warning. chmod runs after the write, so it also changes the mode of a file that already
    // existed.
    void write(const stdfs::path& p, const std::string& text, mode_t mode = 0600) {
        // The temporary stream is flushed and closed at the end of this statement, before chmod
        // runs.
        std::ofstream(p, std::ios::binary) << text;
        ::chmod(p.c_str(), mode);
    }
    std::string read(const stdfs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        // Reading through rdbuf keeps every byte, including newlines and bytes that are not text.
        s << in.rdbuf();
        return s.str();
    }
    ProfileFiles load() {
        auto files = load_profile_files(paths);
        // error() is only read on the failing branch, where it holds a value.
        EXPECT_TRUE(files) << (files ? "" : files.error().message());
        return files ? *files : ProfileFiles{};
    }
    stdfs::path dir;
    ConfigPaths paths;
};

// Nothing exists after SetUp, so absent files must load as empty documents with no warning, not as
// an error.
TEST_F(FilesTest, MissingFilesAreEmpty) {
    auto files = load();
    EXPECT_TRUE(files.config.sections.empty());
    EXPECT_TRUE(files.credentials.sections.empty());
    EXPECT_TRUE(files.warnings.empty());
    EXPECT_TRUE(list_profiles(files).empty());
}

TEST_F(FilesTest, ByteOrderMarkIsSkipped) {
    // A leading UTF-8 byte order mark must not become part of the first section header.
    write(paths.config_file, "\xEF\xBB\xBF[default]\nteam=shop\n");
    auto files = load();
    EXPECT_EQ(get_profile_value(files.config, "default", "team"), "shop");
}

TEST_F(FilesTest, UnreadableFilesAreUsageErrors) {
    struct Case {
        std::string config;
        std::string message_tail;
    };
    // Each case breaks the profile file in a different way. The expected tail is the text that
    // follows the file name in the message.
    const std::vector<Case> cases = {
        {"[default]\n  ; note\n", ": 2:3 doesn't support inline comment"},
        {"[default]\nteam=\xff\n", ": the file is not valid UTF-8"},
        {"\xEF\xBB[default]\n", ": the file is not valid UTF-8"},
    };
    for (const auto& c : cases) {
        write(paths.config_file, c.config);
        // The credentials file is also broken, so the reported message shows which file was read
        // first.
        write(paths.credentials_file, "[x]\n  # also bad\n");
        auto files = load_profile_files(paths);
        ASSERT_FALSE(files);
        EXPECT_EQ(files.error().kind(), CliError::Kind::Usage);
        // The profile file is read first, so its error is the one reported.
        EXPECT_EQ(files.error().message(), "cannot read " + paths.config_file.string() + c.message_tail);
    }
    stdfs::remove(paths.config_file);
    // A folder with the file's name makes the open fail at the system level, and the message
    // carries the system's text and error number.
    stdfs::create_directory(paths.config_file);
    auto files = load_profile_files(paths);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error().message(), "cannot read " + paths.config_file.string() + ": Is a directory (os error 21)");
}

TEST_F(FilesTest, PermissionWarning) {
    // The one expected warning names the credentials file twice: once as the problem and once in
    // the chmod advice.
    const std::string warning = "warning: " + paths.credentials_file.string() +
                                " is readable by other users; run chmod 600 " + paths.credentials_file.string();
    struct Case {
        mode_t mode;
        bool warns;
    };
    // Any group or other bit triggers the warning, even execute alone (0610, 0601). Modes for the
    // owner only, including read-only 0400, do not.
    for (auto c : {Case{0640, true}, Case{0604, true}, Case{0610, true}, Case{0601, true}, Case{0600, false},
                   Case{0400, false}}) {
        write(paths.credentials_file, "[ci]\ntoken=t\n", c.mode);
        auto files = load();
        // The mode is printed in octal on failure so the failing case is easy to recognise.
        EXPECT_EQ(files.warnings, c.warns ? std::vector<std::string>{warning} : std::vector<std::string>{})
            << std::oct << c.mode;
        // The standalone check must agree with the warning that load() collects.
        EXPECT_EQ(permission_warning(paths.credentials_file).has_value(), c.warns);
    }
    // The profile file's own mode is not checked.
    write(paths.config_file, "[default]\nteam=x\n", 0644);
    // An empty credentials file at 0600 adds no warning, so any warning here could only come from
    // the 0644 profile file.
    write(paths.credentials_file, "", 0600);
    EXPECT_TRUE(load().warnings.empty());
    // A path that does not exist gives no warning rather than an error.
    EXPECT_EQ(permission_warning(dir / "missing"), std::nullopt);
}

TEST_F(FilesTest, ListProfiles) {
    // The mix holds profile sections, a session, a differently cased [Default], an unprefixed
    // [other], a keyless [profile empty] and a [profile default].
    write(paths.config_file,
          "[profile zeta]\nurl=z\n[session work]\nurl=w\n[default]\nteam=t\n[profile alpha]\nk=v\n"
          "[profile empty]\n[Default]\nk=v\n[other]\nk=v\n[profile default]\nk=v\n");
    write(paths.credentials_file, "[alpha]\ntoken=a\n[ci]\ntoken=c\n");
    auto files = load();
    // default comes first, then the other names in sorted order, merged across both files: alpha
    // is in both, ci only in credentials, and zeta is listed last although it is first in the
    // file.
    EXPECT_EQ(list_profiles(files), (std::vector<std::string>{"default", "alpha", "ci", "zeta"}));
    EXPECT_TRUE(profile_exists(files, "ci"));
    // A profile header with no keys does not make the profile exist.
    EXPECT_FALSE(profile_exists(files, "empty"));
    // work is a session, Default differs only in case, and other lacks the profile prefix; none of
    // them counts.
    EXPECT_FALSE(profile_exists(files, "work"));
    EXPECT_FALSE(profile_exists(files, "Default"));
    EXPECT_FALSE(profile_exists(files, "other"));
}

TEST_F(FilesTest, ProfileAndSessionSections) {
    // The dev url has spaces around it that reading trims. [profile default] is present to show
    // that the default profile reads only [default].
    write(paths.config_file,
          "[default]\nteam=d\n[profile default]\nteam=pd\n[profile dev]\nurl= http://dev/ \nsession=work\n"
          "[session work]\nurl=http://s/api/\nsso_provider=corp\n");
    write(paths.credentials_file, "[default]\ntoken=dt\n[dev]\ntoken=tt\nedge_key=ek\n");
    auto files = load();
    EXPECT_EQ(profile_section_name("default"), "default");
    // Only the default profile is stored under its bare name; every other profile gets the
    // "profile " prefix.
    EXPECT_EQ(profile_section_name("dev"), "profile dev");
    EXPECT_EQ(get_profile_value(files.config, "default", "team"), "d");
    EXPECT_EQ(get_profile_value(files.config, "dev", "url"), "http://dev/");
    EXPECT_EQ(get_session_url(files.config, "work"), "http://s/api/");
    EXPECT_EQ(get_session_value(files.config, "work", "sso_provider"), "corp");
    // Credentials sections use the bare profile name, without the prefix the profile file needs.
    EXPECT_EQ(get_credentials_value(files.credentials, "dev", "edge_key"), "ek");
    EXPECT_EQ(get_credentials_value(files.credentials, "default", "token"), "dt");
}

TEST_F(FilesTest, EditsAndWriteBack) {
    // The file holds a comment, a header with extra spaces and the same profile twice. Loading
    // merges the two into one [profile dev] and drops the comment. Because the repeated url keeps
    // its last place, the merged section is team=t, url=b.
    write(paths.config_file, "; a comment that goes\n[ profile   dev ]\nurl=a\nteam=t\n[profile dev]\nurl=b\n", 0644);
    auto files = load();
    // url already follows team after the merge, so setting it keeps that order.
    set_profile_value(files.config, "dev", "url", "c");
    // Setting a key in a profile or session that does not exist appends a new section, in call
    // order.
    set_profile_value(files.config, "ci", "team", "shop");
    set_session_value(files.config, "work", "url", "http://s");
    // The file was 0644 before; the stat check below expects 0600 after write-back.
    ASSERT_TRUE(write_ini_file(files.config, paths.config_file));
    EXPECT_EQ(read(paths.config_file),
              "[profile dev]\nteam=t\nurl=c\n\n[profile ci]\nteam=shop\n\n[session work]\nurl=http://s\n");
    struct stat st {};
    ASSERT_EQ(::stat(paths.config_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    remove_profile_url(files.config, "dev");
    // A second removal of a key that is already gone is accepted.
    remove_profile_url(files.config, "dev");
    // The removed value is returned.
    EXPECT_EQ(remove_session_value(files.config, "work", "url"), "http://s");
    ASSERT_TRUE(write_ini_file(files.config, paths.config_file));
    // The emptied [session work] is written as its header alone, with no blank line before it.
    EXPECT_EQ(read(paths.config_file), "[profile dev]\nteam=t\n\n[profile ci]\nteam=shop\n[session work]\n");
    // Reading back drops the empty session section and lists the profiles sorted, ci before dev.
    EXPECT_EQ(list_profiles(load()), (std::vector<std::string>{"ci", "dev"}));

    // No credentials file was written, so these calls create [ci] with token and then edge_key, in
    // call order.
    set_credentials_token(files.credentials, "ci", "secret");
    set_credentials_value(files.credentials, "ci", "edge_key", "ek");
    ASSERT_TRUE(write_ini_file(files.credentials, paths.credentials_file));
    EXPECT_EQ(read(paths.credentials_file), "[ci]\ntoken=secret\nedge_key=ek\n");
}

TEST_F(FilesTest, ValuesRoundTripThroughFiles) {
    auto files = load();
    // Quotes, a backslash, comment characters, a tab and control bytes: all of them must be
    // escaped or quoted to read back unchanged.
    const std::string tricky = "\"q\" back\\slash ;#\tx\x01\v";
    set_profile_value(files.config, "default", "odd", tricky);
    ASSERT_TRUE(write_ini_file(files.config, paths.config_file));
    auto back = load();
    // Only one section may exist, so entries[0] is the key that was written.
    ASSERT_EQ(back.config.sections.size(), 1u);
    EXPECT_EQ(back.config.sections[0].entries[0].value, tricky);
}

TEST_F(FilesTest, SessionNames) {
    // Accepted: dots after the first character (even trailing), spaces and non-ASCII letters.
    for (std::string good : {"work", "a.b", "my session", "\u00e9t\u00e9", "x.."}) EXPECT_TRUE(check_session_name(good)) << good;
    // Rejected: empty, a leading dot, either path separator, a NUL byte (built with an explicit
    // length so the string keeps it), and control characters including DEL and the C1 control
    // U+0085.
    for (const std::string& bad : std::vector<std::string>{"", ".hidden", "..", "a/b", "a\\b", std::string("a\0b", 3), "tab\t", "del\x7f", "c1\u0085"}) {
        auto checked = check_session_name(bad);
        ASSERT_FALSE(checked) << bad;
        EXPECT_EQ(checked.error().kind(), CliError::Kind::Usage);
        // The message quotes the name exactly as given.
        EXPECT_EQ(checked.error().message(), "invalid session name '" + bad + "'");
    }
}

}  // namespace
}  // namespace kestrune
