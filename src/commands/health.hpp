// `health`: asks the backend whether it is up, without any credentials.
#pragma once

#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_health(const CommandContext& context);

}  // namespace kestrune
