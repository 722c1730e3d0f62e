// kestrune's top-level command line: the root, the eight global options, the
// 31 commands, and the records the parse result is read into.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/admin_args.hpp"
#include "commands/ai_args.hpp"
#include "commands/approvals_args.hpp"
#include "commands/arg_groups.hpp"
#include "commands/canary_args.hpp"
#include "commands/code_refs_args.hpp"
#include "commands/criteria_args.hpp"
#include "commands/edge_args.hpp"
#include "commands/flags_args.hpp"
#include "commands/jira_args.hpp"
#include "commands/notifications_args.hpp"
#include "commands/sso_args.hpp"
#include "commands/system_clients_args.hpp"
#include "commands/users_args.hpp"
#include "commands/watch_args.hpp"
#include "platform/argparse.hpp"
#include "run.hpp"

namespace kestrune {

inline constexpr std::string_view kVersion = "2.0.1";

// --- Records of the commands declared at the top level ---

struct EvaluateArgs {
    std::string flag;
    std::string targeting_key;
    std::string context;  // JSON text, not checked here; "{}" by default
    bool exit_code = false;
};

struct Promote {
    std::optional<std::string> stage_id;
    std::optional<std::string> flag;
    std::string request;  // as typed; matched against the list without regard to ASCII case
    std::optional<std::string> reason;
    std::optional<std::string> external_ref;
    std::optional<std::string> freeze_override_reason;
};

struct RolloutArgs {
    Promote promote;  // the one subcommand
};

struct LoginArgs {
    bool password = false;
    std::optional<std::string> sso;  // "" for a bare --sso
    bool use_device_code = false;
    bool no_browser = false;
    std::optional<std::string> username;
};

struct ApiArgs {
    std::string method;
    std::string path;
    std::optional<std::string> data;
    std::vector<std::string> query;
};

struct FreezeArgs {
    enum class Command { Active };
    Command command = Command::Active;
};

enum class ExportFormat { Csv, Ndjson };

struct AuditLogExport {
    std::string from;
    std::string to;
    ExportFormat format = ExportFormat::Ndjson;
    std::vector<std::string> types;
    std::vector<std::string> categories;
    std::vector<std::string> exclude_types;
    std::optional<std::filesystem::path> out;
};

struct AuditLogArgs {
    AuditLogExport export_;  // the one subcommand
};

enum class MetricsReport { Summary, Count, Rates, ByFeature, System, Experiments, Growth, Features };

struct MetricsArgs {
    MetricsReport report = MetricsReport::Summary;
    std::optional<std::string> period;
    std::string since;
    std::int32_t interval_minutes = 60;
    std::string interval;
    std::optional<std::string> flag;
    std::vector<std::string> query;
};

struct JwtSecretsArgs {
    enum class Command { List, Rotate, DeactivateAll };
    Command command = Command::List;
};

enum class CompletionShell { Bash, Elvish, Fish, Powershell, Zsh };

struct Completions {
    CompletionShell shell = CompletionShell::Bash;
};

struct ConfigExport {};
struct ConfigImport {
    std::string file;
    bool dry_run = false;
};
struct ConfigArgs {
    std::variant<ConfigExport, ConfigImport> command;
};

struct LogoutArgs {
    bool all = false;
};

struct TeamsList {};
struct TeamsUse {
    std::string team;
};
struct TeamsArgs {
    std::variant<TeamsList, TeamsUse> command;
};

struct ConfigureSet {
    std::string key;
    std::string value;
};
struct ConfigureGet {
    std::string key;
};
struct ConfigureList {};
struct ConfigureListProfiles {};
struct ConfigureArgs {
    // Absent for a bare `configure` (the wizard).
    std::optional<std::variant<ConfigureSet, ConfigureGet, ConfigureList, ConfigureListProfiles>> command;
};

struct HealthCommand {};
struct WhoamiCommand {};

// One variant per top-level command, in the order of registration.
using CliCommand = std::variant<HealthCommand, FlagsArgs, ApprovalsArgs, EvaluateArgs, ConfigArgs, RolloutArgs,
                                LoginArgs, LogoutArgs, ConfigureArgs, WhoamiCommand, TeamsArgs, ApiArgs, AdminResource,
                                FreezeArgs, CanaryArgs, CriteriaArgs, AuditLogArgs, JiraArgs, AiArgs, MetricsArgs,
                                QueryArgs, ActivityArgs, SystemClientsArgs, JwtSecretsArgs, SsoArgs, UsersArgs,
                                NotificationsArgs, Completions, WatchArgs, EdgeArgs, CodeRefsArgs>;

// The command word of a variant ("audit-log").
std::string_view command_word(const CliCommand& command);

// The 31 top-level command words, in order.
const std::vector<std::string_view>& command_words();

struct Cli {
    // The whole grammar, built afresh on each call.
    static argparse::Command command();
};

void augment_cli_args(argparse::Command& root);
void augment_commands(argparse::Command& root);

// The global options as typed (`--json` gives Json output).
GlobalOptions global_options_from_matches(const argparse::Matches& matches);

argparse::ParseResult<CliCommand> cli_command_from_matches(const argparse::Matches& matches);

// Readers and builders of the commands declared at the top level.
void augment_configure_args(argparse::Command& cmd);
argparse::ParseResult<ConfigureArgs> configure_args_from_matches(const argparse::Matches& matches);
void augment_config_args(argparse::Command& cmd);
void augment_logout_args(argparse::Command& cmd);
void augment_teams_args(argparse::Command& cmd);
argparse::ParseResult<EvaluateArgs> evaluate_args_from_matches(const argparse::Matches& matches);
argparse::ParseResult<RolloutArgs> rollout_args_from_matches(const argparse::Matches& matches);
argparse::ParseResult<LoginArgs> login_args_from_matches(const argparse::Matches& matches);
argparse::ParseResult<MetricsArgs> metrics_args_from_matches(const argparse::Matches& matches);
argparse::ParseResult<JwtSecretsArgs> jwt_secrets_args_from_matches(const argparse::Matches& matches);
// Takes the `shell` value out of the matches of `completions`.
std::optional<CompletionShell> remove_shell_arg(argparse::Matches& matches);
CompletionShell expect_shell_arg(std::optional<CompletionShell> shell);
// "60", formed once per process.
const std::string& interval_minutes_default();

// Names of value lists, in order.
std::string_view metrics_report_name(MetricsReport report);
std::string_view completion_shell_name(CompletionShell shell);

}  // namespace kestrune
