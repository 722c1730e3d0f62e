// `edge evaluate` and `edge evaluate-all`: flag evaluation on an edge server
// over OFREP. The edge server's address and SDK key are its own settings;
// the backend token is never sent to it.
#pragma once

#include <optional>
#include <string>

#include "commands/edge/edge.hpp"

namespace kestrune {

Result<CommandOutcome> run_edge_evaluate(const CommandContext& context, const std::optional<std::string>& edge_url,
                                         const EdgeEvaluate& args);
Result<CommandOutcome> run_edge_evaluate_all(const CommandContext& context,
                                             const std::optional<std::string>& edge_url, const EdgeEvaluateAll& args);

}  // namespace kestrune
