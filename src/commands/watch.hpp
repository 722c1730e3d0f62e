// `watch`: follows one live stream of the backend over a WebSocket and
// prints each message as one line, flushed at once.
#pragma once

#include <optional>
#include <string>

#include "api.hpp"
#include "commands/watch_args.hpp"
#include "errors.hpp"
#include "platform/url.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The backend's stream URL for one open: the API base with "ws" appended,
// https turned into wss and every other scheme into ws, and the query
// `stream`, `teamId` (when there is a team), then the user's pairs.
Result<Url> live_stream_url(const ApiClient& client, WatchStream stream, const std::optional<std::string>& team_id,
                            const QueryPairs& user_pairs);

// Reopens once after an "unauthorized" message with a fresh set-up, again
// only after a line has been printed since. Ends when --count lines are
// printed or the server ends the stream.
Result<CommandOutcome> run(CommandContext& context, WatchArgs args);

}  // namespace kestrune
