/*
 * Turns the `flags` command line into a typed FlagsArgs value. FlagsArgs::grammar registers every
 * subcommand with its arguments, the argparse parser fills a Matches from it, and FlagsArgs::read
 * then picks the subcommand's matches and builds one alternative of FlagsArgs::Command. The two
 * ValueName tables serve both sides: their typed names become the grammar's allowed choices, and
 * their positions become the BulkAction and ScheduleAction values whose wire spellings go into
 * request bodies. kSubcommandWords maps a built command back to its word by the variant's
 * alternative index.
 */
#include "commands/flags_args.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrune {

using argparse::Command;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;
using argparse::required_text;
using argparse::PossibleValue;

namespace {

// One choice under two spellings: `typed` is what the grammar offers and required_choice matches,
// `wire` is what the *_wire_value functions return.
struct ValueName {
    const char* typed;  // on the command line
    const char* wire;   // in the request body
};

// A position here is the enum value: read_command casts the matched index to BulkAction and
// bulk_action_wire_value indexes back with it, so entries must keep the enum's order. For example
// "update-tags" matches index 1, becomes BulkAction 1, and later sends "update_tags".
constexpr std::array<ValueName, 5> kBulkActions{{
    {"update-owner", "update_owner"},
    {"update-tags", "update_tags"},
    {"update-lifecycle", "update_lifecycle"},
    {"archive", "archive"},
    {"export", "export"},
}};

// Same positional rule as kBulkActions: "stage-change" matches index 2, becomes ScheduleAction 2,
// and is sent as "STAGE_CHANGE".
constexpr std::array<ValueName, 4> kScheduleActions{{
    {"enable-feature", "ENABLE_FEATURE"},
    {"disable-feature", "DISABLE_FEATURE"},
    {"stage-change", "STAGE_CHANGE"},
    {"archive-feature", "ARCHIVE_FEATURE"},
}};

template <std::size_t N>
std::vector<PossibleValue> typed_names(const std::array<ValueName, N>& names) {
    std::vector<PossibleValue> out;
    // Built in table order, with the other two fields empty and false, just as the code_refs
    // choices are written by hand.
    for (const ValueName& v : names) out.push_back(PossibleValue{v.typed, {}, false});
    return out;
}

// The position of a typed name; the grammar accepts no other.
template <std::size_t N>
std::optional<std::size_t> typed_index(const std::array<ValueName, N>& names, std::string_view typed) {
    // Exact, case-sensitive comparison; a linear scan is enough for tables of four or five
    // entries.
    for (std::size_t i = 0; i < N; ++i)
        if (typed == names[i].typed) return i;
    return std::nullopt;
}

// Only `get` passes a help text; every other use leaves it empty.
argparse::Arg id_or_key(std::string help = {}) { return positional("id_or_key", "ID_OR_KEY", std::move(help)).require(); }
// The option only takes text; whether it is inline JSON, @file or - is decided wherever the text
// is later read.
argparse::Arg data() { return option("data", "data", "DATA").require(); }

Command list_command() {
    Command cmd("list", "List the team's flags");
    augment_page_args(cmd);
    cmd.arg(option("name", "name", "NAME", "Name contains"));
    cmd.arg(option("tag", "tag", "TAG"));
    cmd.arg(option("owner", "owner", "OWNER"));
    // The kinds listed in the help are not enforced here; any text passes through to the filter.
    cmd.arg(option("flag_kind", "flag-kind", "FLAG_KIND", "release, experiment, ops, permission, config or unclassified"));
    cmd.arg(option("external_key", "external-key", "EXTERNAL_KEY", "Only flags linked to this Jira issue"));
    cmd.arg(option("lifecycle_stage", "lifecycle-stage", "LIFECYCLE_STAGE"));
    cmd.arg(flag("stale", "stale", "Only stale flags"));
    cmd.arg(flag("include_archived", "include-archived", "Include archived flags"));
    // Restricted to the two words, so filters_from only needs to compare with "true".
    cmd.arg(option("code_refs", "code-refs", "CODE_REFS",
                   "true: only flags referenced in code on a default branch; false: only flags that are not")
                .values({{"true", {}, false}, {"false", {}, false}}));
    return cmd;
}

Command bulk_command() {
    Command cmd("bulk", "Run a bulk action on flags");
    // The actions come from kBulkActions; FLAGS is required and repeatable, so at least one flag
    // is given.
    cmd.arg(positional("action", "ACTION").require().values(typed_names(kBulkActions)));
    cmd.arg(positional("flags", "FLAGS").require().repeat());
    cmd.arg(option("owner", "owner", "OWNER", "New owner (update-owner)"));
    // The id is "tags" while the user types --tag; read_command reads it by the id.
    cmd.arg(option("tags", "tag", "TAGS", "Tags (update-tags); repeat for several").repeat());
    cmd.arg(option("lifecycle_stage", "lifecycle-stage", "LIFECYCLE_STAGE", "New lifecycle stage (update-lifecycle)"));
    cmd.arg(flag("yes", "yes", "Confirm archiving (archive)"));
    return cmd;
}

Command kill_command() {
    Command cmd("kill", "Emergency-disable a flag (kill switch)");
    cmd.arg(id_or_key());
    cmd.arg(option("reason", "reason", "REASON").require());
    // The range keeps the value inside 32 bits, which signed_32 relies on for its cast; zero and
    // negative minutes are still accepted.
    cmd.arg(option("rollback_in", "rollback-in", "MINUTES", "Re-enable automatically after this many minutes")
                .signed_range(INT32_MIN, INT32_MAX));
    cmd.arg(option("expires_at", "expires-at", "EXPIRES_AT", "When the override expires (RFC 3339)"));
    return cmd;
}

Command schedule_command() {
    Command cmd("schedule", "Schedule a change");
    cmd.arg(id_or_key());
    cmd.arg(option("action", "action", "ACTION").require().values(typed_names(kScheduleActions)));
    cmd.arg(option("at", "at", "AT", "When to apply it (RFC 3339)").require());
    cmd.arg(option("reason", "reason", "REASON").require());
    cmd.arg(option("stage", "stage", "STAGE", "Stage id (stage-change)"));
    cmd.arg(option("requested_status", "requested-status", "REQUESTED_STATUS",
                   "Requested stage status (stage-change), e.g. DEPLOYED"));
    cmd.arg(option("payload", "payload", "PAYLOAD", "Extra JSON payload"));
    cmd.arg(option("timezone", "timezone", "TIMEZONE"));
    return cmd;
}

// A required value the grammar guarantees; the error only for hand-made matches.
ParseResult<std::vector<std::string>> required_list(const Matches& m, const char* id) {
    auto values = m.get_many(id);
    // An empty list is treated as absent, giving the same missing-argument error the grammar
    // would.
    if (values.empty()) return std::unexpected(argparse::missing_argument_error(id));
    return values;
}

template <std::size_t N>
ParseResult<std::size_t> required_choice(const Matches& m, const char* id, const std::array<ValueName, N>& names) {
    // Presence is checked first, then membership. For example --action foo fails with "invalid
    // value 'foo' for 'action'".
    auto text = required_text(m, id);
    if (!text) return std::unexpected(text.error());
    auto index = typed_index(names, *text);
    if (!index) {
        argparse::ParseError error;
        error.kind = argparse::ErrorKind::InvalidValue;
        error.message = "invalid value '" + *text + "' for '" + id + "'";
        return std::unexpected(error);
    }
    return *index;
}

std::optional<std::int32_t> signed_32(const Matches& m, const char* id) {
    // Absent means nullopt, so Kill then carries no rollback and no rollbackInMinutes is sent.
    auto n = m.get_signed(id);
    if (!n) return std::nullopt;
    return static_cast<std::int32_t>(*n);  // the grammar's range keeps it in 32 bits
}

FlagFilters filters_from(const Matches& m) {
    FlagFilters f;
    f.name = m.get_one("name");
    f.tag = m.get_one("tag");
    f.owner = m.get_one("owner");
    f.flag_kind = m.get_one("flag_kind");
    f.external_key = m.get_one("external_key");
    f.lifecycle_stage = m.get_one("lifecycle_stage");
    f.stale = m.get_flag("stale");
    f.include_archived = m.get_flag("include_archived");
    // Absent leaves code_refs unset, so the filter is not applied; "false" gives false.
    if (auto refs = m.get_one("code_refs")) f.code_refs = *refs == "true";
    return f;
}

// Reads one subcommand. Each branch asks only for what its grammar requires.
ParseResult<FlagsArgs::Command> read_command(const std::string& name, const Matches& m) {
    using A = FlagsArgs;
// Declares the variable in the current branch and returns the error early, so each name may be
// used once per branch; the #undef below keeps the macro local to this function.
#define KESTRUNE_TRY(var, expr)                       \
    auto var = (expr);                                \
    if (!var) return std::unexpected(var.error())
    // Neither subcommand has a required value, so neither has an error path.
    if (name == "list") return A::List{page_args_from_matches(m), filters_from(m)};
    if (name == "kill-switches") return A::KillSwitches{};
    if (name == "create") {
        KESTRUNE_TRY(d, required_text(m, "data"));
        return A::Create{*d};
    }
    if (name == "archive") {
        KESTRUNE_TRY(flags, required_list(m, "flags"));
        return A::Archive{*flags, m.get_flag("yes")};
    }
    if (name == "bulk") {
        KESTRUNE_TRY(action, required_choice(m, "action", kBulkActions));
        KESTRUNE_TRY(flags, required_list(m, "flags"));
        // The index from required_choice is cast straight to the enum, which is why kBulkActions
        // must follow the enum order; --tag may be absent, giving an empty list.
        return A::Bulk{static_cast<BulkAction>(*action), *flags, m.get_one("owner"), m.get_many("tags"),
                       m.get_one("lifecycle_stage"), m.get_flag("yes")};
    }
    if (name == "unschedule") {
        KESTRUNE_TRY(change, required_text(m, "change_id"));
        return A::Unschedule{*change, m.get_one("reason")};
    }
    if (name == "reschedule") {
        KESTRUNE_TRY(change, required_text(m, "change_id"));
        KESTRUNE_TRY(at, required_text(m, "at"));
        return A::Reschedule{*change, *at, m.get_one("reason"), m.get_one("timezone")};
    }
    if (name == "search") {
        KESTRUNE_TRY(query, required_text(m, "query"));
        // Read as a plain signed value; the grammar allows the full 64-bit range, so nothing is
        // narrowed.
        return A::Search{*query, m.get_signed("limit")};
    }

    // Every other subcommand acts on one flag, named first.
    KESTRUNE_TRY(flag, required_text(m, "id_or_key"));
    // Any subcommand without ID_OR_KEY has to be matched above the id_or_key read. Below it, a
    // missing id_or_key returns before the name is compared, so an unmatched name with no
    // id_or_key gets a missing-argument error rather than the unknown-subcommand one.
    if (name == "get") return A::Get{*flag};
    if (name == "versions") return A::Versions{*flag};
    if (name == "impact") return A::Impact{*flag};
    if (name == "schedules") return A::Schedules{*flag};
    if (name == "links") return A::Links{*flag};
    // Both need the same data text and differ only in the type they build.
    if (name == "update" || name == "impact-preview") {
        KESTRUNE_TRY(d, required_text(m, "data"));
        if (name == "update") return A::Update{*flag, *d};
        return A::ImpactPreview{*flag, *d};
    }
    // Both need a version id; only rollback also reads --yes.
    if (name == "diff" || name == "rollback") {
        KESTRUNE_TRY(version, required_text(m, "version_id"));
        if (name == "diff") return A::Diff{*flag, *version};
        return A::Rollback{*flag, *version, m.get_flag("yes")};
    }
    if (name == "kill") {
        KESTRUNE_TRY(reason, required_text(m, "reason"));
        return A::Kill{*flag, *reason, signed_32(m, "rollback_in"), m.get_one("expires_at")};
    }
    if (name == "unkill") {
        KESTRUNE_TRY(reason, required_text(m, "reason"));
        return A::Unkill{*flag, *reason};
    }
    if (name == "schedule") {
        KESTRUNE_TRY(action, required_choice(m, "action", kScheduleActions));
        KESTRUNE_TRY(at, required_text(m, "at"));
        KESTRUNE_TRY(reason, required_text(m, "reason"));
        // The payload stays as text here; the schedule run_subcommand reads it through
        // read_data_arg before looking the flag up.
        return A::Schedule{*flag,
                           static_cast<ScheduleAction>(*action),
                           *at,
                           *reason,
                           m.get_one("stage"),
                           m.get_one("requested_status"),
                           m.get_one("payload"),
                           m.get_one("timezone")};
    }
    if (name == "link") {
        KESTRUNE_TRY(issue, required_text(m, "issue"));
        return A::Link{*flag, *issue, m.get_one("issue_url")};
    }
    if (name == "unlink") {
        KESTRUNE_TRY(link, required_text(m, "link_id"));
        return A::Unlink{*flag, *link};
    }
#undef KESTRUNE_TRY
    // Reached only when no branch matched. The grammar registers the same 22 words, so this
    // matters only for matches that were not produced by it.
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

// Indexed by the variant's alternative index, so the words must follow the alternatives' order.
// The size is the variant size, so one word too many fails to compile.
constexpr std::array<const char*, std::variant_size_v<FlagsArgs::Command>> kSubcommandWords{
    "list",      "get",      "create",        "update",     "archive",    "bulk",       "versions", "diff",
    "rollback",  "impact",   "impact-preview", "kill",      "unkill",     "kill-switches", "schedules", "schedule",
    "unschedule", "reschedule", "links",      "link",       "unlink",     "search"};

}  // namespace

// The enum value is used as the table index, matching the cast in read_command.
const char* bulk_action_wire_value(BulkAction action) { return kBulkActions[static_cast<std::size_t>(action)].wire; }

const char* schedule_action_wire_value(ScheduleAction action) {
    return kScheduleActions[static_cast<std::size_t>(action)].wire;
}

// Returns the word at the held alternative's index, which is correct only while kSubcommandWords
// follows the variant's order.
const char* flags_subcommand_word(const FlagsArgs& args) { return kSubcommandWords[args.command.index()]; }

// The argument ids given here are the keys read_command asks Matches for. Renaming an id on only
// one side makes the required read fail with a missing-argument error.
void FlagsArgs::grammar(argparse::Command& flags) {
    flags.subcommand(list_command());
    flags.subcommand(argparse::Command("get", "Show one flag by id or key").arg(id_or_key("Feature id (UUID) or key")));
    flags.subcommand(argparse::Command("create", "Create a flag from JSON (inline, @file or - for stdin)").arg(data()));
    flags.subcommand(argparse::Command("update", "Change a flag with a JSON body").arg(id_or_key()).arg(data()));
    flags.subcommand(argparse::Command("archive", "Archive flags (asks for --yes)")
                         .arg(positional("flags", "FLAGS").require().repeat())
                         .arg(flag("yes", "yes", "Confirm archiving")));
    flags.subcommand(bulk_command());
    flags.subcommand(argparse::Command("versions", "List a flag's versions").arg(id_or_key()));
    flags.subcommand(argparse::Command("diff", "Show what changed in a version")
                         .arg(id_or_key())
                         .arg(positional("version_id", "VERSION_ID").require()));
    flags.subcommand(argparse::Command("rollback", "Roll a flag back to a version")
                         .arg(id_or_key())
                         .arg(positional("version_id", "VERSION_ID").require())
                         .arg(flag("yes", "yes", "Confirm when the rollback archives the flag")));
    flags.subcommand(argparse::Command("impact", "Show flags that depend on this one").arg(id_or_key()));
    flags.subcommand(
        argparse::Command("impact-preview", "Preview the impact of a change (JSON body)").arg(id_or_key()).arg(data()));
    flags.subcommand(kill_command());
    flags.subcommand(argparse::Command("unkill", "Lift an emergency disable")
                         .arg(id_or_key())
                         .arg(option("reason", "reason", "REASON").require()));
    flags.subcommand(argparse::Command("kill-switches", "List active kill switches"));
    flags.subcommand(argparse::Command("schedules", "List a flag's scheduled changes").arg(id_or_key()));
    flags.subcommand(schedule_command());
    flags.subcommand(argparse::Command("unschedule", "Cancel a scheduled change")
                         .arg(positional("change_id", "CHANGE_ID").require())
                         .arg(option("reason", "reason", "REASON")));
    flags.subcommand(argparse::Command("reschedule", "Move a scheduled change")
                         .arg(positional("change_id", "CHANGE_ID").require())
                         .arg(option("at", "at", "AT").require())
                         .arg(option("reason", "reason", "REASON"))
                         .arg(option("timezone", "timezone", "TIMEZONE")));
    flags.subcommand(argparse::Command("links", "List a flag's Jira links").arg(id_or_key()));
    flags.subcommand(argparse::Command("link", "Link a flag to a Jira issue")
                         .arg(id_or_key())
                         .arg(positional("issue", "ISSUE", "Issue key such as PROJ-123").require())
                         .arg(option("issue_url", "issue-url", "ISSUE_URL",
                                     "Link to the issue (`--url` is the backend address)")));
    flags.subcommand(argparse::Command("unlink", "Remove a Jira link")
                         .arg(id_or_key())
                         .arg(positional("link_id", "LINK_ID").require()));
    flags.subcommand(argparse::Command("search", "Find flags with a natural-language query (AI)")
                         .arg(positional("query", "QUERY").require())
                         .arg(option("limit", "limit", "LIMIT").signed_range(INT64_MIN, INT64_MAX)));
    // The parser should then always supply a subcommand, but read still checks for one.
    flags.require_subcommand();
    flags.about = "Read flags";
}

argparse::ParseResult<FlagsArgs> FlagsArgs::read(const argparse::Matches& flags) {
    const std::string* name = flags.subcommand_name();
    // When a name is present, its subcommand matches are dereferenced without a further check.
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    auto command = read_command(*name, *flags.subcommand_matches());
    if (!command) return std::unexpected(command.error());
    return FlagsArgs{std::move(*command)};
}

}  // namespace kestrune
