// The edge subcommands that talk to the backend rather than to an edge
// server: snapshot export to a file, the snapshot signing keys, relays and
// the fleet. Each one makes a fresh command set-up.
#pragma once

#include "commands/edge/edge.hpp"

namespace kestrune {

// GET teams/{team}/edge-snapshot streamed into OUT, which is replaced only
// when the whole body has arrived.
Result<CommandOutcome> run_snapshot_export(const CommandContext& context, const SnapshotExport& args);
Result<CommandOutcome> run_keys(const CommandContext& context, const KeysCommand& command);
Result<CommandOutcome> run_relays(const CommandContext& context, const RelaysCommand& command);
Result<CommandOutcome> run_fleet(const CommandContext& context);

}  // namespace kestrune
