// Grammar of `flags` and the reader that builds FlagsArgs from a parse result.
#include "commands/flags/flags.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrune {

using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;
using argparse::required_text;
using argparse::PossibleValue;

namespace {

// A value name of an action list: what the user types, and what the backend receives for it.
struct ValueName {
    const char* typed;  // on the command line
    const char* wire;   // in the request body
};

// The position in this list is the BulkAction value: `read_command` casts the typed name's index
// to the enum, and `bulk_action_wire_value` indexes back by the enum. For example "update-tags" is
// at index 1, which gives UpdateTags and "update_tags". The order must follow the enum.
constexpr std::array<ValueName, 5> kBulkActions{{
    {"update-owner", "update_owner"},
    {"update-tags", "update_tags"},
    {"update-lifecycle", "update_lifecycle"},
    {"archive", "archive"},
    {"export", "export"},
}};

// Indexed by ScheduleAction in the same way: "stage-change" is at index 2, which gives StageChange
// and "STAGE_CHANGE".
constexpr std::array<ValueName, 4> kScheduleActions{{
    {"enable-feature", "ENABLE_FEATURE"},
    {"disable-feature", "DISABLE_FEATURE"},
    {"stage-change", "STAGE_CHANGE"},
    {"archive-feature", "ARCHIVE_FEATURE"},
}};

// Only the typed names become the grammar's accepted values, so a wire name typed on the command
// line is refused.
template <std::size_t N>
std::vector<PossibleValue> typed_names(const std::array<ValueName, N>& names) {
    std::vector<PossibleValue> out;
    for (const ValueName& v : names) out.push_back(PossibleValue{v.typed, {}, false});
    return out;
}

// The position of a typed name; the grammar accepts no other.
template <std::size_t N>
std::optional<std::size_t> typed_index(const std::array<ValueName, N>& names, std::string_view typed) {
    for (std::size_t i = 0; i < N; ++i)
        if (typed == names[i].typed) return i;
    return std::nullopt;
}

// A required positional; only `get` passes its own help text.
argparse::Arg id_or_key(std::string help = {}) { return positional("id_or_key", "ID_OR_KEY", std::move(help)).require(); }
// The DATA text is kept as typed here; `run` reads it as a JSON document before connecting.
argparse::Arg data() { return option("data", "data", "DATA").require(); }

argparse::Command list_command() {
    argparse::Command cmd("list", "List the team's flags");
    augment_page_args(cmd);
    cmd.arg(option("name", "name", "NAME", "Name contains"));
    cmd.arg(option("tag", "tag", "TAG"));
    cmd.arg(option("owner", "owner", "OWNER"));
    cmd.arg(option("flag_kind", "flag-kind", "FLAG_KIND", "release, experiment, ops, permission, config or unclassified"));
    cmd.arg(option("external_key", "external-key", "EXTERNAL_KEY", "Only flags linked to this Jira issue"));
    cmd.arg(option("lifecycle_stage", "lifecycle-stage", "LIFECYCLE_STAGE"));
    cmd.arg(flag("stale", "stale", "Only stale flags"));
    cmd.arg(flag("include_archived", "include-archived", "Include archived flags"));
    // Limited to "true" and "false", so `filters_from` can treat anything but "true" as false.
    cmd.arg(option("code_refs", "code-refs", "CODE_REFS",
                   "true: only flags referenced in code on a default branch; false: only flags that are not")
                .values({{"true", {}, false}, {"false", {}, false}}));
    return cmd;
}

argparse::Command bulk_command() {
    argparse::Command cmd("bulk", "Run a bulk action on flags");
    // The action comes first and the flags after it. The action-specific options below are all
    // optional and are accepted with any action.
    cmd.arg(positional("action", "ACTION").require().values(typed_names(kBulkActions)));
    cmd.arg(positional("flags", "FLAGS").require().repeat());
    cmd.arg(option("owner", "owner", "OWNER", "New owner (update-owner)"));
    // The id is "tags" while the option is --tag: each repeated --tag collects under "tags", which
    // `read_command` reads with `get_many`.
    cmd.arg(option("tags", "tag", "TAGS", "Tags (update-tags); repeat for several").repeat());
    cmd.arg(option("lifecycle_stage", "lifecycle-stage", "LIFECYCLE_STAGE", "New lifecycle stage (update-lifecycle)"));
    cmd.arg(flag("yes", "yes", "Confirm archiving (archive)"));
    return cmd;
}

argparse::Command kill_command() {
    argparse::Command cmd("kill", "Emergency-disable a flag (kill switch)");
    cmd.arg(id_or_key());
    cmd.arg(option("reason", "reason", "REASON").require());
    // The 32-bit range is what lets `signed_32` narrow the value without loss.
    cmd.arg(option("rollback_in", "rollback-in", "MINUTES", "Re-enable automatically after this many minutes")
                .signed_range(INT32_MIN, INT32_MAX));
    cmd.arg(option("expires_at", "expires-at", "EXPIRES_AT", "When the override expires (RFC 3339)"));
    return cmd;
}

argparse::Command schedule_command() {
    argparse::Command cmd("schedule", "Schedule a change");
    cmd.arg(id_or_key());
    // Unlike `bulk`, the action here is an option, not a positional.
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

// One of the value names of a list, as an index; an unknown one is kept as
// the reader's error.
template <std::size_t N>
std::size_t choice(argparse::RequiredValues& r, const Matches& m, const char* id,
                   const std::array<ValueName, N>& names) {
    // On failure, `r.keep` records the error and returns the placeholder index 0 so the record can
    // still be built. `r.result` then reports the kept error.
    auto typed = required_text(m, id);
    if (!typed) return r.keep(typed.error(), std::size_t{0});
    auto index = typed_index(names, *typed);
    // A name outside the list, for example "x" for "action", gives "invalid value 'x' for
    // 'action'".
    if (!index) {
        argparse::ParseError error;
        error.kind = argparse::ErrorKind::InvalidValue;
        error.message = "invalid value '" + *typed + "' for '" + id + "'";
        return r.keep(std::move(error), std::size_t{0});
    }
    return *index;
}

// An absent option stays absent; it does not become zero.
std::optional<std::int32_t> signed_32(const Matches& m, const char* id) {
    auto n = m.get_signed(id);
    if (!n) return std::nullopt;
    return static_cast<std::int32_t>(*n);  // the grammar's range keeps it in 32 bits
}

// Each text filter is left empty unless it is given. `code_refs` is set only when typed, to true
// for "true" and false for "false".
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
    if (auto refs = m.get_one("code_refs")) f.code_refs = *refs == "true";
    return f;
}

// Reads one subcommand, each in its own line.
ParseResult<FlagsArgs::Command> read_command(std::string_view word, const Matches& m) {
    using A = FlagsArgs;
    // One collector for the whole subcommand, so any required value that fails is reported through
    // `r.result`.
    argparse::RequiredValues r(m);
    // `list` and `kill-switches` read no required value and skip `r.result`.
    if (word == "list") return A::List{page_args_from_matches(m), filters_from(m)};
    if (word == "get") return r.result(A::Get{r.text("id_or_key")});
    if (word == "create") return r.result(A::Create{r.text("data")});
    if (word == "update") return r.result(A::Update{r.text("id_or_key"), r.text("data")});
    if (word == "archive") return r.result(A::Archive{r.list("flags"), m.get_flag("yes")});
    // The fields are given in the order of FlagsArgs::Bulk's members, which is aggregate
    // initialisation's order.
    if (word == "bulk")
        return r.result(A::Bulk{static_cast<BulkAction>(choice(r, m, "action", kBulkActions)), r.list("flags"),
                                m.get_one("owner"), m.get_many("tags"), m.get_one("lifecycle_stage"),
                                m.get_flag("yes")});
    if (word == "versions") return r.result(A::Versions{r.text("id_or_key")});
    if (word == "diff") return r.result(A::Diff{r.text("id_or_key"), r.text("version_id")});
    if (word == "rollback") return r.result(A::Rollback{r.text("id_or_key"), r.text("version_id"), m.get_flag("yes")});
    if (word == "impact") return r.result(A::Impact{r.text("id_or_key")});
    if (word == "impact-preview") return r.result(A::ImpactPreview{r.text("id_or_key"), r.text("data")});
    if (word == "kill")
        return r.result(A::Kill{r.text("id_or_key"), r.text("reason"), signed_32(m, "rollback_in"),
                                m.get_one("expires_at")});
    if (word == "unkill") return r.result(A::Unkill{r.text("id_or_key"), r.text("reason")});
    if (word == "kill-switches") return A::KillSwitches{};
    if (word == "schedules") return r.result(A::Schedules{r.text("id_or_key")});
    if (word == "schedule")
        return r.result(A::Schedule{r.text("id_or_key"),
                                    static_cast<ScheduleAction>(choice(r, m, "action", kScheduleActions)),
                                    r.text("at"),
                                    r.text("reason"),
                                    m.get_one("stage"),
                                    m.get_one("requested_status"),
                                    m.get_one("payload"),
                                    m.get_one("timezone")});
    if (word == "unschedule") return r.result(A::Unschedule{r.text("change_id"), m.get_one("reason")});
    if (word == "reschedule")
        return r.result(
            A::Reschedule{r.text("change_id"), r.text("at"), m.get_one("reason"), m.get_one("timezone")});
    if (word == "links") return r.result(A::Links{r.text("id_or_key")});
    if (word == "link") return r.result(A::Link{r.text("id_or_key"), r.text("issue"), m.get_one("issue_url")});
    if (word == "unlink") return r.result(A::Unlink{r.text("id_or_key"), r.text("link_id")});
    // Read at full 64-bit width, matching the grammar's `signed_range(INT64_MIN, INT64_MAX)`, so
    // no narrowing is needed.
    if (word == "search") return r.result(A::Search{r.text("query"), m.get_signed("limit")});
    // Reached only for a word that none of the lines above matches.
    return std::unexpected(argparse::unknown_subcommand_error(word));
}

// Sized by the variant and listed in its alternative order, so `flags_subcommand_word` can index
// by `command.index()`. For example, index 10 is ImpactPreview, which gives "impact-preview".
constexpr std::array<const char*, std::variant_size_v<FlagsArgs::Command>> kSubcommandWords{
    "list",      "get",      "create",        "update",     "archive",    "bulk",       "versions", "diff",
    "rollback",  "impact",   "impact-preview", "kill",      "unkill",     "kill-switches", "schedules", "schedule",
    "unschedule", "reschedule", "links",      "link",       "unlink",     "search"};

}  // namespace

