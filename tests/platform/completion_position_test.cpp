// Positional values are offered at their own place only: the second word of
// a command gets the second positional's values, not the first's again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/argparse.hpp"
#include "platform/completion.hpp"

namespace kestrune::argparse {
namespace {

// pick has two positionals with disjoint values, so offering the wrong one is detectable; many has
// a second positional that repeats, and the global option takes a value that must not count as a
// positional.
Command grammar() {
    Command root("tool");
    root.arg(option("name", "name", "NAME").make_global());
    Command pick("pick");
    pick.arg(positional("first", "FIRST").values(plain_values({"alpha", "beta"})));
    pick.arg(positional("second", "SECOND").values(plain_values({"gamma", "delta"})));
    root.subcommand(std::move(pick));
    Command many("many");
    many.arg(positional("head", "HEAD").values(plain_values({"one"})));
    many.arg(positional("rest", "REST").values(plain_values({"more"})).repeat());
    root.subcommand(std::move(many));
    return root;
}

// Runs command through the shell and keeps each output line up to its first tab, dropping anything
// printed beside a candidate.
std::vector<std::string> lines_of(const std::string& command) {
    std::vector<std::string> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string text;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out.push_back(line.substr(0, line.find('\t')));
    return out;
}

bool have(const char* program) {
    // command -v exits 0 only when the program is found; all output is discarded.
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Case {
    std::string line;  // the last word is being completed
    std::vector<std::string> want;
    std::vector<std::string> not_want;
};

// Each line ends in a space, so the word being completed is empty. After both pick positionals are
// filled nothing is offered, while the repeating one keeps offering "more".
const std::vector<Case> kCases = {
    {"tool pick ", {"alpha", "beta"}, {"gamma", "delta"}},
    {"tool pick alpha ", {"gamma", "delta"}, {"alpha", "beta"}},
    {"tool pick --name x ", {"alpha", "beta"}, {"gamma"}},  // an option's value is no positional
    {"tool pick alpha gamma ", {}, {"alpha", "beta", "gamma", "delta"}},
    {"tool many ", {"one"}, {"more"}},
    {"tool many one more ", {"more"}, {"one"}},
};

class CompletionPosition : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps concurrent runs from sharing the directory.
        dir_ = std::filesystem::temp_directory_path() / ("completion-position-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(Shell shell, const char* name) {
        std::filesystem::path path = dir_ / name;
        // completion_script is generated from the same grammar for each shell, with "tool" as the
        // program name.
        std::ofstream(path) << completion_script(shell, grammar(), "tool");
        return path.string();
    }

    // Only presence and absence are checked, so candidates beyond those listed are allowed.
    static void check(const Case& c, const std::vector<std::string>& got) {
        for (const std::string& w : c.want)
            EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << "'" << c.line << "' lacks " << w;
        for (const std::string& w : c.not_want)
            EXPECT_EQ(std::find(got.begin(), got.end(), w), got.end()) << "'" << c.line << "' offers " << w;
    }

    std::filesystem::path dir_;
};

TEST_F(CompletionPosition, Bash) {
    std::string path = write(Shell::Bash, "tool.bash");
    for (const Case& c : kCases) {
        // The words become a bash array literal, and the trailing "" adds the empty last word
        // being completed; COMP_CWORD points at it before _tool fills COMPREPLY. The script path
        // is passed as $0.
        std::string words = "(" + c.line + "\"\")";
        check(c, lines_of("bash -c 'source \"$0\"; COMP_WORDS=" + words +
                          "; COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _tool; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
                          path + "'"));
    }
}

TEST_F(CompletionPosition, Fish) {
    if (!have("fish")) GTEST_SKIP() << "fish not installed";
    std::string path = write(Shell::Fish, "tool.fish");
    for (const Case& c : kCases)
        check(c, lines_of("fish -c 'source $argv[1]; complete -C \"" + c.line + "\"' '" + path + "' 2>&1"));
}

TEST_F(CompletionPosition, Zsh) {
    // zsh places positionals itself; this only guards the generated script.
    if (!have("zsh")) GTEST_SKIP() << "zsh not installed";
    std::string path = write(Shell::Zsh, "_tool");
    // zsh -n only parses the script without running it, so this checks syntax, not the candidates
    // offered.
    EXPECT_EQ(std::system(("zsh -n '" + path + "'").c_str()), 0);
}

}  // namespace
}  // namespace kestrune::argparse
