/*
 * Runs `rollout promote`, which asks the server to change a rollout stage. The target is either a
 * stage id, or a flag key plus the configured environment. Every value that becomes a path segment
 * is checked before use. The flag route also needs the team and turns an environment id into its
 * name. stage_change_body builds the JSON body from the options, and the server's answer is shown
 * as key-value output.
 */
#include "commands/rollout.hpp"

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// Only a to z change. Other bytes, including non-ASCII ones, stay as they are, so "deployed"
// becomes "DEPLOYED".
std::string ascii_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

}  // namespace

Json stage_change_body(const Promote& promote) {
    Json body = Json::object();
    // The grammar accepts the request value in any case, and upper-casing sends a single spelling.
    body["request"] = ascii_upper(promote.request);
    // Optional fields that were not given are left out of the body entirely.
    if (promote.reason) body["reason"] = *promote.reason;
    if (promote.external_ref) body["externalRef"] = *promote.external_ref;
    if (promote.freeze_override_reason) body["freezeOverrideReason"] = *promote.freeze_override_reason;
    return body;
}

// A configured value that is not a UUID is taken as the name itself and only checked as a path
// segment, with no request. A UUID is looked up among the team's environments, compared ignoring
// ASCII case, and replaced by that environment's name.
Result<std::string> resolve_environment_name(const Connection& connection, std::string_view team_id) {
    auto configured = require_environment(connection.settings);
    if (!configured) return fail(configured.error());
    if (!is_uuid(*configured)) {
        if (auto ok = check_path_segment(*configured, "environment name"); !ok) return fail(ok.error());
        return std::move(*configured);
    }
    auto environments = list_environments(connection.client, team_id);
    if (!environments) return fail(environments.error());
    for (const Environment& environment : *environments) {
        if (!unicode::ascii_iequals(environment.id, *configured)) continue;
        // The server's name goes into the path: it must stay one segment.
        if (auto ok = check_path_segment(environment.name, "environment name"); !ok) return fail(ok.error());
        return environment.name;
    }
    // A UUID that matches no environment in the team is a usage error naming both.
    return fail(CliError::usage(fmt::format("environment {} not found in team {}", *configured, team_id)));
}

Result<CommandOutcome> run(CommandContext& context, RolloutArgs args) {
    const Promote& promote = args.promote;
    // The grammar makes --flag conflict with the stage id but requires neither, so having neither
    // is caught here.
    if (!promote.stage_id && !promote.flag)
        return fail(CliError::usage("pass a stage id, or --flag <key> with --env <name>"));
    // The stage id or flag key becomes one path segment as typed.
    if (promote.flag) {
        // With --flag the stage id is absent because of the conflict rule, so only the flag key is
        // checked.
        if (auto ok = check_path_segment(*promote.flag, "flag key"); !ok) return fail(ok.error());
    } else if (auto ok = check_path_segment(*promote.stage_id, "stage id"); !ok) {
        return fail(ok.error());
    }
    // The body is built before connecting, since it needs nothing from the server.
    Json body = stage_change_body(promote);

    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());

    PathSegments segments;
    if (promote.flag) {
        // A configured name that cannot be a path segment fails before the team lookup.
        if (auto& environment = connection->settings.environment) {
            std::string_view name = unicode::trim(environment->value);
            // Only a trimmed, non-empty name that is not a UUID is checked here. A UUID is
            // resolved to a name later, and an empty value is left for resolve_environment_name.
            if (!name.empty() && !is_uuid(name))
                if (auto ok = check_path_segment(name, "environment name"); !ok) return fail(ok.error());
        }
        auto team = require_team_id(*connection);
        if (!team) return fail(team.error());
        auto environment = resolve_environment_name(*connection, *team);
        if (!environment) return fail(environment.error());
        // Example: team t1, flag new-checkout and environment prod give
        // teams/t1/features/by-key/new-checkout/environments/prod/request-change.
        segments = {"teams", *team, "features", "by-key", *promote.flag, "environments", *environment,
                    "request-change"};
    } else {
        // The stage route needs neither a team nor an environment.
        segments = {"stages", *promote.stage_id, "request-change"};
    }
    auto answer = connection->client.post_json(segments, body);
    if (!answer) return fail(answer.error());
    // Key-value rendering of the server's answer, with exit code 0.
    return CommandOutcome{RenderKind::key_value(), {}, std::move(*answer), 0};
}

void RolloutArgs::grammar(argparse::Command& cmd) {
    using argparse::option;
    argparse::Command promote("promote", "Request a stage change, by stage id or by flag key and environment");
    promote.arg(argparse::positional("stage_id", "STAGE_ID", "Stage id; or use --flag with --env"));
    // The conflict keeps a stage id and --flag from both being given.
    promote.arg(option("flag", "flag", "FLAG", "Flag key; the stage is found from --env").conflicts("stage_id"));
    promote.arg(option("request", "request", "REQUEST")
                    .values_ignoring_case(argparse::plain_values({"DEPLOYMENT_REQUESTED", "DEPLOYMENT_REJECTED",
                                                                  "DEPLOYED", "ROLLBACK_REQUESTED",
                                                                  "ROLLBACK_REJECTED", "ROLLBACKED"}))
                    .defaults_to("DEPLOYMENT_REQUESTED"));
    promote.arg(option("reason", "reason", "REASON", "Why the change is requested"));
    promote.arg(option("external_ref", "external-ref", "EXTERNAL_REF", "Ticket or change id, for example a Jira issue key"));
    promote.arg(option("freeze_override_reason", "freeze-override-reason", "FREEZE_OVERRIDE_REASON",
                       "Reason for changing during a freeze window"));
    cmd.subcommand(std::move(promote));
    cmd.require_subcommand();
}

argparse::ParseResult<RolloutArgs> RolloutArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    // promote is the only subcommand the grammar registers, so any other word is an error.
    if (chosen->word != "promote") return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
    const argparse::Matches& sub = *chosen->matches;
    auto request = argparse::required_text(sub, "request");
    if (!request) return std::unexpected(request.error());
    // Absent optional values become nullopt. Only request is required, and the grammar always
    // supplies its default.
    return RolloutArgs{Promote{sub.get_one("stage_id"), sub.get_one("flag"), *request, sub.get_one("reason"),
                               sub.get_one("external_ref"), sub.get_one("freeze_override_reason")}};
}

}  // namespace kestrune
