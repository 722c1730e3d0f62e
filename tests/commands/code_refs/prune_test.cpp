#include <gtest/gtest.h>

#include <algorithm>

#include "commands/code_refs/checkout.hpp"

namespace kestrune {
namespace {

using testing::Backend;
using testing::Json;
using testing::Reply;
using testing::run_kestrune;
using testing::RunResult;
using testing::TempDir;
using testing::TempHome;

const std::string kRepoId = "7d0c1f2e-aaaa-4bbb-8ccc-123456789abc";

Json repositories() {
    return Json{{"items", Json::array({
                              "bare",
                              {{"name", "GITHUB.com/acme/shop"}, {"id", "other"}},
                              {{"name", "github.com/acme/shop"},
                               {"id", kRepoId},
                               {"defaultBranch", "main"},
                               {"lastUploadAt", "2026-01-02T03:04:05Z"},
                               {"covered", true}},
                              {{"name", "git.example.com/acme/tools"}, {"id", "r2"}},
                              {{"name", "git.example.com/acme/empty"}},
                          })},
                {"meta", {{"total", 5}}}};
}

// A checkout whose origin is github.com/acme/shop, a home and the backend.
struct Prune {
    TempDir dir;
    TempHome home;
    Backend backend;
    EnvMap env;
    std::string repos_path = backend.team_path + "/code-refs/repositories";

    Prune() {
        testing::write_checkout(dir);
        env = backend.env(home);
        backend.server.on("GET", repos_path, Reply::json(200, repositories()));
        backend.server.on("DELETE", repos_path + "/" + kRepoId + "/branches/feature%2Fx", Reply::empty(204));
    }
    // Text output unless the test asks for --json.
    RunResult run(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"code-refs", "prune", "--dir", dir.path("co").string()};
        if (std::find(extra.begin(), extra.end(), "--json") == extra.end()) extra.insert(extra.end(), {"--output", "text"});
        args.insert(args.end(), extra.begin(), extra.end());
        return run_kestrune(args, env);
    }
    std::vector<testing::RecordedRequest> deletes() const {
        std::vector<testing::RecordedRequest> out;
        for (auto& r : backend.server.requests())
            if (r.method == "DELETE") out.push_back(r);
        return out;
    }
};

TEST(CodeRefsRepos, OneRequestAndFiveColumns) {
    Prune p;
    RunResult r = run_kestrune({"code-refs", "repos", "--output", "table"}, p.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto seen = p.backend.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, p.repos_path);
    // The header is the table's second line, under its top border.
    std::string header = r.out.substr(r.out.find('\n') + 1);
    header = header.substr(0, header.find('\n'));
    for (std::string column : {"REPOSITORY", "DEFAULT BRANCH", "LAST UPLOAD", "COVERED", "ID"})
        EXPECT_NE(header.find(column), std::string::npos) << column;
    EXPECT_LT(header.find("REPOSITORY"), header.find("DEFAULT BRANCH"));
    EXPECT_LT(header.find("DEFAULT BRANCH"), header.find("LAST UPLOAD"));
    EXPECT_LT(header.find("LAST UPLOAD"), header.find("COVERED"));
    EXPECT_LT(header.find("COVERED"), header.find("ID"));
    EXPECT_NE(r.out.find("2026-01-02T03:04:05Z"), std::string::npos);

    r = run_kestrune({"code-refs", "repos", "--json"}, p.env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out), repositories());
}

TEST(CodeRefsPrune, DeletesTheBranchScan) {
    Prune p;
    RunResult r = p.run({"--branch", "feature/x", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "{\n  \"branch\": \"feature/x\",\n  \"pruned\": true,\n  \"repository\": \"github.com/acme/shop\"\n}\n");
    auto seen = p.backend.server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, p.repos_path);
    EXPECT_EQ(seen[1].method, "DELETE");
    EXPECT_EQ(seen[1].target, p.repos_path + "/" + kRepoId + "/branches/feature%2Fx");
    EXPECT_EQ(seen[1].body, "");
}

