// `flags versions`, `diff` and `rollback`: a flag's history.
#include "commands/flags/bodies.hpp"

namespace kestrune {

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Versions& versions) {
    return send_for_flag(connection, versions.id_or_key, HttpMethod::get(), {"versions"}, std::nullopt);
}

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Diff& diff) {
    return send_for_flag(connection, diff.id_or_key, HttpMethod::get(), {"versions", diff.version_id, "diff"},
                         std::nullopt);
}

// The confirmation is the backend's to demand: without --yes the request
// still goes out, with an empty body.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Rollback& rollback) {
    Json body = Json::object();
    if (rollback.yes) body["archiveConfirmation"] = true;
    return send_for_flag(connection, rollback.id_or_key, HttpMethod::post(),
                         {"versions", rollback.version_id, "rollback"}, body);
}

}  // namespace kestrune
