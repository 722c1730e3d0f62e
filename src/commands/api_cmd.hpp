// `api METHOD PATH`: one request of the user's choosing, with `{team}` and
// `{env}` in the path replaced by the resolved ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// METHOD trimmed and upper-cased; nullopt when that is not an HTTP token.
std::optional<std::string> normalize_method(std::string_view method);

Result<CommandOutcome> run_api(const CommandContext& context, ApiArgs args);

}  // namespace kestrune
