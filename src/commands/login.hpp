// `login`: which sign-in flow runs, the session it fills, and the profile
// file keys that point the profile at it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The seconds `login` gives the browser in the SSO flow.
inline constexpr std::chrono::seconds kBrowserWait{300};

Result<CommandOutcome> run_login(CommandContext& context, const LoginArgs& args);

// The slug, or the usage error "pass --sso <slug>, or set sso_provider for the session".
Result<std::string> require_sso_slug(const std::optional<std::string>& slug);

}  // namespace kestrune
