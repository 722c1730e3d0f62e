/*
 * Tests the in-process entry points (`run`, `compute_config_paths`, `print_command_result`)
 * through `run_kestrune`, temporary homes, a fake backend and scripted terminals. The global
 * `operator new` and `operator delete` are replaced for the whole test binary so that one thread
 * can act out memory running out. While that thread's `exhausted` flag is set and
 * `memory::reserve_held()` reports the reserve held, allocation skips `malloc` and runs the
 * installed new-handler instead. The memory tests set the handler with
 * `memory::prepare_for_running_out`, then `run`, then clear the flag. Tests that swap the global
 * home-directory lookup or stdin reader put them back before they end.
 */
#include "run.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>

#include "http_session.hpp"
#include "platform/home.hpp"
#include "platform/memory.hpp"
#include "platform/signal_guard.hpp"
#include "platform/stdin_reader.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

// Memory used up, on one thread: while `exhausted` is set there, every
// allocation fails until the reserve is given back, as in a process that has
// taken all the memory it may have.
namespace {
// Thread-local, so allocations made on other threads of the test process go on normally while one
// thread is exhausted.
thread_local bool exhausted = false;

// Each pass either gets memory or runs the new-handler and tries again. While exhausted, the loop
// ends only when the handler gives back the reserve or throws. A size of zero asks `malloc` for
// one byte, so that `new` of nothing still yields a distinct non-null pointer rather than a null
// that would look like failure.
void* allocate(std::size_t size) {
    for (;;) {
        if (!exhausted || !kestrune::memory::reserve_held())
            if (void* p = std::malloc(size ? size : 1)) return p;
        // Reached when `malloc` failed or the thread is exhausted. With no handler installed,
        // `bad_alloc` is thrown, as the standard `new` does.
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// Backs the nothrow forms: a `bad_alloc` from `allocate`, including one thrown by the handler,
// becomes `nullptr`.
void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
}  // namespace

// Every plain and nothrow form goes through `allocate`, so code in `run` and in the libraries it
// uses meets the simulated exhaustion.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate_or_null(size); }
// Memory comes from `malloc`, so every delete form, sized or not, frees with `std::free`.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kestrune {
namespace {

using testing::run_kestrune;
using testing::TempHome;

// Pretends the machine has no home directory for the test's lifetime.
struct NoHome {
    // The lookup reports no home directory. The destructor installs an empty function in its
    // place, so the override lasts only for the test's scope.
    NoHome() { platform::set_home_directory_lookup([] { return std::optional<std::filesystem::path>(); }); }
    ~NoHome() { platform::set_home_directory_lookup({}); }
};

// Help, version and nested help all succeed while no home directory can be found. These commands
// are answered without resolving configuration paths.
TEST(Run, HelpAndVersionNeedNoHome) {
    NoHome no_home;
    auto help = run_kestrune({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: kestrune [OPTIONS] <COMMAND>"), std::string::npos);
    EXPECT_EQ(help.err, "");
    auto version = run_kestrune({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "kestrune 2.0.1\n");
    auto nested = run_kestrune({"help", "admin", "clients"});
    EXPECT_EQ(nested.exit_code, 0);
    EXPECT_NE(nested.out.find("rotate-key"), std::string::npos);
}

TEST(Run, ParseErrorsGoToStderrWithExitTwo) {
    // The cases are an unknown option, no arguments at all, a command group with no subcommand,
    // and `--version` after a subcommand. Each one exits 2, prints nothing on stdout and something
    // on stderr.
    for (auto args : std::vector<std::vector<std::string>>{{"--x"}, {}, {"flags"}, {"whoami", "--version"}}) {
        auto r = run_kestrune(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err, "");
    }
    EXPECT_EQ(run_kestrune({"--x"}).err,
              "error: unexpected argument '--x' found\n\nUsage: kestrune [OPTIONS] <COMMAND>\n\n"
              "For more information, try '--help'.\n");
}

// The error stays text even with `--json`, because it comes before any output format is settled.
// The message names the first file variable still needed: once `KESTRUNE_CONFIG_FILE` is given, it
// asks for `KESTRUNE_SHARED_CREDENTIALS_FILE`.
TEST(Run, MissingHomeDirectoryIsATextUsageError) {
    NoHome no_home;
    for (bool json : {false, true}) {
        std::vector<std::string> args{"whoami"};
        if (json) args.push_back("--json");
        auto r = run_kestrune(args, {});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "error: cannot find the home directory; set KESTRUNE_CONFIG_FILE\n");
        EXPECT_EQ(r.out, "");
    }
    auto r = run_kestrune({"whoami"}, {{"KESTRUNE_CONFIG_FILE", "/tmp/k/config"}});
    EXPECT_EQ(r.err, "error: cannot find the home directory; set KESTRUNE_SHARED_CREDENTIALS_FILE\n");
    EXPECT_EQ(r.exit_code, 2);
}

// The sessions directory sits beside the configuration file. For example, `/etc/k/conf` gives
// `/etc/k/sessions` and ` /a/b ` (trimmed) gives `/a/sessions`. Relative `kc` and `/` give plain
// `sessions`. A blank value counts as unset, and the credentials variable never moves the sessions
// directory.
TEST(Run, ConfigPaths) {
    struct Case {
        EnvMap env;
        std::string config, credentials, sessions;
    };
    // The lookup is process-wide, so the test resets it after the table.
    platform::set_home_directory_lookup([] { return std::optional<std::filesystem::path>("/home/ann"); });
    std::vector<Case> cases{
        {{}, "/home/ann/.kestrune/config", "/home/ann/.kestrune/credentials", "/home/ann/.kestrune/sessions"},
        {{{"KESTRUNE_CONFIG_FILE", "kc"}}, "kc", "/home/ann/.kestrune/credentials", "sessions"},
        {{{"KESTRUNE_CONFIG_FILE", "/etc/k/conf"}}, "/etc/k/conf", "/home/ann/.kestrune/credentials", "/etc/k/sessions"},
        {{{"KESTRUNE_CONFIG_FILE", "  "}}, "/home/ann/.kestrune/config", "/home/ann/.kestrune/credentials",
         "/home/ann/.kestrune/sessions"},
        {{{"KESTRUNE_CONFIG_FILE", " /a/b "}, {"KESTRUNE_SHARED_CREDENTIALS_FILE", "/c/d"}}, "/a/b", "/c/d", "/a/sessions"},
        {{{"KESTRUNE_CONFIG_FILE", "/"}}, "/", "/home/ann/.kestrune/credentials", "sessions"},
        {{{"KESTRUNE_SHARED_CREDENTIALS_FILE", "creds"}}, "/home/ann/.kestrune/config", "creds",
         "/home/ann/.kestrune/sessions"},
    };
    for (const Case& c : cases) {
        auto paths = compute_config_paths(c.env);
        ASSERT_TRUE(paths.has_value());
        EXPECT_EQ(paths->config_file, c.config);
        EXPECT_EQ(paths->credentials_file, c.credentials);
        EXPECT_EQ(paths->sessions_dir, c.sessions);
    }
    platform::set_home_directory_lookup({});
}

// The error format is chosen before the command runs. Off a terminal it defaults to JSON and on
// one to text. `--output text` and `--json` override the default. `KESTRUNE_OUTPUT` is trimmed and
// read case-insensitively (` Text ` counts as text), and an invalid `yaml` is ignored, leaving the
// terminal default.
TEST(Run, ErrorFormatFollowsTheEarlyOutputFormat) {
    TempHome home;
    struct Case {
        std::vector<std::string> args;
        EnvMap extra;
        bool terminal;
        bool json;
    };
    std::vector<Case> cases{
        {{"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, {}, false, true},
        {{"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, {}, true, false},
        {{"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]", "--output", "text"}, {}, false, false},
        {{"--json", "evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, {}, true, true},
        {{"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, {{"KESTRUNE_OUTPUT", " Text "}}, false, false},
        {{"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, {{"KESTRUNE_OUTPUT", "yaml"}}, true, false},
        {{"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, {{"KESTRUNE_OUTPUT", "yaml"}}, false, true},
    };
    for (const Case& c : cases) {
        EnvMap env = home.env();
        env.insert(c.extra.begin(), c.extra.end());
        // The fifth argument says whether the run sees a terminal.
        auto r = run_kestrune(c.args, env, {}, {}, c.terminal);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        if (c.json)
            EXPECT_EQ(r.err, "{\n  \"error\": \"usage\",\n  \"message\": \"--context must be a JSON object\"\n}\n");
        else
            EXPECT_EQ(r.err, "error: --context must be a JSON object\n");
    }
}

// Notices go to stderr, one per line, in order. The output is rendered as JSON because its
// `RenderKind` says so, even though the format asked for is `Table`. The outcome's own code, 10,
// is returned.
TEST(Run, PrintsNoticesThenOutputAndKeepsTheExitCode) {
    std::ostringstream out, err;
    CommandOutcome outcome{RenderKind::json(), {"first", "warning: second"}, Json{{"a", 1}}, 10};
    EXPECT_EQ(print_command_result(outcome, OutputFormat::Table, out, err), 10);
    EXPECT_EQ(err.str(), "first\nwarning: second\n");
    EXPECT_EQ(out.str(), "{\n  \"a\": 1\n}\n");
}

// Each category has its exit code: usage gives 2 and auth gives 3. In JSON the category name
// becomes the "error" field.
TEST(Run, PrintsErrorsByCategory) {
    std::ostringstream out, err;
    EXPECT_EQ(print_command_result(fail(CliError::usage("bad")), OutputFormat::Text, out, err), 2);
    EXPECT_EQ(err.str(), "error: bad\n");
    std::ostringstream err2;
    EXPECT_EQ(print_command_result(fail(CliError::auth("no")), OutputFormat::Json, out, err2), 3);
    EXPECT_EQ(err2.str(), "{\n  \"error\": \"auth\",\n  \"message\": \"no\"\n}\n");
    EXPECT_EQ(out.str(), "");
}

// Empty rendered text writes nothing to either stream, not even a newline, and still keeps the
// outcome's code.
TEST(Run, EmptyRenderedTextPrintsNothing) {
    std::ostringstream out, err;
    CommandOutcome outcome{RenderKind::text(), {}, Json(""), 10};
    EXPECT_EQ(print_command_result(outcome, OutputFormat::Json, out, err), 10);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "");
}

// A profile's `output = text` makes errors print as text even off a terminal, where the default
// would be JSON. The later check shows that the permissions warning comes first on stderr.
TEST(Run, ProfileFilesAtStartUp) {
    TempHome home;
    // The profile's output format decides how errors print.
    home.write_config("[default]\noutput = text\n");
    auto r = run_kestrune({"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, home.env());
    EXPECT_EQ(r.err, "error: --context must be a JSON object\n");

    // A credentials file open to others draws its warning before anything else.
    home.write_credentials("[default]\ntoken = t\n");
    std::filesystem::permissions(home.credentials_file(), std::filesystem::perms(0644));
    r = run_kestrune({"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, home.env());
    std::string warning = "warning: " + home.credentials_file().string() + " is readable by other users; run chmod 600 " +
                          home.credentials_file().string() + "\n";
    EXPECT_EQ(r.err, warning + "error: --context must be a JSON object\n");
}

// A session cache with mode 0640 draws one warning line ahead of the error. After `chmod 600`, the
// same run prints only the error.
TEST(Run, ReadableSessionCacheIsWarnedAboutOnce) {
    TempHome home;
    home.write_config("[default]\nsession = work\n\n[session work]\nurl = http://127.0.0.1:9/api/v1\n");
    home.write(home.sessions_dir() / "work.json", "{}");
    std::filesystem::permissions(home.sessions_dir() / "work.json", std::filesystem::perms(0640));
    auto r = run_kestrune({"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, home.env(), {}, {}, true);
    std::string path = (home.sessions_dir() / "work.json").string();
    EXPECT_EQ(r.err, "warning: " + path + " is readable by other users; run chmod 600 " + path +
                         "\nerror: --context must be a JSON object\n");
    std::filesystem::permissions(home.sessions_dir() / "work.json", std::filesystem::perms(0600));
    EXPECT_EQ(run_kestrune({"evaluate", "--flag", "f", "--targeting-key", "u", "--context", "[]"}, home.env(), {}, {}, true).err,
              "error: --context must be a JSON object\n");
}

// A config file that cannot be parsed lets the run start. `configure list` then reports the
// problem in the fallback format: text on a terminal, a JSON usage error off one.
TEST(Run, BrokenProfilesLeaveTheCommandToReportThem) {
    TempHome home;
    // A file that cannot be parsed does not stop the run; a command that reads
    // settings reports it, in the fallback format.
    home.write_config("[default\nurl = x\n");
    auto on_terminal = run_kestrune({"configure", "list"}, home.env(), {}, {}, true);
    EXPECT_EQ(on_terminal.exit_code, 2);
    EXPECT_EQ(on_terminal.err.rfind("error: ", 0), 0u) << on_terminal.err;
    auto off_terminal = run_kestrune({"configure", "list"}, home.env());
    EXPECT_EQ(off_terminal.exit_code, 2);
    EXPECT_EQ(off_terminal.err.rfind("{\n  \"error\": \"usage\",", 0), 0u) << off_terminal.err;

    // An invalid KESTRUNE_OUTPUT is ignored early, then reported by the command.
    TempHome clean;
    EnvMap env = clean.env();
    env["KESTRUNE_OUTPUT"] = "yaml";
    auto r = run_kestrune({"configure", "list"}, env, {}, {}, true);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("error: invalid output 'yaml'"), std::string::npos) << r.err;
}

// The two steps are separate runs, so the value set must reach the config file. A non-default
// profile is written as a `[profile staging]` section.
TEST(Run, ConfigureSubcommandsRunThroughTheSequence) {
    TempHome home;
    auto set = run_kestrune({"--profile", "staging", "configure", "set", "team", "shop"}, home.env());
    EXPECT_EQ(set.exit_code, 0) << set.err;
    auto get = run_kestrune({"configure", "get", "team", "--profile", "staging", "--output", "text"}, home.env());
    EXPECT_EQ(get.exit_code, 0) << get.err;
    EXPECT_NE(get.out.find("shop"), std::string::npos) << get.out;
    EXPECT_NE(home.read(home.config_file()).find("[profile staging]"), std::string::npos);
}

TEST(Run, ATemporaryHomeGivesTheFileVariables) {
    TempHome home;
    EnvMap env = home.env();
    EXPECT_EQ(env.at("KESTRUNE_CONFIG_FILE"), home.config_file().string());
    EXPECT_EQ(env.at("KESTRUNE_SHARED_CREDENTIALS_FILE"), home.credentials_file().string());
    home.write_config("[default]\nurl = http://127.0.0.1:1\n");
    EXPECT_EQ(home.read(home.config_file()), "[default]\nurl = http://127.0.0.1:1\n");
}

// Prompt answers come from the script first, then from stdin lines, trimmed. An empty line takes
// the default, and a last line with no newline is still read. When nothing is left, the prompt is
// an error. Secrets come only from the script, so the second one fails. `set_stdin_reader` returns
// the reader it replaced, which is put back at the end.
TEST(Run, ScriptedTerminal) {
    auto previous = set_stdin_reader(StdinReader::from_text("  from stdin  \n\nlast"));
    testing::TerminalScript script;
    script.prompts = {"typed"};
    script.secrets = {"s3cret"};
    script.choices = {1};
    script.open_url_succeeds = false;
    testing::FakeTerminal terminal(script);
    EXPECT_EQ(terminal.prompt("Name", std::nullopt).value(), "typed");
    EXPECT_EQ(terminal.prompt("Next", std::nullopt).value(), "from stdin");
    EXPECT_EQ(terminal.prompt("Empty", std::string("dflt")).value(), "dflt");
    EXPECT_EQ(terminal.prompt("Last", std::nullopt).value(), "last");
    EXPECT_EQ(terminal.prompt("More", std::nullopt).error().message(), "no input for 'More'");
    EXPECT_EQ(terminal.prompt_secret("Password").value(), "s3cret");
    EXPECT_FALSE(terminal.prompt_secret("Again").has_value());
    EXPECT_EQ(terminal.choose("Pick", {"a", "b"}).value(), 1u);
    terminal.say("hello");
    EXPECT_FALSE(terminal.open_url("https://example.test/"));
    EXPECT_EQ(terminal.said, std::vector<std::string>{"hello"});
    EXPECT_EQ(terminal.opened_urls, std::vector<std::string>{"https://example.test/"});
    EXPECT_EQ(terminal.prompt_labels.front(), "Name");
    set_stdin_reader(previous);
}

// A terminal of a process whose memory has run out: every question, and
// the width asked before parsing when `width_too`, throws std::bad_alloc.
class ExhaustedTerminal : public Terminal {
public:
    explicit ExhaustedTerminal(bool width_too) : width_too_(width_too) {}
    Result<std::string> prompt(const std::string&, const std::optional<std::string>&) override { throw std::bad_alloc(); }
    Result<std::string> prompt_secret(const std::string&) override { throw std::bad_alloc(); }
    Result<std::size_t> choose(const std::string&, const std::vector<std::string>&) override { throw std::bad_alloc(); }
    void say(const std::string&) override {}
    bool open_url(const std::string&) override { return false; }
    // Width is asked before the command line is parsed, so `width_too` makes memory run out at
    // that earliest point.
    std::optional<std::size_t> columns(Stream) const override {
        if (width_too_) throw std::bad_alloc();
        return std::nullopt;
    }

private:
    bool width_too_;
};

// In the `transfer_short` cases, the hook makes the next transfer fail with curl's out-of-memory
// result, and its callback sets `exhausted` to `used_up`. Every case must end with exit 1, exactly
// the one text line on stderr, and nothing on stdout, even when JSON output was asked for.
TEST(Run, MemoryRunningOutEndsWithOneLineInEveryFormat) {
    struct Case {
        std::vector<std::string> args;
        bool width_too;
        bool transfer_short = false;  // curl's own result code says memory ran out
        bool used_up = false;         // and memory is then used up, but for the reserve
    };
    const std::string team = "3f2a6c1e-8d4b-4f7a-9c0e-5b1d2e3f4a5b";
    const Case cases[] = {
        {{"kestrune", "configure"}, false},                     // inside a command
        {{"kestrune", "--output", "json", "configure"}, false},  // the line is text in every format
        {{"kestrune", "--version"}, true},                      // before the command line is parsed
        {{"kestrune", "--output", "json", "health"}, false, true},  // a library's code, not an exception
        // Unwinding past the parsed context frees it, which allocates: the
        // reserve must be given back before the library's code is thrown.
        {{"kestrune", "evaluate", "--flag", "k", "--targeting-key", "u", "--team", team, "--env", team, "--context",
          R"({"plan": "pro", "seats": [1, 2]})"},
         false, true, true},
    };
    TempHome home;
    testing::FakeBackend backend;
    backend.on("GET", "/api/v1/health", testing::Reply::json(200, {{"status", "ok"}}));
    backend.on("POST", "/api/v1/evaluate", testing::Reply::json(200, {{"value", true}}));
    EnvMap env = home.env();
    env["KESTRUNE_URL"] = backend.url("/api/v1");
    env["KESTRUNE_TOKEN"] = "tok";
    for (const Case& c : cases) {
        ExhaustedTerminal terminal(c.width_too);
        std::ostringstream out, err;
        // Set up again before every case, with no cleanup function here; the death test below
        // passes `SignalGuard::undo_all` instead.
        memory::prepare_for_running_out(out_of_memory_line, nullptr);
        if (c.transfer_short) test_hooks::fail_next_transfer_for_memory([&] { exhausted = c.used_up; });
        int code = run(c.args, env, out, err, terminal, false);
        // Cleared straight after `run`, so that the assertions and the next case allocate normally
        // on this thread.
        exhausted = false;
        EXPECT_EQ(code, 1) << c.args.back();
        EXPECT_EQ(err.str(), "error: Cannot allocate memory (os error 12)\n") << c.args.back();
        EXPECT_EQ(out.str(), "") << c.args.back();
    }
}

// An allocation that fails in a destructor cannot be thrown: the process
// ends with the one line and exit 1, never an abort, having first removed a
// half-written file as a signal would.
TEST(RunDeathTest, MemoryRunningOutInADestructorEndsWithOneLine) {
    // `EXPECT_EXIT` runs the lambda in a child process. The regex escapes the parentheses, and `$`
    // makes the line the last output.
    TempHome home;
    const std::filesystem::path partial = home.dir() / "export.json.partial";
    home.write(partial, "half");
    auto free_a_document_with_memory_used_up = [&] {
        memory::prepare_for_running_out(out_of_memory_line, SignalGuard::undo_all);
        SignalGuard guard(SignalCleanup{partial.string()});
        Json document = {{"plan", "pro"}, {"seats", {1, 2}}};
        // Set last, so the exhaustion is met only while the lambda's locals are destroyed:
        // `document` first, then `guard`, in reverse order of declaration. The failing allocation
        // therefore happens inside a destructor.
        exhausted = true;
    };
    EXPECT_EXIT(free_a_document_with_memory_used_up(), ::testing::ExitedWithCode(1),
                "error: Cannot allocate memory \\(os error 12\\)\n$");
    // Checked in the parent: the child shares the file system, so its removal of the partial file
    // is visible here.
    EXPECT_FALSE(std::filesystem::exists(partial));
}

}  // namespace
}  // namespace kestrune
