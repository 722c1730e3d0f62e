/*
 * Gathers the `whoami` report into one key-value JSON object. run connects, copies the profile,
 * session and credential source, then fills the holder fields from the token's claims, leaving
 * them null when there are none. A system-client token supplies its own team. Any other token
 * lists the backend's teams and resolves the current team against that list through team_value.
 */
#include "commands/whoami.hpp"

#include <fmt/format.h>

#include "config/settings.hpp"
#include "context.hpp"
#include "platform/time.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

std::string credential_text(const TokenSetting& token) {
    // A session credential is shown by its session name; any other kind is reported as a static
    // token with the name of its setting source.
    if (token.kind == TokenSetting::Kind::Session) return fmt::format("session '{}'", token.session);
    return fmt::format("static token ({})", setting_source_name(token.source));
}

Json expiry_value(std::int64_t exp) {
    auto text = datetime::format_rfc3339(datetime::from_unix_seconds(exp), datetime::UtcSuffix::Offset);
    // A time the formatter cannot render gives null rather than an error, so the rest of the
    // report still shows.
    if (!text) return nullptr;
    return *text;
}

// What `team` shows when the token is not bound to one team: the listed
// team's name and id, the resolved id itself, or why nothing resolved.
Result<Json> team_value(const Connection& connection, const std::vector<Team>& teams) {
    auto id = require_team_id(connection);
    if (!id) {
        // Only a usage error (no team chosen or resolvable) is shown as text; any other error
        // fails the whole command.
        if (id.error().is(CliError::Kind::Usage)) return Json(fmt::format("unresolved: {}", id.error().message()));
        return fail(id.error());
    }
    for (const Team& team : teams) {
        // The size check is a cheap first filter before the case-insensitive ASCII comparison; the
        // match prints the listed team's own spelling of the id.
        if (team.id.size() == id->size() && unicode::ascii_iequals(team.id, *id))
            return Json(fmt::format("{} ({})", team.name, team.id));
    }
    return Json(*id);
}

}  // namespace

Result<CommandOutcome> run(CommandContext& context, WhoamiCommand) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    const ResolvedSettings& settings = connection->settings;
    const std::optional<TokenClaims>& claims = connection->claims;

    Json out = Json::object();
    out["profile"] = settings.profile;
    out["session"] = settings.session ? Json(*settings.session) : Json(nullptr);
    out["credential"] = credential_text(settings.token);
    bool system_client = claims && claims->token_type == "system_client";
    // Without claims the kind is "unknown"; with claims, any token type other than "system_client"
    // counts as a user.
    out["kind"] = !claims ? "unknown" : system_client ? "system_client" : "user";
    out["username"] = claims ? Json(claims->username) : Json(nullptr);
    out["id"] = claims ? Json(claims->sub) : Json(nullptr);
    out["isAdmin"] = claims ? Json(claims->is_admin) : Json(nullptr);
    out["tokenExpiresAt"] = claims ? expiry_value(claims->exp) : Json(nullptr);

    if (system_client) {
        // The token names its own team: nothing to ask the backend.
        auto team = system_client_team_id(*connection);
        out["team"] = team ? Json(std::string(*team)) : Json(nullptr);
    } else {
        // Only this branch calls the backend, and a failed team listing fails the command.
        auto teams = list_teams(connection->client);
        if (!teams) return fail(teams.error());
        Json names = Json::array();
        for (const Team& team : *teams) names.push_back(team.name);
        out["teams"] = std::move(names);
        auto team = team_value(*connection, *teams);
        if (!team) return fail(team.error());
        out["team"] = std::move(*team);
    }
    return CommandOutcome{RenderKind::key_value(), {}, std::move(out), 0};
}

}  // namespace kestrune
