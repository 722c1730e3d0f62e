// The `flags` grammar: subcommands, their texts, and what the reader builds.
#include <gtest/gtest.h>

#include "cli.hpp"

namespace kestrune {
namespace {

using argparse::ParseOutcome;
using Kind = ParseOutcome::Kind;

// Prepends the program name and the `flags` word, so callers pass only what follows; `{"get",
// "k"}` is parsed as `kestrune flags get k`. The vector is taken by value, so the inserts never
// touch the caller's list.
ParseOutcome parse_words(std::vector<std::string> words) {
    words.insert(words.begin(), "kestrune");
    words.insert(words.begin() + 1, "flags");
    return argparse::parse(Cli::command(), words);
}

// The FlagsArgs of `kestrune flags WORDS...`; fails the test on any stop.
FlagsArgs read(std::vector<std::string> words) {
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
    // returning void. The failure message carries the parser's text, so a stop such as a usage
    // error shows why.
    ParseOutcome out = parse_words(words);
    EXPECT_EQ(out.kind, Kind::Matched) << out.text;
    auto command = cli_command_from_matches(out.matches);
    EXPECT_TRUE(command.has_value());
    // When parsing or conversion fails, the test has already been marked failed. An empty
    // KillSwitches value is returned so the caller keeps running and its own checks report the
    // rest.
    if (!command || !std::holds_alternative<FlagsArgs>(*command)) return FlagsArgs{FlagsArgs::KillSwitches{}};
    return std::get<FlagsArgs>(*command);
}

// Narrows the FlagsArgs variant to the subcommand type a test expects. On a mismatch it prints the
// word of the variant actually built, then returns a default `T`, so field checks fail instead of
// throwing `bad_variant_access`.
template <class T>
T read_as(std::vector<std::string> words) {
    FlagsArgs args = read(std::move(words));
    EXPECT_TRUE(std::holds_alternative<T>(args.command)) << flags_subcommand_word(args);
    if (auto* value = std::get_if<T>(&args.command)) return *value;
    return T{};
}

// The reference points into `root`, so `root` must outlive every use of the result. The `flags`
// subcommand must exist, because the lookup result is dereferenced without a check.
const argparse::Command& flags_command(const argparse::Command& root) { return *root.find_subcommand("flags"); }

TEST(FlagsGrammar, SubcommandsInOrderWithTheirAboutTexts) {
    // The order of this list is part of what is checked: entry `i` is compared with subcommand
    // `i`, so reordering subcommands in the grammar fails here.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"list", "List the team's flags"},
        {"get", "Show one flag by id or key"},
        {"create", "Create a flag from JSON (inline, @file or - for stdin)"},
        {"update", "Change a flag with a JSON body"},
        {"archive", "Archive flags (asks for --yes)"},
        {"bulk", "Run a bulk action on flags"},
        {"versions", "List a flag's versions"},
        {"diff", "Show what changed in a version"},
        {"rollback", "Roll a flag back to a version"},
        {"impact", "Show flags that depend on this one"},
        {"impact-preview", "Preview the impact of a change (JSON body)"},
        {"kill", "Emergency-disable a flag (kill switch)"},
        {"unkill", "Lift an emergency disable"},
        {"kill-switches", "List active kill switches"},
        {"schedules", "List a flag's scheduled changes"},
        {"schedule", "Schedule a change"},
        {"unschedule", "Cancel a scheduled change"},
        {"reschedule", "Move a scheduled change"},
        {"links", "List a flag's Jira links"},
        {"link", "Link a flag to a Jira issue"},
        {"unlink", "Remove a Jira link"},
        {"search", "Find flags with a natural-language query (AI)"},
    };
    argparse::Command root = Cli::command();
    const argparse::Command& flags = flags_command(root);
    EXPECT_EQ(flags.about, "Read flags");
    EXPECT_TRUE(flags.subcommand_required);
    // Checked fatally first so the index loop below stays in range for both vectors.
    ASSERT_EQ(flags.subcommands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const argparse::Command& sub = flags.subcommands[i];
        EXPECT_EQ(sub.name, expected[i].first);
        EXPECT_EQ(sub.about, expected[i].second) << sub.name;
        EXPECT_FALSE(sub.hidden) << sub.name;
        // The flag argument comes first wherever there is one; only get explains it.
        if (const argparse::Arg* flag = sub.find_arg("id_or_key")) {
            // Compares addresses, not names, so the argument must really be the first element of
            // `args`, not just present somewhere. The lookup uses the id `id_or_key`, while users
            // see the value name `ID_OR_KEY`.
            EXPECT_EQ(&sub.args.front(), flag) << sub.name;
            EXPECT_EQ(flag->value_name, "ID_OR_KEY");
            EXPECT_TRUE(flag->required && flag->positional);
            // Every other subcommand's flag argument has empty help; only `get` carries the text.
            EXPECT_EQ(flag->help, sub.name == "get" ? "Feature id (UUID) or key" : "") << sub.name;
        }
    }
}

TEST(FlagsGrammar, ListArgumentsInOrder) {
    argparse::Command root = Cli::command();
    const argparse::Command& list = *flags_command(root).find_subcommand("list");
    std::vector<std::string> longs;
    // Long names use hyphens (`flag-kind`), while `find_arg` below looks up ids with underscores
    // (`flag_kind`).
    for (const auto& a : list.args) longs.push_back(a.long_name);
    EXPECT_EQ(longs, (std::vector<std::string>{"limit", "offset", "all", "name", "tag", "owner", "flag-kind",
                                               "external-key", "lifecycle-stage", "stale", "include-archived",
                                               "code-refs"}));
    EXPECT_EQ(list.find_arg("flag_kind")->help, "release, experiment, ops, permission, config or unclassified");
    EXPECT_EQ(list.find_arg("tag")->help, "");
}

TEST(FlagsGrammar, ListReadsPagingAndFilters) {
    auto bare = read_as<FlagsArgs::List>({"list"});
    // With no options, every optional paging and filter field stays unset rather than holding a
    // default such as 0 or an empty string.
    EXPECT_FALSE(bare.page.limit || bare.page.offset || bare.page.all);
    EXPECT_FALSE(bare.filters.name || bare.filters.tag || bare.filters.code_refs);
    EXPECT_FALSE(bare.filters.stale || bare.filters.include_archived);

    // Values pass through verbatim: an empty owner stays set but empty, `a,b` is not split, ` live
    // ` keeps its spaces, and `whatever` is accepted even though the help lists fixed kinds.
    // `--code-refs false` sets the field to false, which differs from leaving it unset.
    auto all = read_as<FlagsArgs::List>({"list", "--include-archived", "--stale", "--code-refs", "false", "--name",
                                         "pay", "--owner", "", "--tag", "a,b", "--flag-kind", "whatever",
                                         "--external-key", "PROJ-1", "--lifecycle-stage", " live ", "--all"});
    EXPECT_TRUE(all.page.all);
    EXPECT_EQ(all.filters.name, "pay");
    EXPECT_EQ(all.filters.owner, "");
    EXPECT_EQ(all.filters.tag, "a,b");
    EXPECT_EQ(all.filters.flag_kind, "whatever");
    EXPECT_EQ(all.filters.external_key, "PROJ-1");
    EXPECT_EQ(all.filters.lifecycle_stage, " live ");
    EXPECT_TRUE(all.filters.stale && all.filters.include_archived);
    EXPECT_EQ(all.filters.code_refs, false);

    // The `=` form lets a negative value through: `--limit=-5` gives -5. The usage cases below
    // show that `--limit -5` is rejected, because `-5` is then read as an option.
    auto paged = read_as<FlagsArgs::List>({"list", "--limit=-5", "--offset", "500", "--code-refs", "true"});
    EXPECT_EQ(paged.page.limit, -5);
    EXPECT_EQ(paged.page.offset, 500);
    EXPECT_EQ(paged.filters.code_refs, true);
}

TEST(FlagsGrammar, OneFlagSubcommandsKeepTheArgumentAsTyped) {
    // Leading and trailing spaces survive; the parser does no trimming.
    EXPECT_EQ(read_as<FlagsArgs::Get>({"get", " checkout "}).id_or_key, " checkout ");
    EXPECT_EQ(read_as<FlagsArgs::Versions>({"versions", "k"}).id_or_key, "k");
    EXPECT_EQ(read_as<FlagsArgs::Impact>({"impact", "k"}).id_or_key, "k");
    EXPECT_EQ(read_as<FlagsArgs::Schedules>({"schedules", "k"}).id_or_key, "k");
    EXPECT_EQ(read_as<FlagsArgs::Links>({"links", "k"}).id_or_key, "k");

    auto create = read_as<FlagsArgs::Create>({"create", "--data", "-"});
    EXPECT_EQ(create.data, "-");
    auto update = read_as<FlagsArgs::Update>({"update", "k", "--data", "@f.json"});
    EXPECT_EQ(update.id_or_key, "k");
    EXPECT_EQ(update.data, "@f.json");
    // The option may come before the positional flag argument.
    auto preview = read_as<FlagsArgs::ImpactPreview>({"impact-preview", "--data={}", "k"});
    EXPECT_EQ(preview.id_or_key, "k");
    EXPECT_EQ(preview.data, "{}");

    // The slash in `v/1` is kept as typed; nothing is split or escaped at parse time.
    auto diff = read_as<FlagsArgs::Diff>({"diff", "k", "v/1"});
    EXPECT_EQ(diff.version_id, "v/1");
    auto rollback = read_as<FlagsArgs::Rollback>({"rollback", "k", "v1", "--yes"});
    EXPECT_EQ(rollback.version_id, "v1");
    EXPECT_TRUE(rollback.yes);
    EXPECT_FALSE(read_as<FlagsArgs::Rollback>({"rollback", "k", "v1"}).yes);
}

TEST(FlagsGrammar, ArchiveAndBulk) {
    // Duplicates are kept, in order.
    auto archive = read_as<FlagsArgs::Archive>({"archive", "a", "b", "a"});
    EXPECT_EQ(archive.flags, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_FALSE(archive.yes);
    EXPECT_TRUE(read_as<FlagsArgs::Archive>({"archive", "--yes", "a"}).yes);

    // In `bulk`, `--tag` repeats and collects into a vector. In `list`, a second `--tag` is a
    // usage error.
    auto bulk = read_as<FlagsArgs::Bulk>({"bulk", "update-tags", "a", "b", "--tag", "x", "--tag", "y", "--owner",
                                          "o", "--lifecycle-stage", "s", "--yes"});
    EXPECT_EQ(bulk.action, BulkAction::UpdateTags);
    EXPECT_EQ(bulk.flags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(bulk.tags, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(bulk.owner, "o");
    EXPECT_EQ(bulk.lifecycle_stage, "s");
    EXPECT_TRUE(bulk.yes);
    auto plain = read_as<FlagsArgs::Bulk>({"bulk", "export", "a"});
    EXPECT_EQ(plain.action, BulkAction::Export);
    EXPECT_TRUE(plain.tags.empty());
    EXPECT_FALSE(plain.owner || plain.lifecycle_stage || plain.yes);

    // Each pair links a CLI word to an enum value, and `wire` holds the matching API string at the
    // same index. For example, `update-owner` reads as UpdateOwner, which is sent as
    // `update_owner`: hyphens on the command line, underscores on the wire.
    const std::vector<std::pair<std::string, BulkAction>> actions{{"update-owner", BulkAction::UpdateOwner},
                                                                  {"update-tags", BulkAction::UpdateTags},
                                                                  {"update-lifecycle", BulkAction::UpdateLifecycle},
                                                                  {"archive", BulkAction::Archive},
                                                                  {"export", BulkAction::Export}};
    const std::vector<std::string> wire{"update_owner", "update_tags", "update_lifecycle", "archive", "export"};
    for (std::size_t i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(read_as<FlagsArgs::Bulk>({"bulk", actions[i].first, "f"}).action, actions[i].second);
        EXPECT_EQ(bulk_action_wire_value(actions[i].second), wire[i]);
    }
}

TEST(FlagsGrammar, KillSwitchesSchedulesLinksAndSearch) {
    // `--rollback-in=-2147483648` reaches INT32_MIN. The usage case with 2147483648 shows one past
    // the 32-bit maximum is refused.
    auto kill = read_as<FlagsArgs::Kill>({"kill", "k", "--reason", "", "--rollback-in=-2147483648", "--expires-at",
                                          "2030-01-01T00:00:00Z"});
    EXPECT_EQ(kill.reason, "");
    EXPECT_EQ(kill.rollback_in, INT32_MIN);
    EXPECT_EQ(kill.expires_at, "2030-01-01T00:00:00Z");
    auto bare_kill = read_as<FlagsArgs::Kill>({"kill", "k", "--reason", "r"});
    // Without `--rollback-in` or `--expires-at`, both optionals stay unset.
    EXPECT_FALSE(bare_kill.rollback_in || bare_kill.expires_at);
    EXPECT_EQ(read_as<FlagsArgs::Unkill>({"unkill", "k", "--reason", "fixed"}).reason, "fixed");
    // Only checks that a bare `kill-switches` parses to its variant; it has no fields to compare.
    read_as<FlagsArgs::KillSwitches>({"kill-switches"});

    auto schedule = read_as<FlagsArgs::Schedule>({"schedule", "k", "--action", "stage-change", "--at", "T", "--reason",
                                                  "r", "--stage", "s", "--requested-status", "DEPLOYED", "--payload",
                                                  "-", "--timezone", "UTC"});
    EXPECT_EQ(schedule.action, ScheduleAction::StageChange);
    // Schedule actions are typed in lower kebab case and sent in upper snake case: `stage-change`
    // becomes `STAGE_CHANGE`. A usage case shows `ENABLE_FEATURE` is not accepted on the command
    // line.
    EXPECT_EQ(schedule_action_wire_value(schedule.action), std::string("STAGE_CHANGE"));
    EXPECT_EQ(schedule.at, "T");
    EXPECT_EQ(schedule.stage, "s");
    EXPECT_EQ(schedule.requested_status, "DEPLOYED");
    EXPECT_EQ(schedule.payload, "-");
    EXPECT_EQ(schedule.timezone, "UTC");
    EXPECT_EQ(schedule_action_wire_value(ScheduleAction::EnableFeature), std::string("ENABLE_FEATURE"));
    EXPECT_EQ(schedule_action_wire_value(ScheduleAction::DisableFeature), std::string("DISABLE_FEATURE"));
    EXPECT_EQ(schedule_action_wire_value(ScheduleAction::ArchiveFeature), std::string("ARCHIVE_FEATURE"));

    auto unschedule = read_as<FlagsArgs::Unschedule>({"unschedule", "c/1"});
    EXPECT_EQ(unschedule.change_id, "c/1");
    // `--reason` is optional for `unschedule` and `reschedule`, unlike `kill` and `unkill`.
    EXPECT_FALSE(unschedule.reason);
    auto reschedule = read_as<FlagsArgs::Reschedule>({"reschedule", "c", "--at", "T", "--timezone", "Z"});
    EXPECT_EQ(reschedule.at, "T");
    EXPECT_EQ(reschedule.timezone, "Z");
    EXPECT_FALSE(reschedule.reason);

    auto link = read_as<FlagsArgs::Link>({"link", "k", "PROJ-1", "--issue-url", "https://x"});
    EXPECT_EQ(link.issue, "PROJ-1");
    EXPECT_EQ(link.issue_url, "https://x");
    EXPECT_EQ(read_as<FlagsArgs::Unlink>({"unlink", "k", "l1"}).link_id, "l1");

    // A quoted query with spaces arrives as a single positional. A negative limit passes through
    // the `=` form.
    auto search = read_as<FlagsArgs::Search>({"search", "stale payment flags", "--limit=-1"});
    EXPECT_EQ(search.query, "stale payment flags");
    EXPECT_EQ(search.limit, -1);
    EXPECT_FALSE(read_as<FlagsArgs::Search>({"search", "q"}).limit);
}

// Maps a variant back to its command word, hyphens included, which `read_as` uses in its failure
// message.
TEST(FlagsGrammar, SubcommandWordsFollowTheVariants) {
    EXPECT_STREQ(flags_subcommand_word(FlagsArgs{FlagsArgs::List{}}), "list");
    EXPECT_STREQ(flags_subcommand_word(FlagsArgs{FlagsArgs::ImpactPreview{}}), "impact-preview");
    EXPECT_STREQ(flags_subcommand_word(FlagsArgs{FlagsArgs::KillSwitches{}}), "kill-switches");
    EXPECT_STREQ(flags_subcommand_word(FlagsArgs{FlagsArgs::Search{}}), "search");
}

// `args` are the words after `flags`. `text_part` need only occur somewhere in the error text, so
// the rest of the message may change freely.
struct UsageCase {
    std::vector<std::string> args;
    std::string text_part;
};

// CTest names each case by its words.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class FlagsUsageError : public ::testing::TestWithParam<UsageCase> {};

// Every case must stop as a usage error with exit code 2 before any command runs.
TEST_P(FlagsUsageError, StopsBeforeAnyBody) {
    ParseOutcome out = parse_words(GetParam().args);
    EXPECT_EQ(out.kind, Kind::Error) << out.text;
    EXPECT_EQ(out.exit_code(), 2);
    EXPECT_NE(out.text.find(GetParam().text_part), std::string::npos) << out.text;
}

// Notes on some cases: no words at all prints the `flags` about text and usage, because a
// subcommand is required. `--code-refs` values are case-sensitive. `--all` conflicts with
// `--limit` and `--offset` in either order. `--stale` takes no `=value`. A missing required
// argument shows up as its indented usage line, for example `  <ID_OR_KEY>`.
INSTANTIATE_TEST_SUITE_P(
    Flags, FlagsUsageError,
    ::testing::Values(
        UsageCase{{}, "Read flags\n\nUsage: kestrune flags"},
        UsageCase{{"lst"}, "unrecognized subcommand 'lst'"},
        UsageCase{{"list", "--code-refs", "yes"}, "[possible values: true, false]"},
        UsageCase{{"list", "--code-refs", "TRUE"}, "invalid value 'TRUE'"},
        UsageCase{{"list", "--all", "--limit", "5"}, "cannot be used with"},
        UsageCase{{"list", "--offset", "1", "--all"}, "cannot be used with"},
        UsageCase{{"list", "--limit", "five"}, "invalid value 'five' for '--limit <LIMIT>'"},
        UsageCase{{"list", "--limit", "-5"}, "a value is required for '--limit <LIMIT>'"},
        UsageCase{{"list", "--tag", "a", "--tag", "b"}, "cannot be used multiple times"},
        UsageCase{{"list", "--stale=true"}, "--stale"},
        UsageCase{{"get"}, "  <ID_OR_KEY>"},
        UsageCase{{"get", "a", "b"}, "unexpected argument 'b' found"},
        UsageCase{{"create"}, "  --data <DATA>"},
        UsageCase{{"update", "k"}, "  --data <DATA>"},
        UsageCase{{"impact-preview", "--data", "{}"}, "  <ID_OR_KEY>"},
        UsageCase{{"archive", "--yes"}, "  <FLAGS>..."},
        UsageCase{{"bulk", "Update-owner", "f"}, "invalid value 'Update-owner' for '<ACTION>'"},
        UsageCase{{"bulk", "archive"}, "  <FLAGS>..."},
        UsageCase{{"diff", "k"}, "  <VERSION_ID>"},
        UsageCase{{"kill", "k"}, "  --reason <REASON>"},
        UsageCase{{"kill", "k", "--reason", "r", "--rollback-in", "2147483648"}, "2147483648 is not in -2147483648..=2147483647"},
        UsageCase{{"kill", "k", "--reason", "r", "--rollback-in", "-5"}, "a value is required for '--rollback-in <MINUTES>'"},
        UsageCase{{"unkill", "k"}, "  --reason <REASON>"},
        UsageCase{{"kill-switches", "k"}, "unexpected argument 'k' found"},
        UsageCase{{"schedule", "k", "--action", "ENABLE_FEATURE", "--at", "T", "--reason", "r"},
                  "[possible values: enable-feature, disable-feature, stage-change, archive-feature]"},
        UsageCase{{"schedule", "k", "--action", "enable-feature", "--reason", "r"}, "  --at <AT>"},
        UsageCase{{"reschedule", "c"}, "  --at <AT>"},
        UsageCase{{"link", "k"}, "  <ISSUE>"},
        UsageCase{{"link", "k", "I", "--url-issue", "x"}, "unexpected argument '--url-issue' found"},
        UsageCase{{"unlink", "k"}, "  <LINK_ID>"},
        UsageCase{{"search"}, "  <QUERY>"},
        UsageCase{{"search", "q", "--limit", "9223372036854775808"}, "invalid value '9223372036854775808'"}));

// Both `link --help` and `help bulk` end as Kind::Help, not Error, and their text includes
// per-argument help and the possible values of enums.
TEST(FlagsGrammar, HelpShowsTheTexts) {
    ParseOutcome out = parse_words({"link", "--help"});
    EXPECT_EQ(out.kind, Kind::Help);
    EXPECT_NE(out.text.find("Link to the issue (`--url` is the backend address)"), std::string::npos) << out.text;
    EXPECT_NE(out.text.find("Issue key such as PROJ-123"), std::string::npos) << out.text;
    // `out` is reused for the second parse.
    out = parse_words({"help", "bulk"});
    EXPECT_EQ(out.kind, Kind::Help);
    EXPECT_NE(out.text.find("[possible values: update-owner, update-tags, update-lifecycle, archive, export]"),
              std::string::npos)
        << out.text;
    EXPECT_NE(out.text.find("Tags (update-tags); repeat for several"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace kestrune
