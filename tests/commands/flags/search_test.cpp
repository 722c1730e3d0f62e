// `flags search`.
#include "commands/flags/fixture.hpp"

namespace kestrune::flags_test {
namespace {

// Search is a POST on the features collection itself, not on a single flag.
const std::string kSearch = kFeatures + "/nl-search";

class FlagsSearch : public FlagsFixture {
protected:
    FlagsSearch() {
        // Any successful search in these tests returns one item, which text output prints as its
        // key.
        backend.on("POST", kSearch, Reply::json(200, Json{{"items", Json::array({{{"key", "pay"}}})}}));
    }
};

TEST_F(FlagsSearch, SearchBodies) {
    struct Case {
        std::vector<std::string> args;
        std::string body;
    } cases[] = {
        {{"search", "stale flags nobody uses"}, R"({"query":"stale flags nobody uses"})"},
        {{"search", "q", "--limit", "0"}, R"({"limit":0,"query":"q"})"},
        {{"search", "q", "--limit", "1000"}, R"({"limit":1000,"query":"q"})"},
        {{"search", "q", "--limit=-1"}, R"({"limit":-1,"query":"q"})"},
        {{"search", "", "--limit", "9223372036854775807"}, R"({"limit":9223372036854775807,"query":""})"},
    };
    for (const Case& c : cases) {
        RunResult r = run(c.args);
        ASSERT_EQ(r.exit_code, 0) << c.body << r.err;
        EXPECT_EQ(last().method + " " + last().target, "POST " + kSearch);
        EXPECT_EQ(last().body, c.body);
        EXPECT_EQ(r.out, "pay\n");
    }
    EXPECT_EQ(backend.request_count(), std::size(cases));
}

TEST_F(FlagsSearch, SearchNeedsATeam) {
    RunResult none = run({"search", "q"}, env(""));
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(backend.request_count(), 0u);

    // With no team configured, a system_client token whose team_id claim names kTeam supplies the
    // team instead. The search then goes out with no other request.
    EnvMap bound = env("");
    bound["KESTRUNE_TOKEN"] = token_with_claims({{"sub", "c"}, {"token_type", "system_client"}, {"team_id", kTeam}});
    RunResult r = run({"search", "q"}, bound);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"POST " + kSearch}));
}

TEST_F(FlagsSearch, TheParserRejectsBeforeConnecting) {
    std::vector<std::vector<std::string>> cases{
        {"search", "q", "--limit", "-1"}, {"search", "q", "--limit", "ten"},
        {"search", "q", "--limit", "9223372036854775808"}, {"search"},
    };
    for (const auto& args : cases) {
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << args.back();
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(backend.connection_count(), 0u);
}

}  // namespace
}  // namespace kestrune::flags_test
