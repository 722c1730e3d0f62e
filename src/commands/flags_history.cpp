/*
 * Four `flags` subcommands that read or change a flag's version history and its dependency impact.
 * Each hands send_for_flag a method and a path tail under features/{id}/, so the flag lookup, the
 * request and the shaping of the answer are shared by all of them.
 */
#include "commands/flags_bodies.hpp"

namespace kestrune {

Result<CommandOutcome> run_flags_versions(const Connection& connection, const FlagsArgs::Versions& versions) {
    return send_for_flag(connection, versions.id_or_key, HttpMethod::get(), {"versions"}, std::nullopt);
}

Result<CommandOutcome> run_flags_diff(const Connection& connection, const FlagsArgs::Diff& diff) {
    // The version id goes into the path as typed: version 7 gives features/{id}/versions/7/diff.
    return send_for_flag(connection, diff.id_or_key, HttpMethod::get(), {"versions", diff.version_id, "diff"},
                         std::nullopt);
}

// The confirmation is the backend's to demand: without --yes the request
// still goes out, with an empty body.
Result<CommandOutcome> run_flags_rollback(const Connection& connection, const FlagsArgs::Rollback& rollback) {
    // The rollback body is always an object, so the POST never goes out without a body.
    Json body = Json::object();
    if (rollback.yes) body["archiveConfirmation"] = true;
    return send_for_flag(connection, rollback.id_or_key, HttpMethod::post(),
                         {"versions", rollback.version_id, "rollback"}, body);
}

Result<CommandOutcome> run_flags_impact(const Connection& connection, const FlagsArgs::Impact& impact) {
    return send_for_flag(connection, impact.id_or_key, HttpMethod::get(), {"dependency-impact"}, std::nullopt);
}

}  // namespace kestrune
