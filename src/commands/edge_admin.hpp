// The edge subcommands that talk to the backend rather than to an edge
// server: snapshot export to a file, the snapshot signing keys, relays and
// the fleet. Each one makes a fresh command set-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/edge_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// GET teams/{team}/edge-snapshot streamed into OUT, which is replaced only
// when the whole body has arrived.
Result<CommandOutcome> run_snapshot_export(const CommandContext& context, const SnapshotExport& args);
Result<CommandOutcome> run_keys(const CommandContext& context, const KeysCommand& command);
Result<CommandOutcome> run_relays(const CommandContext& context, const RelaysCommand& command);
Result<CommandOutcome> run_fleet(const CommandContext& context);

// The "keyId" of the first element of the key list whose "status" is exactly
// "active"; none when that element has no string id, or there is none.
std::optional<std::string> active_snapshot_key(const Json& keys);

// A refusal made locally that reads like the backend's own 409 answer.
CliError key_conflict(std::string_view code, std::string message);

}  // namespace kestrune
