// The browser launcher with recording fake openers on PATH: only http(s)
// URLs, an argument vector rather than a shell, openers tried in turn.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/browser.hpp"
#include "terminal.hpp"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

// A temporary directory of fake openers; each records its arguments, one per
// line, after a line with its own name, in the directory's file "record".
class FakeOpeners {
public:
    // mkdtemp fills in the trailing XXXXXX inside pattern's own buffer and creates the directory,
    // so pattern must be a writable string.
    FakeOpeners() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-browser-XXXXXX").string();
        dir_ = ::mkdtemp(pattern.data());
    }
    ~FakeOpeners() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        fs::remove_all(dir_, ec);
    }
    // An opener that records its arguments and exits with `status` (after `pause`, a sleep argument).
    void add(const std::string& name, int status, const std::string& pause = "") {
        fs::path script = dir_ / name;
        // The script appends "[name]" and then each argument on a line of its own to the shared
        // record file, so the order in which openers ran and how the URL was split into arguments
        // can both be read back; "$a" is printed with printf '%s', never evaluated.
        std::ofstream(script) << "#!/bin/sh\n"
                              << "{ echo '[" << name << "]'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '"
                              << (dir_ / "record").string() << "'\n"
                              << (pause.empty() ? "" : "sleep " + pause + "\n") << "exit " << status << "\n";
        // owner_all gives the owner execute permission, which the script needs to be found and run
        // through PATH.
        fs::permissions(script, fs::perms::owner_all);
    }
    browser::Environment env(browser::Environment extra = {}) const {
        // The fake directory comes ahead of /usr/bin and /bin, so a fake opener is found before
        // any real program with the same name.
        extra.emplace("PATH", dir_.string() + ":/usr/bin:/bin");
        return extra;
    }
    std::string record() const {
        // Yields an empty string if no opener ever ran, since the record file only appears once a
        // script appends to it.
        std::ifstream in(dir_ / "record");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

constexpr auto kWait = std::chrono::milliseconds(2000);

}  // namespace

TEST(Browser, OnlyWebUrlsAreOpenable) {
    // Only http and https with a non-empty host and no blanks or control characters pass; the
    // scheme is matched case-insensitively, and shell syntax in the query is still accepted.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/callback?code=x", true},
        {"HTTPS://Example.test", true},
        {"https://sso.test/authorize?a=1&b=$(id);c=`x`|y", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://host/x", false},
        {"--help", false},
        {"-https://x", false},
        {"https://", false},
        {"https:///path", false},
        {"http:example.test", false},
        {"https://a.test/with space", false},
        {"https://a.test/\nsecond", false},
        {" https://a.test", false},
        {"", false},
    };
    for (auto [url, openable] : cases) EXPECT_EQ(browser::is_web_url(url), openable) << url;
}

