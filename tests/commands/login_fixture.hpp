// Shared pieces of the login, logout and wizard tests: a temporary home, a
// fake backend and login answers.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base64.hpp"
#include "support/fake_backend.hpp"
#include "support/run_driver.hpp"

namespace kestrune::testing {

// Builds a successful login reply whose parts are derived from its arguments. For example,
// login_answer("t1") gives refreshToken "ref-t1" and user id "u-ann", which the tests then look
// for in saved caches and logout bodies.
inline Json login_answer(const std::string& token, const std::string& username = "ann",
                         std::uint64_t expires_in = 3600) {
    return Json{{"token", token},
                {"refreshToken", "ref-" + token},
                {"expiresIn", expires_in},
                {"user", {{"id", "u-" + username}, {"username", username}}}};
}

// A bearer token whose middle part carries these claims.
inline std::string token_with_claims(const Json& claims) {
    // The claims JSON is base64url-encoded without padding, between a fixed "hdr." and ".sig".
    // Nothing is signed.
    return "hdr." + base64::encode(claims.dump(), base64::Alphabet::UrlSafe, base64::Padding::None) + ".sig";
}

inline Json device_authorization() {
    // An interval of 0 keeps the device-code polling from waiting between attempts.
    return Json{{"deviceCode", "dev"},
                {"userCode", "CODE-1"},
                {"verificationUri", "https://id.example.test/device"},
                {"verificationUriComplete", "https://id.example.test/device?c=CODE-1"},
                {"expiresIn", 60},
                {"interval", 0}};
}

inline mode_t file_mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // Keeps only the permission bits, including setuid, setgid and sticky. A failed stat gives 0,
    // so a missing file never compares equal to 0600.
    return st.st_mode & 07777;
}

inline ino_t inode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    // A file replaced by rename gets a new inode, so comparing inodes tells whether a file was
    // rewritten. A failed stat gives 0.
    return st.st_ino;
}

// "METHOD path" of every request, in order.
inline std::vector<std::string> request_lines(const FakeBackend& backend) {
    std::vector<std::string> out;
    for (const auto& r : backend.requests()) out.push_back(r.method + " " + r.path);
    return out;
}

inline TerminalScript secrets(std::vector<std::string> values) {
    TerminalScript script;
    // The strings answer secret prompts, such as "Password", in order.
    script.secrets = std::move(values);
    return script;
}

// Parses standard output as JSON, for runs whose output format is JSON.
inline Json output_json(const RunResult& r) { return Json::parse(r.out); }

}  // namespace kestrune::testing
