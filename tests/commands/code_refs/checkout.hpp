// A temporary checkout with hand-written git metadata, and a scripted backend
// with a team, for end-to-end runs of `code-refs scan`.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-coderefs-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) root_ = made;
        EXPECT_FALSE(root_.empty()) << "mkdtemp failed";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& relative) const { return root_ / relative; }
    void write(const std::string& relative, const std::string& content) const {
        std::filesystem::path p = path(relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    void write_all(const std::map<std::string, std::string>& files) const {
        for (const auto& [relative, content] : files) write(relative, content);
    }
    void remove(const std::string& relative) const {
        std::error_code ec;
        std::filesystem::remove_all(path(relative), ec);
    }

private:
    std::filesystem::path root_;
};

inline constexpr const char* kTeamId = "3f2a6c1e-8d4b-4f7a-9c0e-5b1d2e3f4a5b";
inline constexpr const char* kCommit = "9fceb02d0ae598e95dc970b74767f19372d61af8";

// An ordinary checkout "co" inside the temporary directory: branch main at
// kCommit, origin on the public GitHub host with credentials in its URL, and
// two source files that use the flag keys new-checkout and old-banner.
inline void write_checkout(const TempDir& dir) {
    dir.write_all({
        {"co/.git/HEAD", "ref: refs/heads/main\n"},
        {"co/.git/refs/heads/main", std::string(kCommit) + "\n"},
        {"co/.git/refs/remotes/origin/HEAD", "ref: refs/remotes/origin/main\n"},
        {"co/.git/config",
         "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = https://ci-bot:hunter2@GitHub.com/acme/shop.git\n"},
        {"co/src/app.js",
         "import { client } from './flags';\n"
         "\n"
         "if (client.isEnabled(\"new-checkout\")) {\n"
         "  render();\n"
         "}\n"
         "const banner = 'old-banner';\n"},
        {"co/test/app.test.js", "test('x', () => client.isEnabled(\"old-banner\"));\n"},
    });
}

// The backend of one team: its flags, the recently deleted keys and the upload.
struct Backend {
    FakeBackend server;
    std::string team_path = std::string("/api/v1/teams/") + kTeamId;

    Backend() {
        server.on("GET", team_path + "/features",
                  Reply::json(200, {{"items", Json::array({{{"key", "new-checkout"}}, {{"key", 5}}, {{"name", "x"}},
                                                           "bare"})},
                                    {"meta", {{"total", 4}}}}));
        server.on("GET", team_path + "/code-refs/deleted-keys",
                  Reply::json(200, {{"keys", Json::array({{{"key", "old-banner"}}})}}));
        server.on("POST", team_path + "/code-refs/uploads", Reply::json(201, {{"id", "u1"}, {"stored", 3}}));
    }

    // The settings of a run against this backend, with no CI variable at all.
    EnvMap env(const TempHome& home) const {
        EnvMap env = home.env();
        env["KESTRUNE_URL"] = server.url("/api/v1");
        env["KESTRUNE_TOKEN"] = "tok";
        env["KESTRUNE_TEAM"] = kTeamId;
        return env;
    }

    std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& suffix) const {
        std::vector<RecordedRequest> out;
        for (auto& r : server.requests())
            if (r.method == method && r.path == team_path + suffix) out.push_back(r);
        return out;
    }
};

}  // namespace kestrune::testing
