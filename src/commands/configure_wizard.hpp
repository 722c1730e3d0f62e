// The bare `configure`: sets up one profile in a single interactive pass -
// the backend URL, a sign-in (password, SSO, device code or a static token),
// then the default team, environment and output format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_configure_wizard(CommandContext& context);

// (slug, label) of every provider object with a string slug, in answer
// order; the label is displayName when that is a string.
std::vector<std::pair<std::string, std::string>> sso_provider_choices(const Json& providers);

std::vector<std::string> team_names(const std::vector<Team>& teams);
std::vector<std::string> environment_names(const std::vector<Environment>& environments);

// How many teams carry this name under ASCII case folding.
std::size_t count_teams_named(const std::vector<Team>& teams, std::string_view name);

}  // namespace kestrune
