// `config import --file FILE`: creates in the configured team the
// environments and flags of a `config export` document that the team lacks.
// Nothing that exists is changed; a dry run sends no create request.
#pragma once

#include <string>

#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The create bodies built from one exported element.
Json environment_create_body(const Json& exported);
Json flag_create_body(const Json& exported);

// The report as JSON; exit code 1 when the backend refused any create.
Result<CommandOutcome> run_config_import(const CommandContext& context, const std::string& file, bool dry_run);

}  // namespace kestrune
