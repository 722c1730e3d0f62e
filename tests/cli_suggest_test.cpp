// Tips under usage errors: only names worth suggesting, and where a typed
// option really belongs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_driver.hpp"

namespace kestrune::testing {
namespace {

TEST(Suggestions, TipsThatHelp) {
    struct Case {
        std::vector<std::string> args;
        std::string tip;  // "" when no tip may be shown
    };
    const Case cases[] = {
        {{"flags", "list", "--page", "2"}, ""},
        {{"flags", "get", "--key", "x"}, "tip: <ID_OR_KEY> is given without an option name: 'kestrune flags get x'"},
        {{"flags", "get", "--key=x"}, "tip: <ID_OR_KEY> is given without an option name: 'kestrune flags get x'"},
        {{"flags", "get", "--key="}, "tip: <ID_OR_KEY> is given without an option name: 'kestrune flags get '''"},
        {{"teams", "use", "core", "--team", ""},
         "tip: <TEAM> is given without an option name: 'kestrune teams use '''"},
        {{"--output", "JSON", "health"}, "tip: a similar value exists: 'json'"},
        {{"flgas"}, "tip: a similar subcommand exists: 'flags'"},
        {{"flags", "lsit"}, "tip: a similar subcommand exists: 'list'"},
        {{"flags", "list", "--limt", "5"}, "tip: a similar argument exists: '--limit'"},
        // An option typed before the command that takes it: that command, with
        // the option moved after it and its value kept.
        {{"--all", "flags", "list"}, "tip: '--all' belongs after the command: 'kestrune flags list --all'"},
        {{"flags", "--all", "list", "--env", "prod"},
         "tip: '--all' belongs after the command: 'kestrune flags list --all'"},
        {{"--username", "ann", "login"}, "tip: '--username' belongs after the command: 'kestrune login --username ann'"},
        {{"--limit", "", "flags", "list"}, "tip: '--limit' belongs after the command: 'kestrune flags list --limit '''"},
        // The command typed does not take it, or none is: commands that do.
        {{"flags", "--yes"}, "tip: '--yes' belongs to commands such as 'kestrune flags archive': put it after the command"},
        {{"--yes", "flags", "list"},
         "tip: '--yes' belongs to commands such as 'kestrune flags archive': put it after the command"},
    };
    for (const Case& c : cases) {
        auto r = run_kestrune(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        if (c.tip.empty())
            EXPECT_EQ(r.err.find("tip:"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find("\n  " + c.tip + "\n"), std::string::npos) << r.err;  // the whole line
    }
}

}  // namespace
}  // namespace kestrune::testing
