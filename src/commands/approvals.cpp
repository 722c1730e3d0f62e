/*
 * Implements the `approvals` family: listing a team's requests, the approve, reject and cancel
 * decisions on one request, and the policy preview. The reader maps the chosen subcommand word to
 * one alternative of the ApprovalsArgs variant. The runner dispatches on that alternative to a
 * helper that sends exactly one request. List and preview resolve the team first. The decisions
 * name the request by id alone and go to a path outside the team.
 */
#include "commands/approvals.hpp"

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;
using argparse::required_text;

namespace {

using Args = ApprovalsArgs;

// The three decisions share this grammar, a required positional ID and an optional --comment, so
// read_decision can read all of them.
Command decision_command(const char* word, const char* about) {
    return Command(word, about)
        .arg(positional("id", "ID").require())
        .arg(option("comment", "comment", "COMMENT"));
}

// approve, reject and cancel: the request's id and an optional comment.
template <class D>
ParseResult<ApprovalsArgs> read_decision(const Matches& m) {
    auto id = required_text(m, "id");
    if (!id) return std::unexpected(id.error());
    // D derives from Decision, so the inner braces initialize that base from id and comment.
    return ApprovalsArgs{D{{*id, m.get_one("comment")}}};
}

// ID, FEATURE, CHANGE, STATUS, REQUESTED BY, CREATED.
const std::vector<Column>& approval_list_columns() {
    // Built once on first call; the returned reference stays valid for the whole run.
    static const std::vector<Column> columns{
        {"ID", "/id"},         {"FEATURE", "/featureId"},        {"CHANGE", "/changeType"},
        {"STATUS", "/status"}, {"REQUESTED BY", "/requestedBy"}, {"CREATED", "/createdAt"},
    };
    return columns;
}

// {"comment": text} when a comment was given (even an empty one), else {}.
Json decision_body(const std::optional<std::string>& comment) {
    Json body = Json::object();
    // A comment given as an empty string is still sent, as {"comment": ""}; only an absent
    // --comment yields {}.
    if (comment) body["comment"] = *comment;
    return body;
}

Result<CommandOutcome> run_list(const CommandContext& context, const Args::List& list) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    // One value whatever it holds: the commas stay inside it.
    QueryPairs query{{"statuses", std::string(unicode::trim(list.status))}};
    // list_with_page_args applies --limit, --offset or --all on top of the statuses pair.
    auto answer = list_with_page_args(connection->client, {"teams", *team, "approval-requests"}, query, list.page);
    if (!answer) return fail(answer.error());
    return CommandOutcome{RenderKind::columns_of(approval_list_columns()), {}, std::move(*answer), 0};
}

// The request is named by its id alone, so no team is needed.
Result<CommandOutcome> run_decision(const CommandContext& context, const Args::Decision& decision, const char* word) {
    // The id is checked before connecting, so an id that cannot stand as one path segment fails
    // without a request.
    if (auto ok = check_path_segment(decision.id, "approval request id"); !ok) return fail(ok.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    // `word` becomes the last segment, e.g. approval-requests/R1/approve for request R1.
    return send_as_outcome(connection->client, HttpMethod::post(), {"approval-requests", decision.id, word}, {},
                           decision_body(decision.comment));
}

Result<CommandOutcome> run_preview(const CommandContext& context, const Args::Preview& preview) {
    // The body is read before connecting, so a bad DATA fails without a team lookup.
    auto body = read_data_arg(preview.data);
    if (!body) return fail(body.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    return send_as_outcome(connection->client, HttpMethod::post(), {"teams", *team, "approval-policy-preview"}, {},
                           std::move(*body));
}

}  // namespace

void ApprovalsArgs::grammar(argparse::Command& approvals) {
    Command list("list", "List the team's approval requests");
    list.arg(option("status", "status", "STATUS",
                    "Comma-separated statuses: pending, approved, rejected, cancelled, auto_approved")
                 .defaults_to("pending"));
    augment_page_args(list);
    approvals.subcommand(std::move(list));
    approvals.subcommand(decision_command("approve", "Approve a request (people only)"));
    approvals.subcommand(decision_command("reject", "Reject a request (people only)"));
    approvals.subcommand(decision_command("cancel", "Cancel a request"));
    approvals.subcommand(Command("preview", "Preview which policy and approvers a change would get (JSON body)")
                             .arg(option("data", "data", "DATA").require()));
    approvals.require_subcommand();
}

argparse::ParseResult<ApprovalsArgs> ApprovalsArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& m = *chosen->matches;
    argparse::RequiredValues r(m);
    // The list and preview branches read their values through `r` and hand the built args to
    // r.result.
    if (chosen->word == "list") return r.result(ApprovalsArgs{Args::List{r.text("status"), page_args_from_matches(m)}});
    if (chosen->word == "approve") return read_decision<Args::Approve>(m);
    if (chosen->word == "reject") return read_decision<Args::Reject>(m);
    if (chosen->word == "cancel") return read_decision<Args::Cancel>(m);
    if (chosen->word == "preview") return r.result(ApprovalsArgs{Args::Preview{r.text("data")}});
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

Result<CommandOutcome> run(CommandContext& context, ApprovalsArgs args) {
    const auto& command = args.command;
    if (auto* list = std::get_if<Args::List>(&command)) return run_list(context, *list);
    if (auto* approve = std::get_if<Args::Approve>(&command)) return run_decision(context, *approve, "approve");
    if (auto* reject = std::get_if<Args::Reject>(&command)) return run_decision(context, *reject, "reject");
    if (auto* cancel = std::get_if<Args::Cancel>(&command)) return run_decision(context, *cancel, "cancel");
    // Preview is the one alternative left once the other four are ruled out, so std::get cannot
    // fail here.
    return run_preview(context, std::get<Args::Preview>(command));
}

}  // namespace kestrune