TEST(CodeRefsPrune, NothingToPrune) {
    struct Case {
        std::vector<std::string> args;
        std::string notice;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {{"--repo", "git.example.com/acme/missing", "--branch", "b"},
         "nothing to prune: repository 'git.example.com/acme/missing' has no scans", 1},
        // The branch has no scan: the DELETE answers 404.
        {{"--branch", "gone"}, "nothing to prune: branch 'gone' of github.com/acme/shop has no scan", 2},
    };
    for (const auto& c : cases) {
        Prune p;
        auto args = c.args;
        RunResult r = p.run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, c.notice + "\n");
        EXPECT_NE(r.out.find("false"), std::string::npos) << r.out;
        EXPECT_EQ(p.backend.server.requests().size(), c.requests);
        args.push_back("--json");
        r = p.run(args);
        EXPECT_EQ(Json::parse(r.out), (Json{{"pruned", false}}));
    }
    // A list that is a bare array, or has no items, knows no repository.
    for (Json answer : {Json::array({{{"name", "github.com/acme/shop"}, {"id", "x"}}}), Json::object()}) {
        Prune p;
        p.backend.server.on("GET", p.repos_path, Reply::json(200, answer));
        RunResult r = p.run({"--branch", "b", "--json"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "nothing to prune: repository 'github.com/acme/shop' has no scans\n");
        EXPECT_TRUE(p.deletes().empty());
    }
}

TEST(CodeRefsPrune, RefusesTheDefaultBranch) {
    Prune p;
    RunResult r = p.run({"--branch", "main"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: refusing to prune the default branch 'main' of github.com/acme/shop\n");
    EXPECT_TRUE(p.deletes().empty());
    // Without a default branch on record, any branch goes.
    p.backend.server.on("DELETE", p.repos_path + "/r2/branches/main", Reply::json(200, {{"ok", true}}));
    r = p.run({"--repo", "git.example.com/acme/tools", "--branch", "main", "--json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out)["pruned"], true);
    EXPECT_EQ(p.deletes().size(), 1u);
}

TEST(CodeRefsPrune, Failures) {
    {
        Prune p;
        p.backend.server.on("DELETE", p.repos_path + "/" + kRepoId + "/branches/feature%2Fx",
                            Reply::json(403, {{"code", "forbidden"}, {"message", "no"}}));
        RunResult r = p.run({"--branch", "feature/x"});
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_EQ(r.err, "error: no (code forbidden, HTTP 403)\n");
    }
    {
        Prune p;
        p.backend.server.on("GET", p.repos_path, Reply::json(500, {{"code", "boom"}, {"message", "down"}}));
        RunResult r = p.run({"--branch", "feature/x"});
        EXPECT_EQ(r.exit_code, 7);
        EXPECT_TRUE(p.deletes().empty());
    }
    {
        // A repository on record without an id cannot be addressed.
        Prune p;
        RunResult r = p.run({"--repo", "git.example.com/acme/empty", "--branch", "b"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.err.starts_with("error: invalid repository id ''")) << r.err;
        EXPECT_TRUE(p.deletes().empty());
    }
}

TEST(CodeRefsPrune, LocalFailuresComeBeforeAnyRequest) {
    Prune p;
    TempDir empty;
    // No --repo, no CI variable and no git metadata: the repository cannot be told.
    RunResult r =
        run_kestrune({"code-refs", "prune", "--branch", "b", "--dir", empty.root().string(), "--output", "text"}, p.env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    // A branch that cannot be one path segment.
    for (std::string branch : {"..", ".", "a\nb"}) {
        r = p.run({"--branch", branch});
        EXPECT_EQ(r.exit_code, 2) << branch;
        EXPECT_TRUE(r.err.starts_with("error: invalid branch")) << r.err;
    }
    // Without credentials nothing is sent either.
    EnvMap no_token = p.env;
    no_token.erase("KESTRUNE_TOKEN");
    r = run_kestrune({"code-refs", "prune", "--branch", "b", "--dir", p.dir.path("co").string()}, no_token);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(p.backend.server.request_count(), 0u);
    // The CI variables name the repository when --repo is absent.
    EnvMap ci = p.env;
    ci["GITHUB_REPOSITORY"] = "acme/tools";
    ci["GITHUB_SERVER_URL"] = "https://git.example.com";
    r = run_kestrune({"code-refs", "prune", "--branch", "x", "--dir", empty.root().string(), "--json"}, ci);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "nothing to prune: branch 'x' of git.example.com/acme/tools has no scan\n");
}

}  // namespace
}  // namespace kestrune
