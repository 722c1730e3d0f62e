// Shared helpers of the command set-up and resolution tests.
#pragma once

#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "context.hpp"
#include "platform/base64.hpp"
#include "support/fake_backend.hpp"

namespace kestrune::context_test {

// "header.{payload}.signature" with the payload in unpadded URL-safe base64.
inline std::string token_with_payload(const std::string& payload_json) {
    return "eyJhbGciOiJIUzI1NiJ9." +
           base64::encode(payload_json, base64::Alphabet::UrlSafe, base64::Padding::None) + ".c2ln";
}

// Settings as resolution would give them for a static token at `url`.
inline ResolvedSettings static_settings(const std::string& url, const std::string& token) {
    ResolvedSettings settings{
        "default",
        {url, SettingSource::Flag},
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        std::nullopt,
        TokenSetting::static_token(token, SettingSource::Flag),
        {5, SettingSource::Flag},
        {OutputFormat::Json, SettingSource::Default},
    };
    return settings;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/kestrune-context-XXXXXX";
        if (::mkdtemp(tmpl)) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace kestrune::context_test
