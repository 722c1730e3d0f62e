// Shared set-up of the account command tests (system-clients, jwt-secrets,
// sso, users and notifications): one request each, ids as single segments,
// bodies checked before any credential.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/fixture.hpp"

namespace kestrune::command_test {

struct RequestCase {
    std::vector<std::string> args;
    std::string method;
    std::string target;                // after /api/v1/
    std::optional<std::string> body;   // raw bytes; nullopt: no body at all
    std::string stdin_text = {};
};

struct LocalFaultCase {
    std::vector<std::string> args;
    std::string err;  // the start of standard error
};

struct RefusalCase {
    std::vector<std::string> args;
    std::string err_part;
};

class AccountCommandTest : public CommandTest {
protected:
    // A team setting that matches no team: none of these commands may look it up.
    RunResult run_with_stdin(const std::vector<std::string>& args, const std::string& stdin_text = {}) {
        EnvMap e = env();
        e["KESTRUNE_TEAM"] = "no-such-team";
        e["KESTRUNE_ENVIRONMENT"] = "no-such-environment";
        return testing::run_kestrune(args, e, stdin_text);
    }

    void expect_one_request_each(const std::vector<RequestCase>& cases) {
        for (const auto& c : cases) {
            backend.on(c.method, "/api/v1/" + c.target, Reply::json(200, {{"ok", true}}));
        }
        for (const auto& c : cases) {
            std::size_t before = backend.request_count();
            auto r = run_with_stdin(c.args, c.stdin_text);
            std::string line = c.args[0] + " " + c.args[1];
            ASSERT_EQ(r.exit_code, 0) << line << ": " << r.err;
            EXPECT_EQ(r.out, "{\n  \"ok\": true\n}\n") << line;
            auto requests = backend.requests();
            ASSERT_EQ(requests.size(), before + 1) << line;  // no team or environment lookup
            const auto& request = requests.back();
            EXPECT_EQ(request.method, c.method) << line;
            EXPECT_EQ(request.target, "/api/v1/" + c.target) << line;
            EXPECT_EQ(request.header("Authorization"), std::optional<std::string>("Bearer tok")) << line;
            if (c.body) {
                EXPECT_EQ(request.body, *c.body) << line;
                EXPECT_EQ(request.header("Content-Type"), std::optional<std::string>("application/json")) << line;
            } else {
                EXPECT_EQ(request.body, "") << line;
                EXPECT_FALSE(request.has_header("Content-Type")) << line;
            }
        }
    }

    void expect_local_faults(const std::vector<LocalFaultCase>& cases) {
        for (const auto& c : cases) {
            // No token anywhere: a credential check would fail with another message.
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--output", "text"});
            auto r = testing::run_kestrune(args, env(""));
            EXPECT_EQ(r.exit_code, 2) << c.args[1] << ": " << r.err;
            EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(backend.request_count(), 0u);
    }

    void expect_parser_refusals(const std::vector<RefusalCase>& cases) {
        for (const auto& c : cases) {
            auto r = run(c.args);
            EXPECT_EQ(r.exit_code, 2) << c.args[0];
            EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
        EXPECT_EQ(backend.request_count(), 0u);
    }
};

}  // namespace kestrune::command_test
