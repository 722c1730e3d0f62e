/*
 * Defines the same `approvals` grammar as the command file and a reader built on the raw Matches
 * calls. It reads subcommand_name and subcommand_matches directly instead of a chosen-subcommand
 * helper. The three decisions share one Decision reader, whose result is then wrapped in Approve,
 * Reject or Cancel by subcommand word. Values are kept exactly as typed, with no trimming.
 */
#include "commands/approvals_args.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;

namespace {

Command decision_command(const char* word, const char* about) {
    return Command(word, about)
        .arg(positional("id", "ID").require())
        .arg(option("comment", "comment", "COMMENT"));
}

// A missing id becomes a missing-argument error naming "id", even though the grammar already marks
// it required.
ParseResult<ApprovalsArgs::Decision> read_decision(const Matches& m) {
    auto id = m.get_one("id");
    if (!id) return std::unexpected(argparse::missing_argument_error("id"));
    // The comment stays optional: absent when --comment was not given.
    return ApprovalsArgs::Decision{*id, m.get_one("comment")};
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
    // A null name means no subcommand was chosen, and that is reported before subcommand_matches
    // is dereferenced.
    const std::string* name = matches.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    const Matches& m = *matches.subcommand_matches();
    if (*name == "list") {
        auto status = m.get_one("status");
        // With the "pending" default in the grammar, this error shows up only if the parse result
        // lacks the default.
        if (!status) return std::unexpected(argparse::missing_argument_error("status"));
        return ApprovalsArgs{ApprovalsArgs::List{*status, page_args_from_matches(m)}};
    }
    if (*name == "approve" || *name == "reject" || *name == "cancel") {
        auto decision = read_decision(m);
        if (!decision) return std::unexpected(decision.error());
        // Decision is the base of Approve, so the moved decision initializes that base directly.
        if (*name == "approve") return ApprovalsArgs{ApprovalsArgs::Approve{std::move(*decision)}};
        if (*name == "reject") return ApprovalsArgs{ApprovalsArgs::Reject{std::move(*decision)}};
        // Only "cancel" reaches this line, since the enclosing test admits just the three words.
        return ApprovalsArgs{ApprovalsArgs::Cancel{std::move(*decision)}};
    }
    if (*name == "preview") {
        auto data = m.get_one("data");
        if (!data) return std::unexpected(argparse::missing_argument_error("data"));
        return ApprovalsArgs{ApprovalsArgs::Preview{*data}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

}  // namespace kestrune
