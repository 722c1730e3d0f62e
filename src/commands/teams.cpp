/*
 * Lists the teams the connection can see and stores one as the profile's default team. Both
 * commands first connect and fetch the team list, and return the first error either step gives.
 * Every comparison with a team's id or name folds only ASCII letters. read turns the chosen
 * subcommand into a TeamsArgs alternative, and run sends that alternative to one of the two
 * commands.
 */
#include "commands/teams.hpp"

#include <fmt/format.h>

#include "config/files.hpp"
#include "context.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// Same length, equal once A-Z are folded onto a-z; other bytes exactly.
bool same_ascii_folded(std::string_view a, std::string_view b) {
    // The size test comes first, so texts of different lengths never count as the same here.
    return a.size() == b.size() && unicode::ascii_iequals(a, b);
}

}  // namespace

Result<CommandOutcome> run_teams_list(const CommandContext& context) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto teams = list_teams(connection->client);
    if (!teams) return fail(teams.error());

    // The team setting in effect; a system-client token's own team is not one.
    const auto& active = connection->settings.team;
    Json items = Json::array();
    for (const Team& team : *teams) {
        // False when the profile has no team setting. The setting may match the id or the name, so
        // a setting of "OPS" marks a team named "ops".
        bool is_active = active && (same_ascii_folded(active->value, team.id) ||
                                    same_ascii_folded(active->value, team.name));
        items.push_back(Json{{"active", is_active}, {"id", team.id}, {"name", team.name}});
    }
    CommandOutcome outcome{
        RenderKind::columns_of({{"ACTIVE", "/active"}, {"NAME", "/name"}, {"ID", "/id"}}),
        {},
        Json{{"items", std::move(items)}},
        0,
    };
    // The notice is added only when the connection has a system-client team and the listing is
    // empty; the empty listing is still returned as the result.
    if (auto bound = system_client_team_id(*connection); bound && teams->empty())
        outcome.notices.push_back(
            fmt::format("system-client tokens see no teams; this token is bound to team {}", *bound));
    return outcome;
}

Result<CommandOutcome> run_teams_use(const CommandContext& context, const std::string& team_arg) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto teams = list_teams(connection->client);
    if (!teams) return fail(teams.error());

    std::string value(unicode::trim(team_arg));
    Team chosen;
    // A UUID-shaped value is matched against ids only, never against names. When no id matches,
    // the usage error lists the names of the available teams.
    if (is_uuid(value)) {
        const Team* found = nullptr;
        for (const Team& team : *teams) {
            if (same_ascii_folded(team.id, value)) {
                found = &team;
                break;
            }
        }
        if (!found)
            return fail(CliError::usage(
                fmt::format("team {} not found; available: {}", value, join_team_names(*teams))));
        chosen = *found;
    } else {
        // Any other text is looked up by name, and find_team_by_name's error is returned
        // unchanged.
        auto found = find_team_by_name(*teams, value);
        if (!found) return fail(found.error());
        chosen = std::move(*found);
    }

    // The text as typed, not the id: a name is looked up again by later commands.
    const std::string& profile = connection->settings.profile;
    // Only after the team has been found is the configuration file changed, so an unknown team
    // leaves it as it was.
    auto written = update_ini_file(context.paths.config_file,
                                   [&](IniDocument& config) { set_profile_value(config, profile, "team", value); });
    if (!written) return fail(written.error());
    return message_outcome(fmt::format("Profile '{}' now uses team {} ({})", profile, chosen.name, chosen.id));
}

void TeamsArgs::grammar(argparse::Command& cmd) {
    using argparse::Command;
    cmd.subcommand(Command("list", "List your teams; the active one is marked"));
    cmd.subcommand(Command("use", "Make a team the profile's default")
                       .arg(argparse::positional("team", "TEAM", "Team name or id").require()));
    // A bare `teams` with no subcommand is a parse error.
    cmd.require_subcommand();
}

argparse::ParseResult<TeamsArgs> TeamsArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    // These words must match the names given in grammar. Any other word becomes an
    // unknown-subcommand error.
    if (chosen->word == "list") return TeamsArgs{TeamsList{}};
    if (chosen->word == "use") {
        auto team = argparse::required_text(*chosen->matches, "team");
        if (!team) return std::unexpected(team.error());
        return TeamsArgs{TeamsUse{*team}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

Result<CommandOutcome> run(CommandContext& context, TeamsArgs args) {
    // Every alternative other than TeamsUse runs the listing.
    if (auto* use = std::get_if<TeamsUse>(&args.command)) return run_teams_use(context, use->team);
    return run_teams_list(context);
}

}  // namespace kestrune
