// `config export`: the configured team, its environments and its flags as
// one JSON document, the input of `config import`.
#pragma once

#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// {"environments": [...], "features": [...], "team": {...}}; the team object
// is {"description", "id", "name"} when the team listing has the team, else
// just {"id"}.
Result<CommandOutcome> run_config_export(const CommandContext& context);

}  // namespace kestrune
