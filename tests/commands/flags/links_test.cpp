// `flags links`, `link` and `unlink`.
#include "commands/flags/fixture.hpp"

namespace kestrune::flags_test {
namespace {

// Every link request for the id kFlag goes to this path. The DELETE in LinksAndUnlink adds the
// link id as one more segment.
const std::string kLinks = kFlagPath + "/external-links";

class FlagsLinks : public FlagsFixture {
protected:
    // Scripts the list and create replies that each test starts from. Routes added later in a test
    // sit beside these two.
    FlagsLinks() {
        backend.on("GET", kLinks, Reply::json(200, Json::array({{{"externalKey", "PROJ-1"}, {"id", "l-1"}}})));
        backend.on("POST", kLinks, Reply::json(201, Json{{"id", "l-2"}}));
    }
};

// Given the key "pay", link first resolves it with a by-key GET and only then POSTs. The body
// names "jira" as the system every time.
TEST_F(FlagsLinks, LinkBodiesNameJira) {
    key_is("pay", kFlag);
    RunResult r = run({"link", "pay", "PROJ-123"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kFeatures + "/by-key/pay", "POST " + kLinks}));
    EXPECT_EQ(last().body, R"({"externalKey":"PROJ-123","system":"jira"})");
    EXPECT_EQ(r.out, "id: l-2\n");

    // An id skips the lookup, so no team is needed here. An empty key and a malformed --issue-url
    // both go out as typed, the latter in the url field.
    ASSERT_EQ(run({"link", kFlag, "", "--issue-url", "not a url"}, env("")).exit_code, 0);
    EXPECT_EQ(last().target, kLinks);
    EXPECT_EQ(last().body, R"({"externalKey":"","system":"jira","url":"not a url"})");

    // --url stays the backend's address.
    RunResult global = run({"link", kFlag, "PROJ-1", "--url", backend.url("/api/v1")}, env(""));
    ASSERT_EQ(global.exit_code, 0) << global.err;
    // The body carries no url field, so the global --url only changed where the backend is
    // reached.
    EXPECT_EQ(last().body, R"({"externalKey":"PROJ-1","system":"jira"})");
}

TEST_F(FlagsLinks, LinksAndUnlink) {
    // The link id "a/b c" must reach the backend as a single segment, with its slash and space
    // percent-encoded.
    backend.on("DELETE", kLinks + "/a%2Fb%20c", Reply::empty(204));
    RunResult listed = run_json({"links", kFlag}, env(""));
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(Json::parse(listed.out), (Json::array({{{"externalKey", "PROJ-1"}, {"id", "l-1"}}})));

    RunResult removed = run_json({"unlink", kFlag, "a/b c"}, env(""));
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    // The 204 reply has no body, and in JSON mode it prints as an empty object.
    EXPECT_EQ(Json::parse(removed.out), Json::object());
    // targets() gathers the requests of both runs. Neither run has a by-key lookup, because kFlag
    // is an id.
    EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + kLinks, "DELETE " + kLinks + "/a%2Fb%20c"}));
    EXPECT_EQ(last().body, "");
    EXPECT_FALSE(last().has_header("Content-Type"));

    // No reply is scripted for l-9, so the fake backend answers not_found and the command exits
    // with 5.
    RunResult unknown = run({"unlink", kFlag, "l-9"});
    EXPECT_EQ(unknown.exit_code, 5);
}

TEST_F(FlagsLinks, AKeyNeedsATeam) {
    // With env(""), each subcommand given a key fails with exit 2 before any request is sent.
    std::vector<std::vector<std::string>> cases{{"links", "pay"}, {"link", "pay", "PROJ-1"}, {"unlink", "pay", "l-1"}};
    for (const auto& args : cases) {
        RunResult r = run(args, env(""));
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    }
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(FlagsLinks, TheParserRejectsBeforeConnecting) {
    std::vector<std::vector<std::string>> cases{{"link", kFlag}, {"unlink", kFlag}, {"links"}};
    for (const auto& args : cases) {
        RunResult r = run(args);
        EXPECT_EQ(r.exit_code, 2) << args.back();
        EXPECT_FALSE(r.err.empty());
    }
    // This checks connection_count rather than request_count, because a parser error must not even
    // open a connection.
    EXPECT_EQ(backend.connection_count(), 0u);
}

}  // namespace
}  // namespace kestrune::flags_test
