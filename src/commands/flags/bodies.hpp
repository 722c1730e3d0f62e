// The bodies of the `flags` subcommands, one overload per record, shared by
// the files of this folder. `run` has made the local checks and connected
// before it calls any of them; each resolves what it needs (team, then flag)
// and ends in one request whose answer is the outcome.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api.hpp"
#include "commands/flags/flags.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "render.hpp"

namespace kestrune {

// Resolves the flag, then sends one request to features/{id}/TAIL... and
// returns its answer as the outcome.
Result<CommandOutcome> send_for_flag(const Connection& connection, const std::string& flag, const HttpMethod& method,
                                     std::vector<std::string> tail, const std::optional<Json>& body);

// list, get, create and update. `body` is the DATA document, read before connecting.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::List& list);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Get& get);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Create& create, const Json& body);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Update& update, const Json& body);

// archive and bulk: POST teams/{team}/features/bulk-actions.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Archive& archive);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Bulk& bulk);

// versions, diff and rollback.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Versions& versions);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Diff& diff);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Rollback& rollback);

// impact and impact-preview.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Impact& impact);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::ImpactPreview& preview,
                                      const Json& body);

// kill, unkill and kill-switches.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Kill& kill);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Unkill& unkill);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::KillSwitches& kill_switches);

// schedules, schedule, unschedule and reschedule.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Schedules& schedules);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Schedule& schedule);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Unschedule& unschedule);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Reschedule& reschedule);

// links, link and unlink.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Links& links);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Link& link);
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Unlink& unlink);

// search.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Search& search);

}  // namespace kestrune
