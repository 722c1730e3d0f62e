// The bodies of the `flags` subcommands beyond list, get, create, update and
// impact-preview. `run_flags` has made its local checks and connected before
// it calls any of them; each resolves what it needs (team, then flag) and
// ends in one request whose answer is the outcome, shown as rows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/flags_args.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "render.hpp"

namespace kestrune {

// Resolves the flag, then sends one request to features/{id}/TAIL... and
// returns its answer as the outcome.
Result<CommandOutcome> send_for_flag(const Connection& connection, const std::string& flag, const HttpMethod& method,
                                     std::vector<std::string> tail, const std::optional<Json>& body);

// archive and bulk: POST teams/{team}/features/bulk-actions.
Result<CommandOutcome> run_flags_archive(const Connection& connection, const FlagsArgs::Archive& archive);
Result<CommandOutcome> run_flags_bulk(const Connection& connection, const FlagsArgs::Bulk& bulk);
// The one sender of the bulk-actions request: resolves the team, then every
// flag argument in order, sets `featureIds` in `body` and posts it. A failed
// lookup sends nothing.
Result<CommandOutcome> run_bulk_action(Json body, const Connection& connection,
                                       const std::vector<std::string>& flags);

// versions, diff, rollback and impact.
Result<CommandOutcome> run_flags_versions(const Connection& connection, const FlagsArgs::Versions& versions);
Result<CommandOutcome> run_flags_diff(const Connection& connection, const FlagsArgs::Diff& diff);
Result<CommandOutcome> run_flags_rollback(const Connection& connection, const FlagsArgs::Rollback& rollback);
Result<CommandOutcome> run_flags_impact(const Connection& connection, const FlagsArgs::Impact& impact);

// kill, unkill and kill-switches.
Result<CommandOutcome> run_flags_kill(const Connection& connection, const FlagsArgs::Kill& kill);
Result<CommandOutcome> run_flags_unkill(const Connection& connection, const FlagsArgs::Unkill& unkill);
Result<CommandOutcome> run_flags_kill_switches(const Connection& connection);

// schedules, schedule, unschedule and reschedule.
Result<CommandOutcome> run_flags_schedules(const Connection& connection, const FlagsArgs::Schedules& schedules);
Result<CommandOutcome> run_flags_schedule(const Connection& connection, const FlagsArgs::Schedule& schedule);
Result<CommandOutcome> run_flags_unschedule(const Connection& connection, const FlagsArgs::Unschedule& unschedule);
Result<CommandOutcome> run_flags_reschedule(const Connection& connection, const FlagsArgs::Reschedule& reschedule);

// links, link, unlink and search.
Result<CommandOutcome> run_flags_links(const Connection& connection, const FlagsArgs::Links& links);
Result<CommandOutcome> run_flags_link(const Connection& connection, const FlagsArgs::Link& link);
Result<CommandOutcome> run_flags_unlink(const Connection& connection, const FlagsArgs::Unlink& unlink);
Result<CommandOutcome> run_flags_search(const Connection& connection, const FlagsArgs::Search& search);

}  // namespace kestrune
