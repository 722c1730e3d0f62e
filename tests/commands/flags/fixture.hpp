// Shared set-up of the `flags` body tests: a temporary home, a scripted
// backend, credentials pointed at it and a team given by id.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fixture.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune::flags_test {

using testing::FakeBackend;
using testing::RecordedRequest;
using testing::Reply;
using testing::RunResult;
using testing::TempHome;
using Json = nlohmann::json;

inline constexpr const char* kTeam = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
inline constexpr const char* kFlag = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kOther = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
inline const std::string kFeatures = std::string("/api/v1/teams/") + kTeam + "/features";
inline const std::string kFlagPath = std::string("/api/v1/features/") + kFlag;

using command_test::token_with_claims;

inline Json api_error(const char* code, const char* message) { return Json{{"code", code}, {"message", message}}; }

class FlagsFixture : public ::testing::Test {
protected:
    // Credentials and the URL of the fake backend, with the team as an id
    // unless `team` says otherwise ("" for none).
    EnvMap env(const std::string& team = kTeam) const {
        EnvMap e = home.env();
        e["KESTRUNE_URL"] = backend.url("/api/v1");
        e["KESTRUNE_TOKEN"] = "tok";
        if (!team.empty()) e["KESTRUNE_TEAM"] = team;
        return e;
    }
    // `flags ARGS...`, with the text output so that errors read as one line.
    RunResult run(std::vector<std::string> args, const EnvMap& e, const std::string& stdin_text = {}) const {
        args.insert(args.begin(), "flags");
        args.insert(args.end(), {"--output", "text"});
        return testing::run_kestrune(args, e, stdin_text);
    }
    RunResult run(std::vector<std::string> args) const { return run(std::move(args), env()); }
    // The same, printing the answer as JSON.
    RunResult run_json(std::vector<std::string> args, const EnvMap& e) const {
        args.insert(args.begin(), "flags");
        args.push_back("--json");
        return testing::run_kestrune(args, e);
    }
    RunResult run_json(std::vector<std::string> args) const { return run_json(std::move(args), env()); }

    // "METHOD TARGET" of every request, in order.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const RecordedRequest& r : backend.requests()) out.push_back(r.method + " " + r.target);
        return out;
    }
    RecordedRequest last() const { return backend.requests().back(); }

    // The by-key lookup of KEY answers with ID.
    void key_is(const std::string& key, const std::string& id) {
        backend.on("GET", kFeatures + "/by-key/" + key, Reply::json(200, Json{{"id", id}, {"key", key}}));
    }

    FakeBackend backend;
    TempHome home;
};

}  // namespace kestrune::flags_test
