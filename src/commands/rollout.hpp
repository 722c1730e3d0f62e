// `rollout promote`: asks the backend to change a rollout stage, named by its
// id or by a flag key and the configured environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "context.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct Promote {
    std::optional<std::string> stage_id;
    std::optional<std::string> flag;
    std::string request;  // as typed; matched against the list without regard to ASCII case
    std::optional<std::string> reason;
    std::optional<std::string> external_ref;
    std::optional<std::string> freeze_override_reason;
};

struct RolloutArgs {
    Promote promote;  // the one subcommand

    static constexpr std::string_view word = "rollout";
    static constexpr std::string_view about = "Stage changes";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<RolloutArgs> read(const argparse::Matches& matches);
};

// The change request's body: `request` in ASCII upper case, and each of
// `reason`, `externalRef` and `freezeOverrideReason` that was given, as typed.
Json stage_change_body(const Promote& promote);

// The configured environment as a name: a name as configured, unchecked; a
// UUID is looked up among the team's environments.
Result<std::string> resolve_environment_name(const Connection& connection, std::string_view team_id);

Result<CommandOutcome> run(CommandContext& context, RolloutArgs args);

}  // namespace kestrune
