#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "commands/code_refs/checkout.hpp"
#include "commands/code_refs/upload.hpp"
#include "platform/beneath.hpp"
#include "platform/json.hpp"
#include "support/gunzip.hpp"

namespace kestrune {
namespace {

using testing::Backend;
using testing::gunzip;
using testing::kCommit;
using testing::kTeamId;
using testing::RecordedRequest;
using testing::Reply;
using testing::run_kestrune;
using testing::RunResult;
using testing::TempDir;
using testing::TempHome;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// One checkout, one home and one backend per test.
struct Scan {
    TempDir dir;
    TempHome home;
    Backend backend;
    EnvMap env;

    Scan() {
        testing::write_checkout(dir);
        env = backend.env(home);
    }
    std::string co() const { return dir.path("co").string(); }
    RunResult run(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"code-refs", "scan", "--dir", co()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_kestrune(args, env);
    }
    // The one upload, decompressed and parsed.
    Json upload() const {
        auto uploads = backend.requests_to("POST", "/code-refs/uploads");
        EXPECT_EQ(uploads.size(), 1u);
        if (uploads.empty()) return nullptr;
        auto text = gunzip(uploads[0].body);
        EXPECT_TRUE(text);
        return text ? Json::parse(*text) : Json(nullptr);
    }
};

const std::string kDocumentWithoutContext =
    R"({"branch":"main","commitSha":"9fceb02d0ae598e95dc970b74767f19372d61af8","filesScanned":2,"keysSearched":2,)"
    R"("references":[)"
    R"({"isTest":false,"key":"new-checkout","kind":"sdk_call","line":3,"path":"src/app.js"},)"
    R"({"isTest":false,"key":"old-banner","kind":"literal","line":6,"path":"src/app.js"},)"
    R"({"isTest":true,"key":"old-banner","kind":"sdk_call","line":1,"path":"test/app.test.js"}],)"
    R"("repository":{"browseUrlTemplate":"https://github.com/acme/shop/blob/{commit}/{path}#L{line}",)"
    R"("defaultBranch":"main","name":"github.com/acme/shop"},"scannerVersion":"2.0.1","truncatedCount":0})";

TEST(ScanCommand, UploadsTheDocumentAsOneGzipMember) {
    Scan scan;
    RunResult r = scan.run({"--context-lines", "0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Json::parse(r.out), (Json{{"id", "u1"}, {"stored", 3}}));

    auto seen = scan.backend.server.requests();
    ASSERT_EQ(seen.size(), 3u);
    const std::string team = std::string("/api/v1/teams/") + kTeamId;
    EXPECT_EQ(seen[0].target, team + "/features?includeArchived=true&limit=200&offset=0");
    EXPECT_EQ(seen[1].target, team + "/code-refs/deleted-keys?days=90");
    EXPECT_EQ(seen[2].method, "POST");
    EXPECT_EQ(seen[2].target, team + "/code-refs/uploads");
    EXPECT_EQ(seen[2].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[2].header("Content-Encoding"), "gzip");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer tok");
    const std::string& body = seen[2].body;
    ASSERT_GE(body.size(), 18u);
    EXPECT_EQ(body.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
    EXPECT_EQ(gunzip(body), kDocumentWithoutContext);
    // The credentials of the origin URL never leave the machine.
    EXPECT_THAT(*gunzip(body), Not(HasSubstr("hunter2")));
}

TEST(ScanCommand, DryRunPrintsTheDocumentAndSendsNothing) {
    Scan scan;
    RunResult r = scan.run({"--context-lines", "0", "--dry-run", "--output", "text"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, json::Json::parse(kDocumentWithoutContext).dump(2) + "\n");
    EXPECT_EQ(r.err, "2 references to 1 deleted flags: old-banner\n");
    EXPECT_TRUE(scan.backend.requests_to("POST", "/code-refs/uploads").empty());
    EXPECT_EQ(scan.backend.server.request_count(), 2u);

    // The keys are still fetched, so a dry run needs a team.
    scan.env.erase("KESTRUNE_TEAM");
    r = scan.run({"--dry-run", "--output", "text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>\n");
    EXPECT_EQ(r.out, "");
}

TEST(ScanCommand, TeamByNameAfterTheSubcommand) {
    Scan scan;
    scan.env.erase("KESTRUNE_TEAM");
    scan.backend.server.on("GET", "/api/v1/teams",
                           Reply::json(200, Json::array({{{"id", kTeamId}, {"name", "Shop"}}, {{"id", "x"}, {"name", "o"}}})));
    RunResult r = scan.run({"--team", "shop"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(scan.backend.requests_to("POST", "/code-refs/uploads").size(), 1u);

    // An id from the server that cannot stay one path segment is refused
    // before any request that would carry it.
    scan.backend.server.on("GET", "/api/v1/teams", Reply::json(200, Json::array({{{"id", ".."}, {"name", "shop"}}})));
    std::size_t before = scan.backend.server.request_count();
    r = scan.run({"--team", "shop", "--output", "text"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, StartsWith("error: "));
    EXPECT_EQ(scan.backend.server.request_count(), before + 1);
}

TEST(ScanCommand, DeletedFlagsNoticeFromTheUploadAnswer) {
    struct Case {
        Json answer;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{{"deletedKeys", {"old", 7, "gone", "old", nullptr}}}, "3 references to 2 deleted flags: gone, old\n"},
        {{{"deletedKeys", Json::array()}}, ""},
        {{{"deletedKeys", "old"}}, ""},
        {Json::array({"old"}), ""},
    };
    for (const Case& c : cases) {
        Scan scan;
        scan.backend.server.on("POST", scan.backend.team_path + "/code-refs/uploads", Reply::json(200, c.answer));
        RunResult r = scan.run();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, c.err) << c.answer.dump();
        EXPECT_EQ(Json::parse(r.out), c.answer);
    }
}

TEST(ScanCommand, ScannerWarningsComeFirstInTheNotices) {
    Scan scan;
    scan.backend.server.on("GET", scan.backend.team_path + "/features",
                           Reply::json(200, {{"items", Json::array({{{"key", "new-checkout"}}, {{"key", "ab"}}})},
                                             {"meta", {{"total", 2}}}}));
    scan.backend.server.on("POST", scan.backend.team_path + "/code-refs/uploads",
                           Reply::json(200, {{"deletedKeys", {"old-banner"}}}));
    RunResult r = scan.run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.err, StartsWith("keys shorter than 5 characters match only SDK calls: ab"));
    EXPECT_THAT(r.err, ::testing::EndsWith("\n1 references to 1 deleted flags: old-banner\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("warning: ")));
}

TEST(ScanCommand, FlagKeysFromEveryPageAndDeletedKeysInByteOrder) {
    Scan scan;
    scan.dir.write("co/src/more.py", "if flags.is_enabled('page-two-key'):\n    pass\nx = 'zz-removed'\n");
    scan.backend.server.on("GET", scan.backend.team_path + "/features", [](const RecordedRequest& request) {
        if (request.query.find("offset=0") != std::string::npos)
            return Reply::json(200, {{"items", Json::array({{{"key", "new-checkout"}}, {{"key", "archived-one"}}})},
                                     {"meta", {{"total", 3}}}});
        return Reply::json(200, {{"items", Json::array({{{"key", "page-two-key"}}})}, {"meta", {{"total", 3}}}});
    });
    scan.backend.server.on(
        "GET", scan.backend.team_path + "/code-refs/deleted-keys",
        Reply::json(200, {{"keys", Json::array({"bare", {{"key", "zz-removed"}}, {{"key", 3}}, {{"key", "b-gone"}},
                                                {{"key", "zz-removed"}}})}}));
    RunResult r = scan.run({"--dry-run", "--context-lines", "0"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto pages = scan.backend.requests_to("GET", "/features");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].query, "includeArchived=true&limit=200&offset=2");
    Json document = Json::parse(r.out);
    // new-checkout, archived-one, page-two-key, then b-gone and zz-removed.
    EXPECT_EQ(document["keysSearched"], 5);
    std::vector<std::string> keys;
    for (const Json& reference : document["references"]) keys.push_back(reference["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"new-checkout", "page-two-key", "zz-removed"}));
    EXPECT_EQ(r.err, "1 references to 1 deleted flags: zz-removed\n");
}

TEST(ScanCommand, NoFlagsAndNoDeletedKeysStillUploads) {
    for (int status : {403, 404}) {
        Scan scan;
        scan.backend.server.on("GET", scan.backend.team_path + "/features",
                               Reply::json(200, {{"items", Json::array()}, {"meta", {{"total", 0}}}}));
        scan.backend.server.on("GET", scan.backend.team_path + "/code-refs/deleted-keys",
                               Reply::json(status, {{"code", "nope"}, {"message", "no"}}));
        RunResult r = scan.run();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        Json document = scan.upload();
        EXPECT_EQ(document["references"], Json::array());
        // With no key to search the scanner does not walk.
        EXPECT_EQ(document["keysSearched"], 0);
        EXPECT_EQ(document["filesScanned"], 0);
    }
}

TEST(ScanCommand, ContextLinesOptionThenConfigurationThenOne) {
    std::string lines;
    for (int i = 1; i <= 20; ++i) lines += i == 10 ? "use('new-checkout')\n" : "line " + std::to_string(i) + "\n";
    struct Case {
        std::string config;  // "" for no file
        std::vector<std::string> args;
        std::size_t context;
    };
    const std::vector<Case> cases = {
        {"", {}, 3},
        {"context_lines = 3\n", {}, 7},
        {"context_lines = 3\n", {"--context-lines", "0"}, 0},
        {"context_lines = 0\n", {"--context-lines", "2"}, 5},
    };
    for (const Case& c : cases) {
        Scan scan;
        scan.dir.remove("co/src");
        scan.dir.remove("co/test");
        scan.dir.write("co/mid.js", lines);
        if (!c.config.empty()) scan.dir.write("co/.kestrune/code-refs.toml", c.config);
        std::vector<std::string> args = c.args;
        args.push_back("--dry-run");
        RunResult r = scan.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Json reference = Json::parse(r.out)["references"].at(0);
        EXPECT_EQ(reference.contains("context") ? reference["context"].size() : 0u, c.context) << c.config;
        if (c.context > 0) {
            EXPECT_EQ(reference["context"][c.context / 2]["text"], "use('new-checkout')");
        }
    }
}

TEST(ScanCommand, ExcludesOfTheConfigurationThenTheOption) {
    Scan scan;
    scan.dir.write("co/.kestrune/code-refs.toml", "exclude = [\".kestrune/**\", \"test/**\"]\n");
    RunResult r = scan.run({"--dry-run"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["filesScanned"], 1);
    r = scan.run({"--dry-run", "--exclude", "src/**", "--exclude", "test/**"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["filesScanned"], 0);
    EXPECT_EQ(Json::parse(r.out)["references"], Json::array());
    // A --config elsewhere, relative to --dir.
    scan.dir.write("co/ci/scan.toml", "exclude = [\"src/**\", \"ci/**\", \".kestrune/**\"]\n");
    r = scan.run({"--dry-run", "--config", "ci/scan.toml"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["filesScanned"], 1);
    EXPECT_EQ(Json::parse(r.out)["references"].at(0)["path"], "test/app.test.js");
}

TEST(ScanCommand, CiVariablesNameTheRepositoryBranchAndCommit) {
    struct Case {
        EnvMap ci;
        std::vector<std::string> args;
        std::string name, branch, commit;
        Json template_;
        Json default_branch;
    };
    const std::string blob = "https://github.com/acme/shop/blob/{commit}/{path}#L{line}";
    const std::vector<Case> cases = {
        {{}, {}, "github.com/acme/shop", "main", kCommit, blob, "main"},
        {{{"GITHUB_REPOSITORY", " acme/shop\n"},
          {"GITHUB_SERVER_URL", "https://bot:s3cret@GHE.example.com:8443///"},
          {"GITHUB_REF_NAME", " feature/x "},
          {"GITHUB_SHA", "abc\x07"}},
         {},
         "ghe.example.com/acme/shop", "feature/x", "abc\x07", nullptr, "main"},
        {{{"CI_SERVER_HOST", "gitlab.com"},
          {"CI_PROJECT_PATH", "group/sub/shop"},
          {"CI_COMMIT_REF_NAME", "mr-1"},
          {"CI_COMMIT_SHA", "def"},
          {"CI_DEFAULT_BRANCH", "develop"}},
         {},
         "gitlab.com/group/sub/shop", "mr-1", "def", "https://gitlab.com/group/sub/shop/-/blob/{commit}/{path}#L{line}",
         "develop"},
        // A GitLab host alone is ignored; the origin remote names the repository.
        {{{"CI_SERVER_HOST", "gitlab.com"}, {"GITHUB_REF_NAME", ""}}, {}, "github.com/acme/shop", "main", kCommit, blob,
         "main"},
        // Options win over everything and are used as typed.
        {{{"GITHUB_REPOSITORY", "other/repo"}, {"GITHUB_SHA", "fff"}},
         {"--repo", "HTTPS://Git.Example.com/Team/App.git", "--branch", " b ", "--commit", "c1", "--default-branch",
          "trunk", "--browse-url", "https://x/{path}"},
         "git.example.com/Team/App", " b ", "c1", "https://x/{path}", "trunk"},
    };
    for (const Case& c : cases) {
        Scan scan;
        for (const auto& [name, value] : c.ci) scan.env[name] = value;
        std::vector<std::string> args = c.args;
        args.push_back("--dry-run");
        RunResult r = scan.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        Json document = Json::parse(r.out);
        EXPECT_EQ(document["repository"]["name"], c.name);
        EXPECT_EQ(document["branch"], c.branch);
        EXPECT_EQ(document["commitSha"], c.commit);
        EXPECT_EQ(document["repository"]["browseUrlTemplate"], c.template_);
        EXPECT_EQ(document["repository"].value("defaultBranch", Json(nullptr)), c.default_branch);
        EXPECT_THAT(r.out, Not(HasSubstr("s3cret")));
    }
}

TEST(ScanCommand, LinkedWorktreeUsesTheSharedMetadata) {
    Scan scan;
    scan.dir.write_all({
        {"co/.git/worktrees/feature/HEAD", "ref: refs/heads/feature/x\n"},
        {"co/.git/worktrees/feature/commondir", "../..\n"},
        {"co/.git/packed-refs", "# pack-refs with: peeled\n1111111111111111111111111111111111111111 refs/heads/feature/x\n"
                                "^2222222222222222222222222222222222222222\n"},
        {"wt/.git", "gitdir: ../co/.git/worktrees/feature\n"},
        {"wt/lib/a.js", "isEnabled('new-checkout')\n"},
    });
    RunResult r = run_kestrune({"code-refs", "scan", "--dry-run", "--dir", scan.dir.path("wt").string()}, scan.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json document = Json::parse(r.out);
    EXPECT_EQ(document["repository"]["name"], "github.com/acme/shop");
    EXPECT_EQ(document["branch"], "feature/x");
    EXPECT_EQ(document["commitSha"], "1111111111111111111111111111111111111111");
    EXPECT_EQ(document["repository"]["defaultBranch"], "main");
    EXPECT_EQ(document["filesScanned"], 1);
}

// A failure case: how to break the run, and what it must say. Local failures
// make no request at all; `requests` counts what the backend saw.
struct FailureCase {
    const char* name;
    std::function<void(Scan&, std::vector<std::string>&)> setup;
    int exit_code;
    ::testing::Matcher<std::string> err;
    ::testing::Matcher<std::size_t> requests;
};

void fail_route(Scan& scan, const std::string& method, const std::string& suffix, Reply reply) {
    scan.backend.server.on(method, scan.backend.team_path + suffix, std::move(reply));
}

TEST(ScanCommand, BadInput) {
    const std::string outside_commit = "feedfacefeedfacefeedfacefeedfacefeedface";
    const std::vector<FailureCase> cases = {
        {"dir missing",
         [](Scan& s, auto& args) { args = {"--dir", s.dir.path("nope").string()}; },
         2, StartsWith("error: --dir /"), 0},
        {"dir is a file",
         [](Scan& s, auto& args) { args = {"--dir", s.dir.path("co/src/app.js").string()}; },
         2, HasSubstr("co/src/app.js is not a directory\n"), 0},
        // A lookup that fails otherwise names its reason, as the scan does for its root.
        {"dir a loop of links",
         [](Scan& s, auto& args) {
             std::filesystem::create_symlink("loop", s.dir.path("loop"));
             args = {"--dir", s.dir.path("loop").string()};
         },
         2,
         ::testing::AllOf(StartsWith("error: cannot read /"),
                          HasSubstr("/loop: Too many levels of symbolic links (os error 40)\n")),
         0},
        {"configuration out of range",
         [](Scan& s, auto&) { s.dir.write("co/.kestrune/code-refs.toml", "context_lines = 6\n"); },
         2, HasSubstr("code-refs.toml: context_lines must be 0 to 5\n"), 0},
        {"configuration not TOML",
         [](Scan& s, auto&) { s.dir.write("co/.kestrune/code-refs.toml", "exclude = [\n"); },
         2, StartsWith("error: invalid "), 0},
        {"configuration a link to the environment",
         [](Scan& s, auto&) {
             std::filesystem::create_directories(s.dir.path("co/.kestrune"));
             std::filesystem::create_symlink("/proc/self/environ", s.dir.path("co/.kestrune/code-refs.toml"));
         },
         2,
         ::testing::AllOf(HasSubstr("/co/.kestrune/code-refs.toml: a symbolic link that leads outside the checkout\n"),
                          Not(HasSubstr("KESTRUNE_TOKEN"))),
         0},
        {"descriptors run out while scanning",
         [](Scan&, auto&) {
             beneath::test_hooks::set_open_fault([](std::string_view p) { return p == "src/app.js" ? EMFILE : 0; });
         },
         1, ::testing::EndsWith("/co/src/app.js: Too many open files (os error 24)\n"), 2},
        {"redaction pattern does not compile",
         [](Scan&, auto& args) { args = {"--redact", "a("}; },
         2, StartsWith("error: invalid --redact pattern 'a(': "), 0},
        {"redaction pattern of the configuration",
         [](Scan& s, auto&) { s.dir.write("co/.kestrune/code-refs.toml", "redact = [\"[z-a]\"]\n"); },
         2, StartsWith("error: invalid --redact pattern '[z-a]': "), 0},
        {"missing HEAD",
         [](Scan& s, auto&) { s.dir.remove("co/.git/HEAD"); },
         2, ::testing::Eq("error: cannot tell the branch: pass --branch\n"), 0},
        {"detached HEAD without a branch",
         [](Scan& s, auto&) { s.dir.write("co/.git/HEAD", std::string(kCommit) + "\n"); },
         2, ::testing::Eq("error: cannot tell the branch: pass --branch\n"), 0},
        {"ref climbing out of the git directory",
         [&](Scan& s, auto& args) {
             s.dir.write("outside", outside_commit + "\n");
             s.dir.write("co/.git/HEAD", "ref: refs/heads/../../../../outside\n");
             args = {"--branch", "main"};
         },
         2, ::testing::Eq("error: cannot tell the commit: pass --commit\n"), 0},
        {"absolute ref",
         [&](Scan& s, auto& args) {
             s.dir.write("outside", outside_commit + "\n");
             s.dir.write("co/.git/HEAD", "ref: " + s.dir.path("outside").string() + "\n");
             args = {"--branch", "main"};
         },
         2, ::testing::Eq("error: cannot tell the commit: pass --commit\n"), 0},
        {"garbage packed-refs",
         [](Scan& s, auto&) {
             s.dir.remove("co/.git/refs/heads/main");
             s.dir.write("co/.git/packed-refs", std::string("\xff\xfe\x00garbage\nrefs/heads/main\n^abc refs/heads/x\n", 40));
         },
         2, ::testing::Eq("error: cannot tell the commit: pass --commit\n"), 0},
        {"commondir loop",
         [](Scan& s, auto&) {
             s.dir.remove("co/.git");
             s.dir.write_all({{"co/.git", "gitdir: ../wt1\n"},
                              {"wt1/HEAD", "ref: refs/heads/main\n"},
                              {"wt1/commondir", "../wt2\n"},
                              {"wt2/commondir", "../wt1\n"}});
         },
         2, ::testing::Eq("error: cannot tell the repository: pass --repo (for example github.com/acme/shop)\n"), 0},
        {"hostile GITHUB_REPOSITORY does not fall through to origin",
         [](Scan& s, auto&) { s.env["GITHUB_REPOSITORY"] = "/"; },
         2, ::testing::Eq("error: cannot tell the repository: pass --repo (for example github.com/acme/shop)\n"), 0},
        {"repository URL with credentials and no path",
         [](Scan&, auto& args) { args = {"--repo", "https://bot:hunter2@git.example.com"}; },
         2, ::testing::AllOf(StartsWith("error: --repo '"), HasSubstr("is not a host and path"), Not(HasSubstr("hunter2"))),
         0},
        {"no credentials",
         [](Scan& s, auto&) { s.env.erase("KESTRUNE_TOKEN"); },
         3, StartsWith("error: no credentials for profile default"), 0},
        {"flag list unauthorized",
         [](Scan& s, auto&) { fail_route(s, "GET", "/features", Reply::json(401, {{"code", "unauthorized"}, {"message", "bad token"}})); },
         3, ::testing::Eq("error: bad token (code unauthorized, HTTP 401)\n"), 1},
        {"flag list server error",
         [](Scan& s, auto&) { fail_route(s, "GET", "/features", Reply::json(503, {{"code", "down"}, {"message", "later"}})); },
         7, ::testing::Eq("error: later (code down, HTTP 503)\n"), 1},
        {"flag list of the wrong shape",
         [](Scan& s, auto&) { fail_route(s, "GET", "/features", Reply::json(200, {{"data", Json::array()}})); },
         1, ::testing::Eq("error: unexpected list response: no items\n"), 1},
        {"flag list not JSON",
         [](Scan& s, auto&) { fail_route(s, "GET", "/features", Reply::text(200, "<html>")); },
         1, ::testing::Eq("error: unexpected list response: no items\n"), 1},
        {"deleted keys server error",
         [](Scan& s, auto&) {
             fail_route(s, "GET", "/code-refs/deleted-keys", Reply::json(500, {{"code", "boom"}, {"message", "oops"}}));
         },
         7, ::testing::Eq("error: oops (code boom, HTTP 500)\n"), 2},
        {"deleted keys unauthorized",
         [](Scan& s, auto&) {
             fail_route(s, "GET", "/code-refs/deleted-keys", Reply::json(401, {{"code", "unauthorized"}, {"message", "no"}}));
         },
         3, ::testing::Eq("error: no (code unauthorized, HTTP 401)\n"), 2},
        {"memory runs out while the upload is built",
         [](Scan&, auto&) { code_refs::test_hooks::set_upload_reference_hook([] { throw std::bad_alloc(); }); },
         1, ::testing::Eq("error: cannot build the upload: Cannot allocate memory (os error 12)\n"), 2},
        {"upload conflict",
         [](Scan& s, auto&) {
             fail_route(s, "POST", "/code-refs/uploads", Reply::json(409, {{"code", "stale"}, {"message", "newer scan"}}));
         },
         6, ::testing::Eq("error: newer scan (code stale, HTTP 409)\n"), 3},
        {"upload rejected without a body",
         [](Scan& s, auto&) { fail_route(s, "POST", "/code-refs/uploads", Reply::empty(413)); },
         1, ::testing::Eq("error: Payload Too Large (code unknown, HTTP 413)\n"), 3},
        {"upload connection closed",
         [](Scan& s, auto&) {
             Reply close = Reply::empty(200);
             close.close_without_answer = true;
             fail_route(s, "POST", "/code-refs/uploads", close);
         },
         // A write is never sent twice, even when its connection dies unanswered.
         7, StartsWith("error: "), 3},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scan scan;
        std::vector<std::string> args;
        c.setup(scan, args);
        std::vector<std::string> full = {"code-refs", "scan", "--output", "text"};
        bool has_dir = std::find(args.begin(), args.end(), "--dir") != args.end();
        if (!has_dir) full.insert(full.end(), {"--dir", scan.co()});
        full.insert(full.end(), args.begin(), args.end());
        RunResult r = run_kestrune(full, scan.env);
        beneath::test_hooks::set_open_fault({});
        code_refs::test_hooks::set_upload_reference_hook({});
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_THAT(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(scan.backend.server.request_count(), c.requests);
        EXPECT_THAT(r.err, Not(HasSubstr(outside_commit)));
    }
}

// A .git link and links below it are followed wherever they lead, as git
// follows them.
TEST(ScanCommand, ReadsLinkedGitMetadataAsGitDoes) {
    Scan scan;
    const std::string commit = "feedfacefeedfacefeedfacefeedfacefeedface";
    std::filesystem::rename(scan.dir.path("co/.git"), scan.dir.path("git"));
    std::filesystem::create_symlink("../git", scan.dir.path("co/.git"));
    scan.dir.write("elsewhere-ref", commit + "\n");
    scan.dir.remove("git/refs/heads/main");
    std::filesystem::create_symlink(scan.dir.path("elsewhere-ref"), scan.dir.path("git/refs/heads/main"));
    RunResult r = scan.run({"--dry-run"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json document = Json::parse(r.out);
    EXPECT_EQ(document["branch"], "main");
    EXPECT_EQ(document["commitSha"], commit);
    EXPECT_EQ(document["filesScanned"], 2);
}

// Runs the built binary with its output in files of `dir`; under a seccomp
// filter that answers openat2 with EPERM, as older container runtimes answer
// calls they do not know, when `refuse_openat2`. The exit code, or -1.
int run_binary(const TempDir& dir, const std::vector<std::string>& args, const EnvMap& env, bool refuse_openat2,
               std::string& out) {
    std::vector<std::string> strings = {KESTRUNE_BINARY};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings;
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& s : strings) argv.push_back(s.data());
    for (auto& s : env_strings) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string out_path = dir.path("binary.out").string();
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
        if (refuse_openat2 && (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                               ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0))
            ::_exit(126);
        ::execve(KESTRUNE_BINARY, argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    std::ifstream in(out_path);
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return WEXITSTATUS(status);
}

// Where a filter refuses openat2, the scan opens one folder at a time and is
// whole: no false "permission denied", no empty upload.
TEST(ScanCommand, WholeWhereAFilterRefusesOpenat2) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86_64";
#endif
    Scan scan;
    const std::vector<std::string> args = {"code-refs", "scan", "--dry-run", "--dir", scan.co()};
    std::string plain, filtered;
    ASSERT_EQ(run_binary(scan.dir, args, scan.env, false, plain), 0);
    ASSERT_EQ(run_binary(scan.dir, args, scan.env, true, filtered), 0);
    EXPECT_EQ(filtered, plain);
    EXPECT_EQ(Json::parse(filtered)["filesScanned"], 2);
}

TEST(ScanCommand, ErrorsInTheJsonFormat) {
    Scan scan;
    fail_route(scan, "POST", "/code-refs/uploads", Reply::json(422, {{"code", "invalid"}, {"message", "bad"}}));
    RunResult r = scan.run({"--json"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(Json::parse(r.err), (Json{{"code", "invalid"}, {"message", "bad"}}));
    r = run_kestrune({"code-refs", "scan", "--json", "--dir", scan.dir.path("nope").string()}, scan.env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(Json::parse(r.err)["error"], "usage");
}

}  // namespace
}  // namespace kestrune