// Indexes the table by the enum's value, so an enum value outside the table's five entries has no
// name.
const char* bulk_action_wire_value(BulkAction action) { return kBulkActions[static_cast<std::size_t>(action)].wire; }

const char* schedule_action_wire_value(ScheduleAction action) {
    return kScheduleActions[static_cast<std::size_t>(action)].wire;
}

// Depends on `kSubcommandWords` following FlagsArgs::Command's order.
const char* flags_subcommand_word(const FlagsArgs& args) { return kSubcommandWords[args.command.index()]; }

// Each word registered here must match a word in `read_command`; a registered word it lacks would
// come back as an unknown subcommand.
void FlagsArgs::grammar(argparse::Command& flags) {
    flags.subcommand(list_command());
    flags.subcommand(argparse::Command("get", "Show one flag by id or key").arg(id_or_key("Feature id (UUID) or key")));
    flags.subcommand(argparse::Command("create", "Create a flag from JSON (inline, @file or - for stdin)").arg(data()));
    flags.subcommand(argparse::Command("update", "Change a flag with a JSON body").arg(id_or_key()).arg(data()));
    // --yes is optional in the grammar; `run` refuses to archive without it.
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
    // A bare `flags` with no subcommand is refused by the parser.
    flags.require_subcommand();
}

// The chosen subcommand's word and matches go to `read_command`. A parse error from either step is
// passed back unchanged.
argparse::ParseResult<FlagsArgs> FlagsArgs::read(const argparse::Matches& flags) {
    auto chosen = argparse::chosen_subcommand(flags);
    if (!chosen) return std::unexpected(chosen.error());
    auto command = read_command(chosen->word, *chosen->matches);
    if (!command) return std::unexpected(command.error());
    return FlagsArgs{std::move(*command)};
}

}  // namespace kestrune
