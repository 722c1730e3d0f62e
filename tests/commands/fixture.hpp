// Shared set-up of the command tests: a temporary home, a scripted backend
// and `run_kestrune` pointed at both.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base64.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune::command_test {

using testing::FakeBackend;
using testing::RecordedRequest;
using testing::Reply;
using testing::RunResult;
using testing::TempHome;
using Json = nlohmann::json;

inline constexpr const char* kShopId = "11111111-2222-3333-4444-555555555555";
inline constexpr const char* kOpsId = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
inline constexpr const char* kProdId = "99999999-8888-7777-6666-555555555555";

// "header.{payload}.signature" with the payload in unpadded URL-safe base64.
inline std::string token_with_claims(const Json& claims) {
    return "eyJhbGciOiJIUzI1NiJ9." +
           base64::encode(claims.dump(), base64::Alphabet::UrlSafe, base64::Padding::None) + ".c2ln";
}

inline Json two_teams() {
    return Json::array({{{"id", kShopId}, {"name", "Shop"}}, {{"id", kOpsId}, {"name", "Ops"}}});
}

class CommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The HTTP client reads the proxy variables of the process itself.
        for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    }

    // The home's variables, the backend's URL and a static token.
    EnvMap env(const std::string& token = "tok") const {
        EnvMap e = home.env();
        e["KESTRUNE_URL"] = backend.url("/api/v1");
        if (!token.empty()) e["KESTRUNE_TOKEN"] = token;
        return e;
    }

    RunResult run(const std::vector<std::string>& args, const EnvMap& extra = {}, const std::string& token = "tok") {
        EnvMap e = env(token);
        for (const auto& [name, value] : extra) e[name] = value;
        return testing::run_kestrune(args, e);
    }

    // The requests that reached the backend, as "METHOD target".
    std::vector<std::string> seen() const {
        std::vector<std::string> lines;
        for (const auto& r : backend.requests()) lines.push_back(r.method + " " + r.target);
        return lines;
    }

    TempHome home;
    FakeBackend backend;
};

// Command tests whose errors read in their text form unless a test asks for json.
class TextCommandTest : public CommandTest {
protected:
    RunResult run(const std::vector<std::string>& args, const EnvMap& extra = {}, const std::string& token = "tok",
                  const std::string& stdin_text = {}) {
        EnvMap e = env(token);
        e["KESTRUNE_OUTPUT"] = "text";
        for (const auto& [name, value] : extra) e[name] = value;
        return testing::run_kestrune(args, e, stdin_text);
    }
};

}  // namespace kestrune::command_test
