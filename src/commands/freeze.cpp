/*
 * `freeze active` reports the freeze window in effect now. grammar registers the single
 * subcommand, and read turns the chosen word into FreezeArgs. run then connects, resolves the team
 * and then the environment, and asks for the active window with the environment id as a query
 * parameter.
 */
#include "commands/freeze.hpp"

#include "api.hpp"
#include "commands/requests.hpp"
#include "context.hpp"

namespace kestrune {

void FreezeArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(argparse::Command("active",
                                     "The freeze window in effect now in the environment (--env); create and edit "
                                     "windows with `admin freeze-windows`"));
    cmd.require_subcommand();
}

argparse::ParseResult<FreezeArgs> FreezeArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->word == "active") return FreezeArgs{FreezeArgs::Command::Active};
    // A word the grammar does not know still becomes a parse error rather than falling through to
    // Active.
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

Result<CommandOutcome> run(CommandContext& context, FreezeArgs) {
    // `active` is the only subcommand.
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    // The environment is resolved within the team, so the team lookup must come first; either
    // failure returns before any request.
    auto environment = resolve_environment_id(*connection, *team);
    if (!environment) return fail(environment.error());
    return send_as_outcome(connection->client, HttpMethod::get(), {"teams", *team, "freeze-windows", "active"},
                           {{"environmentId", *environment}}, std::nullopt);
}

}  // namespace kestrune
