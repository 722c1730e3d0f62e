// `login`: which sign-in flow runs, the session it fills, and the profile
// file keys that point the profile at it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct LoginArgs {
    bool password = false;
    std::optional<std::string> sso;  // "" for a bare --sso
    bool use_device_code = false;
    bool no_browser = false;
    std::optional<std::string> username;

    static constexpr std::string_view word = "login";
    static constexpr std::string_view about = "Log in and cache a session for the profile";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<LoginArgs> read(const argparse::Matches& matches);
};

// The seconds `login` gives the browser in the SSO flow.
inline constexpr std::chrono::seconds kBrowserWait{300};

Result<CommandOutcome> run(CommandContext& context, LoginArgs args);

// The slug, or the usage error "pass --sso <slug>, or set sso_provider for the session".
Result<std::string> require_sso_slug(const std::optional<std::string>& slug);

}  // namespace kestrune