TEST(Browser, HandsTheUrlToTheFirstWorkingOpenerAsOneArgument) {
    FakeOpeners fakes;
    fakes.add("xdg-open", 0);
    // The URL is full of shell syntax; had it passed through a shell, touch would have created
    // "pwned" in the fake directory or in the working directory.
    std::string url = "https://sso.test/authorize?a=1&b=$(touch${IFS}pwned);c=`touch${IFS}pwned`|x'\"";
    EXPECT_TRUE(browser::open_url(url, fakes.env(), kWait));
    EXPECT_EQ(fakes.record(), "[xdg-open]\n" + url + "\n");
    EXPECT_FALSE(fs::exists(fakes.dir() / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(Browser, TriesTheOpenersInTurn) {
    FakeOpeners fakes;
    // xdg-open exits 3, so gio is tried next with "open" before the URL; once gio succeeds,
    // x-www-browser never runs.
    fakes.add("xdg-open", 3);
    fakes.add("gio", 0);
    fakes.add("x-www-browser", 0);
    EXPECT_TRUE(browser::open_url("http://127.0.0.1:9/x", fakes.env(), kWait));
    EXPECT_EQ(fakes.record(), "[xdg-open]\nhttp://127.0.0.1:9/x\n[gio]\nopen\nhttp://127.0.0.1:9/x\n");
}

TEST(Browser, BrowserVariableComesFirst) {
    FakeOpeners fakes;
    fakes.add("xdg-open", 0);
    fakes.add("failing", 1);
    fakes.add("mybrowser", 0);
    // BROWSER entries come first, split on ':'. missing-browser is not on PATH and is skipped,
    // failing exits 1, and mybrowser succeeds, so xdg-open never runs. Words are split on spaces,
    // %s becomes the URL and %% a literal '%'.
    auto env = fakes.env({{"BROWSER", "missing-browser:failing:mybrowser --new-tab %s --literal=%%s"}});
    EXPECT_TRUE(browser::open_url("https://x.test/", env, kWait));
    EXPECT_EQ(fakes.record(), "[failing]\nhttps://x.test/\n[mybrowser]\n--new-tab\nhttps://x.test/\n--literal=%s\n");
}

TEST(Browser, RefusesOtherUrlsAndReportsWhenNothingWorks) {
    FakeOpeners fakes;
    fakes.add("xdg-open", 0);
    // Refused URLs reach no opener at all, so the record stays empty.
    EXPECT_FALSE(browser::open_url("file:///etc/passwd", fakes.env(), kWait));
    EXPECT_FALSE(browser::open_url("--version", fakes.env(), kWait));
    EXPECT_EQ(fakes.record(), "");

    FakeOpeners failing;
    failing.add("xdg-open", 1);
    failing.add("gio", 4);
    EXPECT_FALSE(browser::open_url("https://x.test", failing.env(), kWait));
    EXPECT_EQ(failing.record(), "[xdg-open]\nhttps://x.test\n[gio]\nopen\nhttps://x.test\n");

    FakeOpeners none;
    // PATH holds only an empty directory, so no opener can be found.
    browser::Environment only_fakes{{"PATH", none.dir().string()}};
    EXPECT_FALSE(browser::open_url("https://x.test", only_fakes, kWait));
}

TEST(Browser, AnOpenerThatKeepsRunningCountsAsOpenedWithoutWaitingForIt) {
    FakeOpeners fakes;
    // This opener sleeps 3 seconds and then exits 1; with a 100 ms wait, open_url still returns
    // true once the wait runs out instead of waiting for the exit.
    fakes.add("xdg-open", 1, "3");
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(browser::open_url("https://x.test", fakes.env(), std::chrono::milliseconds(100)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Browser, UnderWslTheUrlGoesToTheWindowsSide) {
    EXPECT_TRUE(browser::is_wsl({{"WSL_DISTRO_NAME", "Debian"}}));
    EXPECT_TRUE(browser::is_wsl({{"WSL_INTEROP", "/run/WSL/1_interop"}}));
    // An empty WSL_DISTRO_NAME does not count as WSL.
    EXPECT_FALSE(browser::is_wsl({{"WSL_DISTRO_NAME", ""}}));
    // Each cmd metacharacter gets a caret before it, and '"' becomes %22 behind its own caret, so
    // "%41" turns into "^%41".
    EXPECT_EQ(browser::cmd_argument("https://a.test/p?x=1&y=%41(!)|<>^\"z"),
              "https://a.test/p?x=1^&y=^%41^(^!^)^|^<^>^^^%22z");

    FakeOpeners fakes;
    fakes.add("cmd.exe", 0);
    fakes.add("xdg-open", 0);
    EXPECT_TRUE(browser::open_url("https://a.test/?x=1&y=2", fakes.env({{"WSL_DISTRO_NAME", "Debian"}}), kWait));
    // Under WSL cmd.exe is tried before xdg-open, with /c start, an empty argument in between, and
    // the escaped URL.
    EXPECT_EQ(fakes.record(), "[cmd.exe]\n/c\nstart\n\nhttps://a.test/?x=1^&y=2\n");

    FakeOpeners with_wslview;
    with_wslview.add("wslview", 0);
    with_wslview.add("cmd.exe", 0);
    EXPECT_TRUE(browser::open_url("https://a.test/?x=1&y=2", with_wslview.env({{"WSL_INTEROP", "/x"}}), kWait));
    // wslview is preferred over cmd.exe and receives the URL unescaped.
    EXPECT_EQ(with_wslview.record(), "[wslview]\nhttps://a.test/?x=1&y=2\n");

    // Outside WSL the Windows side is never tried.
    FakeOpeners desktop;
    desktop.add("cmd.exe", 0);
    desktop.add("xdg-open", 0);
    EXPECT_TRUE(browser::open_url("https://a.test/", desktop.env(), kWait));
    EXPECT_EQ(desktop.record(), "[xdg-open]\nhttps://a.test/\n");
}

TEST(Browser, ConsoleTerminalOpenUrl) {
    FakeOpeners fakes;
    fakes.add("xdg-open", 0);
    auto env = fakes.env();
    // The console terminal opens URLs with the environment passed in ConsoleIo; the mailto URL is
    // refused, so only one entry is recorded.
    auto terminal = make_console_terminal(ConsoleIo{nullptr, 2, &env});
    EXPECT_TRUE(terminal->open_url("https://x.test/device?user_code=AB-CD"));
    EXPECT_FALSE(terminal->open_url("mailto:a@b.test"));
    EXPECT_EQ(fakes.record(), "[xdg-open]\nhttps://x.test/device?user_code=AB-CD\n");
}
