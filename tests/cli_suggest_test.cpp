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
        {{"--username", "ann", "login"}, "tip: '--username' belongs to 'kestrune login': put it after the command"},
        {{"flags", "list", "--page", "2"}, ""},
        {{"flags", "get", "--key", "x"}, "tip: <ID_OR_KEY> is given without an option name: 'kestrune flags get x'"},
        {{"flags", "get", "--key=x"}, "tip: <ID_OR_KEY> is given without an option name: 'kestrune flags get x'"},
        {{"--output", "JSON", "health"}, "tip: a similar value exists: 'json'"},
        {{"flgas"}, "tip: a similar subcommand exists: 'flags'"},
        {{"flags", "lsit"}, "tip: a similar subcommand exists: 'list'"},
        {{"flags", "list", "--limt", "5"}, "tip: a similar argument exists: '--limit'"},
        {{"flags", "--yes"}, "tip: '--yes' belongs to commands such as 'kestrune flags archive'"},
    };
    for (const Case& c : cases) {
        auto r = run_kestrune(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        if (c.tip.empty())
            EXPECT_EQ(r.err.find("tip:"), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(c.tip), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace kestrune::testing
