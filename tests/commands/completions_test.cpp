/*
 * Tests the completions command, which prints a completion script for bash, elvish, fish,
 * powershell or zsh. Most tests run the binary through run_kestrune in a fresh TempHome. They
 * compare its output with three references: the grammar walked from completion_view of
 * Cli::command(), the direct output of generate_completions, or scripts built by
 * argparse::completion_script from a small grammar full of hidden items. The ScriptFile fixture
 * writes scripts into its temporary home and then loads them into real shells to check that they
 * parse and what candidates they offer. The fish, elvish and zsh checks skip when that shell is
 * not installed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands/completions.hpp"
#include "platform/completion.hpp"
#include "support/run_driver.hpp"

namespace kestrune {
namespace {

using argparse::Arg;
using argparse::Command;
using argparse::PossibleValue;
using testing::run_kestrune;
using testing::TempHome;

// Same order as the list of accepted names that the usage error in ShellNamesAreExact must
// contain.
const std::vector<std::string> kShells = {"bash", "elvish", "fish", "powershell", "zsh"};

// Runs in its own TempHome so no config or profile can change the script. EXPECT rather than
// ASSERT lets the caller's checks still run on whatever stdout came back.
std::string script_for(const std::string& shell) {
    TempHome home;
    auto r = run_kestrune({"completions", shell}, home.env());
    EXPECT_EQ(r.exit_code, 0) << shell << ": " << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
}

// How each script spells a command path and an option.
std::string command_mention(const std::string& shell, const std::vector<std::string>& path) {
    // Joins the path with a separator, e.g. {"kestrune","flags","list"} with "__" gives
    // "kestrune__flags__list".
    auto join = [&](const char* sep) {
        std::string text;
        for (std::size_t i = 0; i < path.size(); ++i) text += (i ? sep : "") + path[i];
        return text;
    };
    // bash and fish name a command as 'kestrune__flags__list'. zsh has the root function
    // _kestrune() and names deeper commands only by their last word, as "(list)". elvish and
    // powershell use 'kestrune;flags;list'.
    if (shell == "bash" || shell == "fish") return "'" + join("__") + "'";
    if (shell == "zsh") return path.size() == 1 ? "_kestrune()" : "(" + path.back() + ")";
    return "'" + join(";") + "'";
}

// fish declares a long option as -l 'name'; the other shells write it as --name.
std::string option_mention(const std::string& shell, const std::string& long_name) {
    if (shell == "fish") return "-l '" + long_name + "'";
    return "--" + long_name;
}

// Filled by walk in pre-order: every command path from the root, every non-empty long option name,
// and every possible value name, with duplicates kept.
struct Walked {
    std::vector<std::vector<std::string>> paths;
    std::vector<std::string> options;
    std::vector<std::string> values;
};

// path is taken by value so each subcommand extends its own copy. A command's own path is recorded
// before those of its subcommands. Positionals have no long name and add only their values.
void walk(const Command& cmd, std::vector<std::string> path, Walked& out) {
    out.paths.push_back(path);
    for (const Arg& arg : cmd.args) {
        if (!arg.long_name.empty()) out.options.push_back(arg.long_name);
        for (const PossibleValue& v : arg.possible_values) out.values.push_back(v.name);
    }
    for (const Command& sub : cmd.subcommands) {
        auto below = path;
        below.push_back(sub.name);
        walk(sub, below, out);
    }
}

TEST(Completions, EveryShellCompletesTheWholeGrammar) {
    Walked all;
    // Expectations come from completion_view of the CLI, so this test follows whatever that view
    // exposes rather than the raw command tree.
    walk(argparse::completion_view(Cli::command()), {"kestrune"}, all);
    // Guards against a truncated walk making every loop below pass with nothing to check.
    ASSERT_GT(all.paths.size(), 100u);
    for (const std::string& shell : kShells) {
        std::string script = script_for(shell);
        for (const auto& path : all.paths) {
            std::string mention = command_mention(shell, path);
            EXPECT_NE(script.find(mention), std::string::npos) << shell << " lacks " << mention;
        }
        for (const std::string& option : all.options)
            EXPECT_NE(script.find(option_mention(shell, option)), std::string::npos) << shell << " lacks " << option;
        // Values are matched as plain substrings, with no shell-specific spelling.
        for (const std::string& value : all.values)
            EXPECT_NE(script.find(value), std::string::npos) << shell << " lacks " << value;
        // Spot checks by literal name that do not depend on the walk.
        for (const std::string word : {"code-refs", "jwt-secrets", "completions", "profile", "json"})
            EXPECT_NE(script.find(word), std::string::npos) << shell << " lacks " << word;
        EXPECT_NE(script.find("kestrune"), std::string::npos);
        // Hidden aliases of the real grammar are accepted but never offered.
        for (const std::string alias : {"team-id", "base-url", "environment-id", "feature-key"})
            EXPECT_EQ(script.find(alias), std::string::npos) << shell << " offers " << alias;
    }
}

// Output flags must not change the bytes: --json, --output json and --output table all have to
// print exactly what the plain run printed.
TEST(Completions, SameScriptInEveryOutputFormat) {
    for (const std::string& shell : kShells) {
        std::string plain = script_for(shell);
        // One home is shared by the three runs, so nothing written by one run may alter the next.
        TempHome home;
        for (std::vector<std::string> extra : {std::vector<std::string>{"--json"}, {"--output", "json"},
                                               {"--output", "table"}}) {
            std::vector<std::string> args{"completions", shell};
            args.insert(args.end(), extra.begin(), extra.end());
            auto r = run_kestrune(args, home.env());
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, plain) << shell << " " << extra[0];
        }
        // The script is not wrapped as a JSON string even under --json.
        EXPECT_FALSE(plain.starts_with("\""));
    }
}

TEST(Completions, PrintedAsGenerated) {
    // Casts each integer 0 to 4 to CompletionShell and compares the printed script with
    // generate_completions run in-process.
    for (int i = 0; i < 5; ++i) {
        auto shell = static_cast<CompletionShell>(i);
        std::ostringstream direct;
        generate_completions(shell, Cli::command(), direct);
        std::string text = direct.str();
        // Printed text is the generated script with trailing spaces and newlines removed, plus
        // exactly one newline.
        text.erase(text.find_last_not_of(" \n") + 1);  // Text outcomes lose trailing white space
        EXPECT_EQ(script_for(std::string(completion_shell_name(shell))), text + "\n");
        // run_completions carries the untrimmed script as a JSON string.
        EXPECT_EQ(run_completions(shell).output, Json(direct.str()));
    }
}

// Case matters ("Bash"), unknown names fail ("ksh"), and a missing shell fails too. Each exits 2
// with empty stdout. Only the two-word cases must list the accepted names on stderr.
TEST(Completions, ShellNamesAreExact) {
    TempHome home;
    EnvMap env = home.env();
    env["KESTRUNE_OUTPUT"] = "text";
    for (std::vector<std::string> args : {std::vector<std::string>{"completions", "Bash"}, {"completions", "ksh"},
                                          {"completions"}}) {
        auto r = run_kestrune(args, env);
        EXPECT_EQ(r.exit_code, 2) << args.size();
        EXPECT_EQ(r.out, "");
        if (args.size() == 2) {
            EXPECT_NE(r.err.find("bash, elvish, fish, powershell, zsh"), std::string::npos) << r.err;
        }
    }
}

// An unreachable loopback URL on port 1 and an unknown profile must not matter. The run still
// exits 0, and no config file is written.
TEST(Completions, NeedsNoProfileCredentialsOrNetwork) {
    TempHome home;
    EnvMap env = home.env();
    env["KESTRUNE_URL"] = "http://127.0.0.1:1/api/v1";
    env["KESTRUNE_PROFILE"] = "nosuchprofile";
    auto r = run_kestrune({"completions", "bash"}, env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(home.config_file()));
}

// A small grammar with everything that must stay out of the scripts.
Command hidden_grammar() {
    // Every hidden item has a name that appears nowhere else, so a plain substring search can show
    // it leaked. A third field of true in a value marks it as one that must stay out.
    Command root("prog", "A program");
    root.arg(argparse::option("mode", "mode", "MODE", "The mode")
                 .values({{"fast", "", false}, {"secretmode", "", true}})
                 .alias("oldmodealias")
                 .make_global());
    root.arg(argparse::flag("verbose", "verbose", "Talk more"));
    root.arg(argparse::flag("debugonly", "debugonly", "Internal").hide());
    Command visible("visiblecmd", "Shown");
    visible.arg(argparse::option("sso", "sso", "SLUG", "Optional value").optional_value());
    visible.arg(argparse::option("out", "out", "OUT", "A file").path());
    visible.arg(argparse::positional("kind", "KIND").values({{"alpha", "", false}, {"betahidden", "", true}}));
    root.subcommand(std::move(visible));
    Command hidden("hiddencmd", "Not shown");
    hidden.hidden = true;
    root.subcommand(std::move(hidden));
    return root;
}

// Builds scripts in-process for all five argparse shells; no binary or installed shell is needed.
TEST(Completions, HiddenThingsStayOut) {
    const std::vector<argparse::Shell> shells = {argparse::Shell::Bash, argparse::Shell::Elvish, argparse::Shell::Fish,
                                                 argparse::Shell::PowerShell, argparse::Shell::Zsh};
    for (argparse::Shell shell : shells) {
        std::string script = argparse::completion_script(shell, hidden_grammar(), "prog");
        // "help" has to appear even though this grammar never declares it.
        for (const std::string shown : {"mode", "fast", "verbose", "visiblecmd", "sso", "alpha", "help"})
            EXPECT_NE(script.find(shown), std::string::npos) << static_cast<int>(shell) << " lacks " << shown;
        for (const std::string hidden : {"secretmode", "oldmodealias", "debugonly", "hiddencmd", "betahidden"})
            EXPECT_EQ(script.find(hidden), std::string::npos) << static_cast<int>(shell) << " has " << hidden;
    }
}

// --- The scripts in the shells themselves, where installed ---

bool have(const std::string& program) {
    // command -v exits 0 only when the program is found on PATH.
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// status is the raw wait status from pclose, so zero means the command exited normally with code
// 0.
struct Captured {
    int status = 0;
    std::string out;
};

// Reads the command's whole stdout in 4 KiB chunks. Callers append 2>&1 when stderr should be
// captured as well. If popen fails, the result is status -1 with no output.
Captured capture(const std::string& command) {
    Captured c;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {-1, {}};
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) c.out.append(buf, n);
    c.status = ::pclose(pipe);
    return c;
}

// Each test gets its own TempHome; scripts written there disappear with the fixture.
class ScriptFile : public ::testing::Test {
protected:
    // The temporary ofstream is flushed and closed at the end of its statement, before the path is
    // returned to a shell.
    std::filesystem::path write(const std::string& shell) {
        std::filesystem::path path = home.dir() / ("kestrune." + shell);
        std::ofstream(path) << script_for(shell);
        return path;
    }
    TempHome home;
};

TEST_F(ScriptFile, ParsesInEachInstalledShell) {
    struct Case {
        std::string shell;
        std::string program;
        // Only the first {} is replaced, with the single-quoted script path.
        std::string check;  // {} is the script path
    };
    // Each check only loads the script without running completion. For PowerShell, the script text
    // is compiled into a ScriptBlock and discarded.
    std::vector<Case> cases = {
        {"bash", "bash", "bash -n {}"},
        {"zsh", "zsh", "zsh -n {}"},
        {"fish", "fish", "fish --no-execute {}"},
        {"powershell", "pwsh", "pwsh -NoProfile -Command \"$null = [ScriptBlock]::Create((Get-Content -Raw {}))\""},
    };
    for (const Case& c : cases) {
        // Shells that are not installed are passed over without a skip message.
        if (!have(c.program)) continue;
        std::string path = write(c.shell).string();
        std::string command = c.check;
        command.replace(command.find("{}"), 2, "'" + path + "'");
        auto result = capture(command + " 2>&1");
        EXPECT_EQ(result.status, 0) << c.shell << ": " << result.out;
    }
}

TEST_F(ScriptFile, BashCompletesWordsOptionsAndValues) {
    std::string path = write("bash").string();
    struct Case {
        std::string line;  // words; the last one is being completed
        std::vector<std::string> want;
        std::vector<std::string> not_want;
    };
    std::vector<Case> cases = {
        {"kestrune fl", {"flags"}, {"health"}},
        {"kestrune ", {"health", "code-refs", "jwt-secrets", "help"}, {"--json"}},
        {"kestrune --", {"--profile", "--json", "--help", "--version"}, {"--team-id", "--base-url"}},
        {"kestrune --output ", {"json", "table", "text"}, {"health"}},
        {"kestrune --team flags ", {"health", "flags"}, {}},  // "flags" is the team's value here
        {"kestrune completions ", {"bash", "elvish", "fish", "powershell", "zsh"}, {}},
        {"kestrune flags ", {"list"}, {"health"}},
        {"kestrune flags list --", {"--limit", "--offset", "--all", "--team", "--json"}, {"--version"}},
        {"kestrune --json teams ", {"list", "use"}, {}},
        {"kestrune help ", {"flags", "teams"}, {"--json"}},
        {"kestrune metrics ", {"summary"}, {}},
    };
    for (const Case& c : cases) {
        // A trailing space means an empty word is being completed, so "" becomes the last array
        // element. "kestrune flags " gives (kestrune flags "") and COMP_CWORD 2.
        std::string words = "(" + c.line + (c.line.ends_with(' ') ? "\"\"" : "") + ")";
        // The script path reaches bash -c as $0 and is sourced. COMP_WORDS and COMP_CWORD are set
        // by hand, _kestrune is called, and COMPREPLY is printed one word per line.
        std::string command = "bash -c 'source \"$0\"; COMP_WORDS=" + words +
                              "; COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _kestrune; printf \"%s\\n\" "
                              "\"${COMPREPLY[@]}\"' '" + path + "'";
        auto result = capture(command);
        // ASSERT ends the whole test at the first case whose bash run fails.
        ASSERT_EQ(result.status, 0) << c.line;
        std::vector<std::string> got;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) got.push_back(line);
        for (const std::string& w : c.want)
            EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << c.line << " lacks " << w << "\n" << result.out;
        for (const std::string& w : c.not_want)
            EXPECT_EQ(std::find(got.begin(), got.end(), w), got.end()) << c.line << " offers " << w;
    }
}

TEST_F(ScriptFile, FishCompletesWordsAndValues) {
    if (!have("fish")) GTEST_SKIP() << "fish not installed";
    std::string path = write("fish").string();
    struct Case {
        std::string line;
        std::vector<std::string> want;
    };
    std::vector<Case> cases = {
        {"kestrune fl", {"flags"}},
        {"kestrune --team flags ", {"health"}},
        {"kestrune --output ", {"json", "table", "text"}},
        {"kestrune completions ", {"bash", "zsh"}},
        {"kestrune flags list --l", {"--limit"}},
    };
    for (const Case& c : cases) {
        // The script path reaches fish as $argv[1]. complete -C prints the candidates for the
        // given command line.
        auto result = capture("fish -c 'source $argv[1]; complete -C \"" + c.line + "\"' '" + path + "' 2>&1");
        EXPECT_EQ(result.status, 0) << result.out;
        std::vector<std::string> got;
        std::istringstream lines(result.out);
        // fish prints "candidate<TAB>description"; only the text before the tab is compared.
        for (std::string line; std::getline(lines, line);) got.push_back(line.substr(0, line.find('\t')));
        for (const std::string& w : c.want)
            EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << c.line << " lacks " << w << "\n" << result.out;
    }
}

// Elvish has no line editor outside an interactive shell: the completer is
// bound to a variable instead and its candidates are put as plain values.
TEST_F(ScriptFile, ElvishCompletesWordsAndValues) {
    if (!have("elvish")) GTEST_SKIP() << "elvish not installed";
    std::string script = script_for("elvish");
    // Replaces the first occurrence only, and fails if the expected text is absent.
    auto swap = [&](const std::string& from, const std::string& to) {
        auto at = script.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        script.replace(at, from.size(), to);
    };
    // Turns the completer registration into a plain variable so the test can call it directly.
    swap("set edit:completion:arg-completer['kestrune'] = ", "var completer = ");
    // Candidates become plain values on the output; the &display argument is swallowed by nop.
    swap("edit:complex-candidate $text &display=", "put $text; nop &display=");
    struct Case {
        std::string words;
        std::vector<std::string> want;
        std::vector<std::string> not_want;
    };
    std::vector<Case> cases = {
        {"''", {"health", "code-refs", "--json", "--profile"}, {"--team-id"}},
        {"'--output' ''", {"json", "table", "text"}, {"health"}},
        {"'--team' 'flags' ''", {"health", "flags"}, {"list"}},
        {"'flags' 'list' ''", {"--limit", "--all", "--team"}, {"health"}},
        {"'completions' ''", {"bash", "powershell"}, {}},
    };
    for (const Case& c : cases) {
        std::filesystem::path path = home.dir() / "run.elv";
        // The script and one call are written together to run.elv, reused and overwritten for each
        // case. Each candidate is echoed on its own line.
        std::ofstream(path) << script << "$completer kestrune " << c.words << " | each {|x| echo $x }\n";
        auto result = capture("elvish '" + path.string() + "' 2>&1");
        // Elvish errors can be long, so the failure message keeps only the first 2000 characters.
        ASSERT_EQ(result.status, 0) << result.out.substr(0, 2000);
        std::vector<std::string> got;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) got.push_back(line);
        for (const std::string& w : c.want)
            EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << c.words << " lacks " << w;
        for (const std::string& w : c.not_want)
            EXPECT_EQ(std::find(got.begin(), got.end(), w), got.end()) << c.words << " offers " << w;
    }
}

// zsh completes only in an interactive shell: a second zsh drives one
// through a pseudo-terminal, types the line and a TAB, and prints every
// candidate that the completion functions add.
constexpr const char* kZshDriver = R"zsh(zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='' ; autoload -U compinit; compinit -u -D"
zpty -w z "source ${(q)1}"
zpty -w z "compadd() { builtin compadd -O __hits \"\$@\"; print -l -- '' HIT:\${^__hits} >/dev/tty; builtin compadd \"\$@\" }"
zpty -w z "__end() { print ENDOFHITS >/dev/tty; exit }; comppostfuncs=(__end)"
zpty -wn z "$2"$'\t'
while zpty -r z line; do
  [[ $line == *ENDOFHITS* && $line != *print* ]] && break
  [[ $line == HIT:* ]] && print -r -- ${${line#HIT:}%$'\r'}
done
)zsh";

// The driver gets the script path as $1 and the typed line as $2.
TEST_F(ScriptFile, ZshCompletesWordsAndValues) {
    if (!have("zsh")) GTEST_SKIP() << "zsh not installed";
    std::string script = write("zsh").string();
    std::filesystem::path driver = home.dir() / "driver.zsh";
    std::ofstream(driver) << kZshDriver;
    struct Case {
        std::string line;
        std::vector<std::string> want;
        std::vector<std::string> not_want;
    };
    std::vector<Case> cases = {
        {"kestrune ", {"health", "code-refs", "jwt-secrets"}, {}},
        {"kestrune --output ", {"json", "table", "text"}, {"health"}},
        {"kestrune --team flags ", {"health", "flags"}, {"list"}},
        {"kestrune flags list --l", {"--limit"}, {"--team-id"}},
        {"kestrune completions ", {"bash", "elvish", "fish", "powershell", "zsh"}, {}},
        {"kestrune help fl", {"flags"}, {}},
    };
    for (const Case& c : cases) {
        // timeout bounds a pseudo-terminal session that never prints ENDOFHITS; the missing
        // candidates then fail below. The exit status is not checked.
        auto result = capture("timeout 20 zsh -f '" + driver.string() + "' '" + script + "' '" + c.line + "' 2>&1");
        std::vector<std::string> got;
        std::istringstream lines(result.out);
        // Pseudo-terminal lines end in a carriage return, which is cut before comparing.
        for (std::string line; std::getline(lines, line);) got.push_back(line.substr(0, line.find('\r')));
        for (const std::string& w : c.want)
            EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << c.line << " lacks " << w << "\n" << result.out;
        for (const std::string& w : c.not_want)
            EXPECT_EQ(std::find(got.begin(), got.end(), w), got.end()) << c.line << " offers " << w;
    }
}

}  // namespace
}  // namespace kestrune
