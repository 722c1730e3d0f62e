/*
 * The external-link subcommands of `flags`, plus its search. links, link and unlink act on one
 * flag's external-links collection through send_for_flag, which resolves the flag first. search
 * skips the flag lookup and posts straight to the team's nl-search path.
 */
#include "commands/flags_bodies.hpp"
#include "commands/requests.hpp"

namespace kestrune {

Result<CommandOutcome> run_flags_links(const Connection& connection, const FlagsArgs::Links& links) {
    return send_for_flag(connection, links.id_or_key, HttpMethod::get(), {"external-links"}, std::nullopt);
}

// Jira is the only tracker; the issue key and its address go out unchecked.
Result<CommandOutcome> run_flags_link(const Connection& connection, const FlagsArgs::Link& link) {
    // The body always names the tracker and the key, and `url` is added only when given, e.g.
    // {"system":"jira","externalKey":"ABC-1"}.
    Json body{{"system", "jira"}, {"externalKey", link.issue}};
    if (link.issue_url) body["url"] = *link.issue_url;
    return send_for_flag(connection, link.id_or_key, HttpMethod::post(), {"external-links"}, body);
}

Result<CommandOutcome> run_flags_unlink(const Connection& connection, const FlagsArgs::Unlink& unlink) {
    // The link id becomes the last path segment: features/{id}/external-links/{link_id}.
    return send_for_flag(connection, unlink.id_or_key, HttpMethod::del(), {"external-links", unlink.link_id},
                         std::nullopt);
}

// Unlike kill-switches, the search always belongs to one team.
Result<CommandOutcome> run_flags_search(const Connection& connection, const FlagsArgs::Search& search) {
    auto team = require_team_id(connection);
    // Without a team no request is sent.
    if (!team) return fail(team.error());
    Json body{{"query", search.query}};
    // `limit` is sent only when the user gave one.
    if (search.limit) body["limit"] = *search.limit;
    return send_as_outcome(connection.client, HttpMethod::post(), {"teams", *team, "features", "nl-search"}, {}, body);
}

}  // namespace kestrune
