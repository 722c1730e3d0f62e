// The runner adds nothing of its own: no set-up before the match, nothing
// added to an outcome, nothing wrapped around an error. Each command body
// connects and resolves what it needs itself.
#include "commands/runner.hpp"

#include <string_view>

#include "commands/accounts.hpp"
#include "commands/admin.hpp"
#include "commands/ai.hpp"
#include "commands/api_cmd.hpp"
#include "commands/approvals.hpp"
#include "commands/audit.hpp"
#include "commands/audit_log.hpp"
#include "commands/code_refs/mod.hpp"
#include "commands/completions.hpp"
#include "commands/config_export.hpp"
#include "commands/config_import.hpp"
#include "commands/configure.hpp"
#include "commands/configure_wizard.hpp"
#include "commands/edge.hpp"
#include "commands/evaluate.hpp"
#include "commands/flags.hpp"
#include "commands/health.hpp"
#include "commands/jira.hpp"
#include "commands/login.hpp"
#include "commands/logout.hpp"
#include "commands/metrics.hpp"
#include "commands/rollout.hpp"
#include "commands/safety.hpp"
#include "commands/teams.hpp"
#include "commands/watch.hpp"
#include "commands/whoami.hpp"

namespace kestrune {

namespace {

Result<CommandOutcome> run_configure(CommandContext& context, const ConfigureArgs& args) {
    if (!args.command) return run_configure_wizard(context);
    const auto& command = *args.command;
    if (auto* set = std::get_if<ConfigureSet>(&command)) return run_configure_set(context, set->key, set->value);
    if (auto* get = std::get_if<ConfigureGet>(&command)) return run_configure_get(context, get->key);
    if (std::holds_alternative<ConfigureList>(command)) return run_configure_list(context);
    return run_configure_list_profiles(context);
}

Result<CommandOutcome> run_config(CommandContext& context, const ConfigArgs& args) {
    if (auto* import = std::get_if<ConfigImport>(&args.command))
        return run_config_import(context, import->file, import->dry_run);
    return run_config_export(context);
}

Result<CommandOutcome> run_teams(CommandContext& context, const TeamsArgs& args) {
    if (auto* use = std::get_if<TeamsUse>(&args.command)) return run_teams_use(context, use->team);
    return run_teams_list(context);
}

}  // namespace

Result<std::optional<std::string>> optional_team_id(const Connection& connection) {
    auto team = require_team_id(connection);
    if (team) return std::optional<std::string>(std::move(*team));
    const CliError& error = team.error();
    // Only the "nothing configured" case means "no team"; a team that was
    // named but cannot be found must not silently widen the request.
    if (error.is(CliError::Kind::Usage) && std::string_view(error.message()).starts_with("team required"))
        return std::optional<std::string>();
    return fail(error);
}

// One line per command, in the order of the CliCommand variants; bodies this
// build does not have yet fail with the "not available" error.
Result<CommandOutcome> run_command(CommandContext& context, CliCommand command) {
    if (std::holds_alternative<HealthCommand>(command)) return run_health(context);
    if (auto* args = std::get_if<FlagsArgs>(&command)) return run_flags(context, std::move(*args));
    if (auto* args = std::get_if<ApprovalsArgs>(&command)) return run_approvals(context, *args);
    if (auto* args = std::get_if<EvaluateArgs>(&command)) return run_evaluate(context, std::move(*args));
    if (auto* args = std::get_if<ConfigArgs>(&command)) return run_config(context, *args);
    if (auto* args = std::get_if<RolloutArgs>(&command)) return run_rollout(context, *args);
    if (auto* args = std::get_if<LoginArgs>(&command)) return run_login(context, *args);
    if (auto* args = std::get_if<LogoutArgs>(&command)) return run_logout(context, *args);
    if (auto* args = std::get_if<ConfigureArgs>(&command)) return run_configure(context, *args);
    if (std::holds_alternative<WhoamiCommand>(command)) return run_whoami(context);
    if (auto* args = std::get_if<TeamsArgs>(&command)) return run_teams(context, *args);
    if (auto* args = std::get_if<ApiArgs>(&command)) return run_api(context, std::move(*args));
    if (auto* args = std::get_if<AdminResource>(&command)) return run_admin(context, *args);
    if (auto* args = std::get_if<FreezeArgs>(&command)) return run_freeze(context, *args);
    if (auto* args = std::get_if<CanaryArgs>(&command)) return run_canary(context, *args);
    if (auto* args = std::get_if<CriteriaArgs>(&command)) return run_criteria(context, *args);
    if (auto* args = std::get_if<AuditLogArgs>(&command)) return run_audit_log_export(context, std::move(args->export_));
    if (auto* args = std::get_if<JiraArgs>(&command)) return run_jira(context, *args);
    if (auto* args = std::get_if<AiArgs>(&command)) return run_ai(context, *args);
    if (auto* args = std::get_if<MetricsArgs>(&command)) return run_metrics(context, *args);
    if (auto* args = std::get_if<QueryArgs>(&command)) return run_audit(context, *args);
    if (auto* args = std::get_if<ActivityArgs>(&command)) return run_activity(context, *args);
    if (auto* args = std::get_if<SystemClientsArgs>(&command)) return run_system_clients(context, *args);
    if (auto* args = std::get_if<JwtSecretsArgs>(&command)) return run_jwt_secrets(context, *args);
    if (auto* args = std::get_if<SsoArgs>(&command)) return run_sso(context, *args);
    if (auto* args = std::get_if<UsersArgs>(&command)) return run_users(context, *args);
    if (auto* args = std::get_if<NotificationsArgs>(&command)) return run_notifications(context, *args);
    if (auto* args = std::get_if<Completions>(&command)) return run_completions(args->shell);
    if (auto* args = std::get_if<WatchArgs>(&command)) return run_watch(context, std::move(*args));
    if (auto* args = std::get_if<EdgeArgs>(&command)) return run_edge(context, std::move(*args));
    if (auto* args = std::get_if<CodeRefsArgs>(&command)) return run_code_refs(context, std::move(*args));
    return fail(not_available(command_word(command)));
}

}  // namespace kestrune
