// `flags`: the team's flags and what hangs off one flag (versions, kill
// switches, scheduled changes, Jira links), 22 subcommands. Every text stays
// exactly as typed in the record; the body decides what is trimmed or checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/arg_groups.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The filters of `flags list`; each set one becomes one query pair.
struct FlagFilters {
    std::optional<std::string> name;
    std::optional<std::string> tag;
    std::optional<std::string> owner;
    std::optional<std::string> flag_kind;
    std::optional<std::string> external_key;
    std::optional<std::string> lifecycle_stage;
    bool stale = false;
    bool include_archived = false;
    std::optional<bool> code_refs;
};

// In the order of the command line's value list.
enum class BulkAction { UpdateOwner, UpdateTags, UpdateLifecycle, Archive, Export };
enum class ScheduleAction { EnableFeature, DisableFeature, StageChange, ArchiveFeature };

// The `action` values the backend receives ("update_owner", "ENABLE_FEATURE").
const char* bulk_action_wire_value(BulkAction action);
const char* schedule_action_wire_value(ScheduleAction action);

struct FlagsArgs {
    struct List {
        PageArgs page;
        FlagFilters filters;
    };
    struct Get {
        std::string id_or_key;
    };
    struct Create {
        std::string data;
    };
    struct Update {
        std::string id_or_key;
        std::string data;
    };
    struct Archive {
        std::vector<std::string> flags;
        bool yes = false;
    };
    struct Bulk {
        BulkAction action = BulkAction::UpdateOwner;
        std::vector<std::string> flags;
        std::optional<std::string> owner;
        std::vector<std::string> tags;
        std::optional<std::string> lifecycle_stage;
        bool yes = false;
    };
    struct Versions {
        std::string id_or_key;
    };
    struct Diff {
        std::string id_or_key;
        std::string version_id;
    };
    struct Rollback {
        std::string id_or_key;
        std::string version_id;
        bool yes = false;
    };
    struct Impact {
        std::string id_or_key;
    };
    struct ImpactPreview {
        std::string id_or_key;
        std::string data;
    };
    struct Kill {
        std::string id_or_key;
        std::string reason;
        std::optional<std::int32_t> rollback_in;  // minutes
        std::optional<std::string> expires_at;
    };
    struct Unkill {
        std::string id_or_key;
        std::string reason;
    };
    struct KillSwitches {};
    struct Schedules {
        std::string id_or_key;
    };
    struct Schedule {
        std::string id_or_key;
        ScheduleAction action = ScheduleAction::EnableFeature;
        std::string at;
        std::string reason;
        std::optional<std::string> stage;
        std::optional<std::string> requested_status;
        std::optional<std::string> payload;  // a DATA text
        std::optional<std::string> timezone;
    };
    struct Unschedule {
        std::string change_id;
        std::optional<std::string> reason;
    };
    struct Reschedule {
        std::string change_id;
        std::string at;
        std::optional<std::string> reason;
        std::optional<std::string> timezone;
    };
    struct Links {
        std::string id_or_key;
    };
    struct Link {
        std::string id_or_key;
        std::string issue;
        std::optional<std::string> issue_url;
    };
    struct Unlink {
        std::string id_or_key;
        std::string link_id;
    };
    struct Search {
        std::string query;
        std::optional<std::int64_t> limit;
    };

    // In the order of the subcommands.
    using Command = std::variant<List, Get, Create, Update, Archive, Bulk, Versions, Diff, Rollback, Impact,
                                 ImpactPreview, Kill, Unkill, KillSwitches, Schedules, Schedule, Unschedule,
                                 Reschedule, Links, Link, Unlink, Search>;
    Command command;

    static constexpr std::string_view word = "flags";
    static constexpr std::string_view about = "Read flags";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<FlagsArgs> read(const argparse::Matches& matches);
};

// The subcommand word of a FlagsArgs ("impact-preview").
const char* flags_subcommand_word(const FlagsArgs& args);

Result<CommandOutcome> run(CommandContext& context, FlagsArgs args);

}  // namespace kestrune
