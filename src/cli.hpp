// kestrune's top-level command line: the root, the eight global options, and
// the table of the 31 commands.
//
// The table is the list of types of `CliCommand`. Each type is the record of
// one command and carries what the command line needs of it:
//   static constexpr std::string_view word;   // "audit-log"
//   static constexpr std::string_view about;  // its line in the root help
//   static void grammar(argparse::Command&);  // its arguments and subcommands
//   static argparse::ParseResult<T> read(const argparse::Matches&);
// and its module declares `Result<CommandOutcome> run(CommandContext&, T)`.
// Help order, the reader and the dispatch all follow the variant's order, so
// adding a command is one module and one row below.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "commands/activity.hpp"
#include "commands/admin.hpp"
#include "commands/ai.hpp"
#include "commands/api_command.hpp"
#include "commands/approvals.hpp"
#include "commands/audit.hpp"
#include "commands/audit_log.hpp"
#include "commands/canary.hpp"
#include "commands/code_refs/code_refs.hpp"
#include "commands/completions.hpp"
#include "commands/config.hpp"
#include "commands/configure.hpp"
#include "commands/criteria.hpp"
#include "commands/edge/edge.hpp"
#include "commands/evaluate.hpp"
#include "commands/flags/flags.hpp"
#include "commands/freeze.hpp"
#include "commands/health.hpp"
#include "commands/jira.hpp"
#include "commands/jwt_secrets.hpp"
#include "commands/login.hpp"
#include "commands/logout.hpp"
#include "commands/metrics.hpp"
#include "commands/notifications.hpp"
#include "commands/rollout.hpp"
#include "commands/sso.hpp"
#include "commands/system_clients.hpp"
#include "commands/teams.hpp"
#include "commands/users.hpp"
#include "commands/watch.hpp"
#include "commands/whoami.hpp"
#include "platform/argparse.hpp"
#include "run.hpp"
#include "version.hpp"

namespace kestrune {

// The table: one record per top-level command, in help order.
using CliCommand = std::variant<HealthCommand, FlagsArgs, ApprovalsArgs, EvaluateArgs, ConfigArgs, RolloutArgs,
                                LoginArgs, LogoutArgs, ConfigureArgs, WhoamiCommand, TeamsArgs, ApiArgs, AdminResource,
                                FreezeArgs, CanaryArgs, CriteriaArgs, AuditLogArgs, JiraArgs, AiArgs, MetricsArgs,
                                AuditArgs, ActivityArgs, SystemClientsArgs, JwtSecretsArgs, SsoArgs, UsersArgs,
                                NotificationsArgs, Completions, WatchArgs, EdgeArgs, CodeRefsArgs>;

// The command words, in table order.
inline constexpr auto kCommandWords = []<class... C>(std::type_identity<std::variant<C...>>) {
    return std::array<std::string_view, sizeof...(C)>{C::word...};
}(std::type_identity<CliCommand>{});

// The command word of a record ("audit-log").
std::string_view command_word(const CliCommand& command);

struct Cli {
    // The whole grammar, built afresh on each call.
    static argparse::Command command();
    // What a parse of `args` needs of it: the root with only the command
    // named by the first word (after root options alone), with every command
    // as a bare entry of the root help for `--help`, with no command for
    // `--version`; the whole grammar whenever that is not plain.
    static argparse::Command command_for(const std::vector<std::string>& args);
};

// The root with its global options and no command.
argparse::Command root_grammar();

// One command's grammar as the root holds it, or none for an unknown word.
std::optional<argparse::Command> command_grammar(std::string_view word);

// The global options as typed (`--json` gives Json output).
GlobalOptions global_options_from_matches(const argparse::Matches& matches);

// The record of the chosen command.
argparse::ParseResult<CliCommand> cli_command_from_matches(const argparse::Matches& matches);

// Runs the chosen command's body and hands its result back unchanged.
Result<CommandOutcome> run_command(CommandContext& context, CliCommand command);

}  // namespace kestrune
