// `flags impact` and `flags impact-preview`: the flags that depend on one,
// now and after a change.
#include "commands/flags/bodies.hpp"

namespace kestrune {

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Impact& impact) {
    return send_for_flag(connection, impact.id_or_key, HttpMethod::get(), {"dependency-impact"}, std::nullopt);
}

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::ImpactPreview& preview,
                                      const Json& body) {
    return send_for_flag(connection, preview.id_or_key, HttpMethod::post(), {"impact-preview"}, body);
}

}  // namespace kestrune
