// The `edge` command body: flag evaluation on an edge server over OFREP,
// offline snapshot verification, and the backend's edge administration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api.hpp"
#include "commands/edge_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The edge server's client: the address from --edge-url, KESTRUNE_EDGE_URL
// or the profile's `edge_url`, the SDK key from KESTRUNE_EDGE_KEY or the
// credentials' `edge_key` (none: no Authorization header), and the profile's
// timeout. The backend token is never part of it.
Result<ApiClient> connect_edge(const CommandContext& context, const std::optional<std::string>& edge_url);

// The context text as a JSON object with "targetingKey" set to the key.
Result<Json> evaluation_context(std::string_view targeting_key, std::string_view context_text);

Result<CommandOutcome> run(CommandContext& context, EdgeArgs args);

}  // namespace kestrune
