// `flags links`, `link` and `unlink`: a flag's Jira links.
#include "commands/flags/bodies.hpp"

namespace kestrune {

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Links& links) {
    return send_for_flag(connection, links.id_or_key, HttpMethod::get(), {"external-links"}, std::nullopt);
}

// Jira is the only tracker; the issue key and its address go out unchecked.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Link& link) {
    Json body{{"system", "jira"}, {"externalKey", link.issue}};
    if (link.issue_url) body["url"] = *link.issue_url;
    return send_for_flag(connection, link.id_or_key, HttpMethod::post(), {"external-links"}, body);
}

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Unlink& unlink) {
    return send_for_flag(connection, unlink.id_or_key, HttpMethod::del(), {"external-links", unlink.link_id},
                         std::nullopt);
}

}  // namespace kestrune
