#include "cli.hpp"

#include <array>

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

constexpr std::array<std::string_view, 31> kCommandWords{
    "health", "flags",      "approvals", "evaluate",       "config",      "rollout", "login",
    "logout", "configure",  "whoami",    "teams",          "api",         "admin",   "freeze",
    "canary", "criteria",   "audit-log", "jira",           "ai",          "metrics", "audit",
    "activity", "system-clients", "jwt-secrets", "sso",    "users",       "notifications",
    "completions", "watch", "edge",      "code-refs"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMetricsReports{{
    {"summary", "Evaluation totals"},
    {"count", "Evaluation counts"},
    {"rates", "Evaluation rates over time"},
    {"by-feature", "Evaluations per flag"},
    {"system", "Flag, client and evaluation counts of the configured team (of every team for a system admin "
               "without a team)"},
    {"experiments", "Experiment results"},
    {"growth", "Flag growth over time"},
    {"features", "Metrics per flag"},
}};

constexpr std::array<std::string_view, 5> kShells{"bash", "elvish", "fish", "powershell", "zsh"};

std::vector<PossibleValue> plain_values(std::initializer_list<const char*> names) {
    std::vector<PossibleValue> out;
    for (const char* n : names) out.push_back(PossibleValue{n, {}, false});
    return out;
}

// --- Grammar of the commands declared here ---

void augment_evaluate(Command& cmd) {
    cmd.arg(option("flag", "flag", "FLAG", "Flag key").require().alias("feature-key"));
    cmd.arg(option("targeting_key", "targeting-key", "TARGETING_KEY", "User or entity the flag is evaluated for")
                .require());
    cmd.arg(option("context", "context", "CONTEXT", "Evaluation context as a JSON object").defaults_to("{}"));
    cmd.arg(flag("exit_code", "exit-code", "Exit 0 when the flag is true and 10 when it is false"));
}

void augment_rollout(Command& cmd) {
    Command promote("promote", "Request a stage change, by stage id or by flag key and environment");
    promote.arg(positional("stage_id", "STAGE_ID", "Stage id; or use --flag with --env"));
    promote.arg(option("flag", "flag", "FLAG", "Flag key; the stage is found from --env").conflicts("stage_id"));
    promote.arg(option("request", "request", "REQUEST")
                    .values_ignoring_case(plain_values({"DEPLOYMENT_REQUESTED", "DEPLOYMENT_REJECTED", "DEPLOYED",
                                                        "ROLLBACK_REQUESTED", "ROLLBACK_REJECTED", "ROLLBACKED"}))
                    .defaults_to("DEPLOYMENT_REQUESTED"));
    promote.arg(option("reason", "reason", "REASON", "Why the change is requested"));
    promote.arg(option("external_ref", "external-ref", "EXTERNAL_REF", "Ticket or change id, for example a Jira issue key"));
    promote.arg(option("freeze_override_reason", "freeze-override-reason", "FREEZE_OVERRIDE_REASON",
                       "Reason for changing during a freeze window"));
    cmd.subcommand(std::move(promote));
    cmd.require_subcommand();
}

void augment_login(Command& cmd) {
    cmd.arg(flag("password", "password", "Log in with username and password, even when the session uses SSO")
                .conflicts("sso"));
    cmd.arg(option("sso", "sso", "SLUG",
                   "Log in through SSO provider SLUG in the browser; without SLUG, the session's sso_provider")
                .optional_value());
    cmd.arg(flag("use_device_code", "use-device-code",
                 "Approve the login in a browser on any machine with a short code (for SSH sessions and containers)")
                .conflicts("password")
                .conflicts("sso"));
    cmd.arg(flag("no_browser", "no-browser", "Do not open a browser; with SSO this switches to the device code"));
    cmd.arg(option("username", "username", "USERNAME", "Username; asked for when not given"));
}

void augment_api(Command& cmd) {
    cmd.arg(positional("method", "METHOD", "HTTP method, such as GET or POST").require());
    cmd.arg(positional("path", "PATH",
                       "Path under the API base URL, e.g. /teams/{team}/features. `{team}` and `{env}` are replaced "
                       "with the resolved team and environment ids")
                .require());
    cmd.arg(option("data", "data", "DATA", "JSON body (inline, @file or - for stdin)"));
    cmd.arg(option("query", "query", "KEY=VALUE", "Query parameter; repeat for several").repeat());
}

void augment_freeze(Command& cmd) {
    cmd.subcommand(Command("active",
                           "The freeze window in effect now in the environment (--env); create and edit windows with "
                           "`admin freeze-windows`"));
    cmd.require_subcommand();
}

void augment_audit_log(Command& cmd) {
    Command exp("export", "Export audit events for a time range, streamed to stdout or a file");
    exp.arg(option("from", "from", "FROM", "Start of the range (inclusive), as the server accepts it").require());
    exp.arg(option("to", "to", "TO", "End of the range (exclusive)").require());
    exp.arg(option("format", "format", "FORMAT").values(plain_values({"csv", "ndjson"})).defaults_to("ndjson"));
    exp.arg(option("types", "type", "TYPES", "Only these event types (repeatable)").repeat());
    exp.arg(option("categories", "category", "CATEGORIES", "Only these categories (repeatable)").repeat());
    exp.arg(option("exclude_types", "exclude-type", "EXCLUDE_TYPES", "Leave out these event types (repeatable)")
                .repeat());
    exp.arg(option("out", "out", "OUT",
                   "Write to this file instead of stdout. The export goes to FILE.partial first and replaces FILE "
                   "only once it is complete")
                .path());
    cmd.subcommand(std::move(exp));
    cmd.require_subcommand();
}

void augment_metrics(Command& cmd) {
    std::vector<PossibleValue> reports;
    for (const auto& [name, help] : kMetricsReports) reports.push_back(PossibleValue{std::string(name), std::string(help), false});
    cmd.arg(positional("report", "REPORT").require().values(std::move(reports)));
    cmd.arg(option("period", "period", "PERIOD", "24h, 7d or 30d (also day, week, month) for summary, rates and features"));
    cmd.arg(option("since", "since", "SINCE", "Time window ending now, such as 30m, 24h or 7d (count, by-feature, growth)")
                .defaults_to("24h"));
    cmd.arg(option("interval_minutes", "interval-minutes", "INTERVAL_MINUTES", "Minutes per point (rates)")
                .signed_range(INT32_MIN, INT32_MAX)
                .defaults_to(interval_minutes_default()));
    cmd.arg(option("interval", "interval", "INTERVAL", "Bucket size (growth)").defaults_to("day"));
    cmd.arg(option("flag", "flag", "FLAG", "Flag key (needed by experiments and features)"));
    cmd.arg(option("query", "query", "KEY=VALUE",
                   "Extra query parameter; repeat for several. The team is added as teamId and the environment as "
                   "environmentId when configured. Without a team only a system admin gets figures (of every team); "
                   "any other user gets 403 (exit 4)")
                .repeat());
}

void augment_jwt_secrets(Command& cmd) {
    cmd.subcommand(Command("list", "List signing secrets"));
    cmd.subcommand(Command("rotate", "Create a new signing secret"));
    cmd.subcommand(Command("deactivate-all", "Deactivate every secret (ends all sessions)"));
    cmd.require_subcommand();
}

void augment_completions(Command& cmd) {
    std::vector<PossibleValue> shells;
    for (std::string_view s : kShells) shells.push_back(PossibleValue{std::string(s), {}, false});
    cmd.arg(positional("shell", "SHELL").require().values(std::move(shells)));
}

// --- Inline readers ---

ParseResult<ConfigArgs> config_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    const Matches& sub = *m.subcommand_matches();
    if (*name == "export") return ConfigArgs{ConfigExport{}};
    if (*name == "import") {
        auto file = required_text(sub, "file");
        if (!file) return std::unexpected(file.error());
        return ConfigArgs{ConfigImport{*file, sub.get_flag("dry_run")}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

ParseResult<TeamsArgs> teams_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    if (*name == "list") return TeamsArgs{TeamsList{}};
    if (*name == "use") {
        auto team = required_text(*m.subcommand_matches(), "team");
        if (!team) return std::unexpected(team.error());
        return TeamsArgs{TeamsUse{*team}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

ParseResult<ApiArgs> api_args_from_matches(const Matches& m) {
    auto method = required_text(m, "method");
    if (!method) return std::unexpected(method.error());
    auto path = required_text(m, "path");
    if (!path) return std::unexpected(path.error());
    return ApiArgs{*method, *path, m.get_one("data"), m.get_many("query")};
}

ParseResult<FreezeArgs> freeze_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    if (*name == "active") return FreezeArgs{FreezeArgs::Command::Active};
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

ParseResult<AuditLogArgs> audit_log_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    if (*name != "export") return std::unexpected(argparse::unknown_subcommand_error(*name));
    const Matches& sub = *m.subcommand_matches();
    AuditLogExport e;
    auto from = required_text(sub, "from");
    if (!from) return std::unexpected(from.error());
    auto to = required_text(sub, "to");
    if (!to) return std::unexpected(to.error());
    auto format = required_text(sub, "format");
    if (!format) return std::unexpected(format.error());
    e.from = *from;
    e.to = *to;
    e.format = *format == "csv" ? ExportFormat::Csv : ExportFormat::Ndjson;
    e.types = sub.get_many("types");
    e.categories = sub.get_many("categories");
    e.exclude_types = sub.get_many("exclude_types");
    if (auto out = sub.get_one("out")) e.out = std::filesystem::path(*out);
    return AuditLogArgs{std::move(e)};
}

ParseResult<AdminResource> admin_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    for (int i = 0; i < kAdminResourceCount; ++i) {
        auto kind = static_cast<AdminResourceKind>(i);
        if (*name != admin_resource_word(kind)) continue;
        if (kind == AdminResourceKind::Clients) {
            auto args = clients_args_from_matches(*m.subcommand_matches());
            if (!args) return std::unexpected(args.error());
            return AdminResource{kind, std::move(*args)};
        }
        auto args = resource_args_from_matches(*m.subcommand_matches());
        if (!args) return std::unexpected(args.error());
        return AdminResource{kind, std::move(*args)};
    }
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

// Wraps a reader's record in its variant.
template <class T>
ParseResult<CliCommand> wrap(ParseResult<T> r) {
    if (!r) return std::unexpected(r.error());
    return CliCommand{std::move(*r)};
}

}  // namespace

const std::vector<std::string_view>& command_words() {
    static const std::vector<std::string_view> words(kCommandWords.begin(), kCommandWords.end());
    return words;
}

std::string_view command_word(const CliCommand& command) { return kCommandWords[command.index()]; }

std::string_view metrics_report_name(MetricsReport report) { return kMetricsReports[static_cast<int>(report)].first; }

std::string_view completion_shell_name(CompletionShell shell) { return kShells[static_cast<int>(shell)]; }

const std::string& interval_minutes_default() {
    static const std::string text = std::to_string(60);
    return text;
}

// --- Family builders declared with the top level ---

void augment_configure_args(Command& cmd) {
    cmd.subcommand(Command("set", "Set a profile value: session, url, team, environment, output, timeout or token")
                       .arg(positional("key", "KEY").require())
                       .arg(positional("value", "VALUE").require()));
    cmd.subcommand(Command("get", "Print a profile value from the files").arg(positional("key", "KEY").require()));
    cmd.subcommand(Command("list", "Show the resolved settings and where each comes from"));
    cmd.subcommand(Command("list-profiles", "List profiles"));
}

ParseResult<ConfigureArgs> configure_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return ConfigureArgs{};
    const Matches& sub = *m.subcommand_matches();
    if (*name == "set") {
        auto key = required_text(sub, "key");
        if (!key) return std::unexpected(key.error());
        auto value = required_text(sub, "value");
        if (!value) return std::unexpected(value.error());
        return ConfigureArgs{ConfigureSet{*key, *value}};
    }
    if (*name == "get") {
        auto key = required_text(sub, "key");
        if (!key) return std::unexpected(key.error());
        return ConfigureArgs{ConfigureGet{*key}};
    }
    if (*name == "list") return ConfigureArgs{ConfigureList{}};
    if (*name == "list-profiles") return ConfigureArgs{ConfigureListProfiles{}};
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

void augment_config_args(Command& cmd) {
    cmd.subcommand(Command("export", "Print the team, its environments and all flags as JSON"));
    cmd.subcommand(Command("import", "Create the environments and flags of an export that the team lacks")
                       .arg(option("file", "file", "FILE", "A file written by `config export`").require())
                       .arg(flag("dry_run", "dry-run", "Show what would be created without changing anything")));
}

void augment_logout_args(Command& cmd) {
    cmd.arg(flag("all", "all", "Log out of every cached session"));
}

void augment_teams_args(Command& cmd) {
    cmd.subcommand(Command("list", "List your teams; the active one is marked"));
    cmd.subcommand(Command("use", "Make a team the profile's default")
                       .arg(positional("team", "TEAM", "Team name or id").require()));
}

ParseResult<EvaluateArgs> evaluate_args_from_matches(const Matches& m) {
    auto flag_key = required_text(m, "flag");
    if (!flag_key) return std::unexpected(flag_key.error());
    auto targeting_key = required_text(m, "targeting_key");
    if (!targeting_key) return std::unexpected(targeting_key.error());
    auto context = required_text(m, "context");
    if (!context) return std::unexpected(context.error());
    return EvaluateArgs{*flag_key, *targeting_key, *context, m.get_flag("exit_code")};
}

ParseResult<RolloutArgs> rollout_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    if (*name != "promote") return std::unexpected(argparse::unknown_subcommand_error(*name));
    const Matches& sub = *m.subcommand_matches();
    auto request = required_text(sub, "request");
    if (!request) return std::unexpected(request.error());
    return RolloutArgs{Promote{sub.get_one("stage_id"), sub.get_one("flag"), *request, sub.get_one("reason"),
                               sub.get_one("external_ref"), sub.get_one("freeze_override_reason")}};
}

ParseResult<LoginArgs> login_args_from_matches(const Matches& m) {
    return LoginArgs{m.get_flag("password"), m.get_one("sso"), m.get_flag("use_device_code"), m.get_flag("no_browser"),
                     m.get_one("username")};
}

ParseResult<MetricsArgs> metrics_args_from_matches(const Matches& m) {
    auto report = required_text(m, "report");
    if (!report) return std::unexpected(report.error());
    MetricsArgs args;
    bool known = false;
    for (std::size_t i = 0; i < kMetricsReports.size(); ++i) {
        if (*report == kMetricsReports[i].first) {
            args.report = static_cast<MetricsReport>(i);
            known = true;
        }
    }
    if (!known) return std::unexpected(argparse::missing_argument_error("report"));
    args.period = m.get_one("period");
    auto since = required_text(m, "since");
    if (!since) return std::unexpected(since.error());
    args.since = *since;
    auto minutes = m.get_signed("interval_minutes");
    if (!minutes) return std::unexpected(argparse::missing_argument_error("interval_minutes"));
    args.interval_minutes = static_cast<std::int32_t>(*minutes);
    auto interval = required_text(m, "interval");
    if (!interval) return std::unexpected(interval.error());
    args.interval = *interval;
    args.flag = m.get_one("flag");
    args.query = m.get_many("query");
    return args;
}

ParseResult<JwtSecretsArgs> jwt_secrets_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    if (*name == "list") return JwtSecretsArgs{JwtSecretsArgs::Command::List};
    if (*name == "rotate") return JwtSecretsArgs{JwtSecretsArgs::Command::Rotate};
    if (*name == "deactivate-all") return JwtSecretsArgs{JwtSecretsArgs::Command::DeactivateAll};
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

std::optional<CompletionShell> remove_shell_arg(Matches& m) {
    auto text = m.remove_one("shell");
    if (!text) return std::nullopt;
    for (std::size_t i = 0; i < kShells.size(); ++i)
        if (*text == kShells[i]) return static_cast<CompletionShell>(i);
    return std::nullopt;
}

CompletionShell expect_shell_arg(std::optional<CompletionShell> shell) {
    // The grammar requires SHELL and accepts only the five names.
    if (!shell) std::abort();
    return *shell;
}

// --- The top level ---

void augment_commands(Command& root) {
    struct Entry {
        const char* word;
        const char* about;
        void (*augment)(Command&);
        bool require_subcommand;
    };
    const Entry entries[] = {
        {"health", "Check that the backend is up", nullptr, false},
        {"flags", "Read flags", augment_flags_args, true},
        {"approvals", "Approval requests", augment_approvals_args, true},
        {"evaluate", "Evaluate a flag for a targeting key", augment_evaluate, false},
        {"config", "Team configuration", augment_config_args, true},
        {"rollout", "Stage changes", augment_rollout, true},
        {"login", "Log in and cache a session for the profile", augment_login, false},
        {"logout", "End the profile's session, or every session with --all", augment_logout_args, false},
        {"configure", "Set up a profile, or read and change its settings", augment_configure_args, false},
        {"whoami", "Show who the current credentials belong to", nullptr, false},
        {"teams", "Teams you can use", augment_teams_args, true},
        {"api", "Call any API endpoint", augment_api, false},
        {"admin", "Create, read, update and delete resources", augment_admin_resources, true},
        {"freeze", "Freeze windows", augment_freeze, true},
        {"canary", "Canary gates", augment_canary_args, true},
        {"criteria", "Stage targeting criteria", augment_criteria_args, true},
        {"audit-log", "Audit log export", augment_audit_log, true},
        {"jira", "Jira integrations", augment_jira_args, true},
        {"ai", "AI features", augment_ai_args, true},
        {"metrics",
         "Evaluation and experiment metrics of the configured team (without one: every team, admins only)",
         augment_metrics, false},
        {"audit", "Audit analytics", augment_query_args, false},
        {"activity", "Recent activity of the configured team (--all-teams: every team, admins only)",
         augment_activity_args, false},
        {"system-clients", "System-client tokens", augment_system_clients_args, true},
        {"jwt-secrets", "JWT signing secrets", augment_jwt_secrets, true},
        {"sso", "SSO mappings and settings", augment_sso_args, true},
        {"users", "User roles, teams and passwords", augment_users_args, true},
        {"notifications", "Notification settings", augment_notifications_args, true},
        {"completions", "Print a shell completion script", augment_completions, false},
        {"watch",
         "Follow a live stream of the configured team (one JSON document per line; without a team: every team, "
         "admins only)",
         augment_watch_args, false},
        {"edge",
         "Edge: evaluate through an edge server (OFREP), export and verify signed snapshots, manage snapshot "
         "signing keys",
         augment_edge_args, false},
        {"code-refs", "Code references: scan a checkout for flag keys and upload where they are used",
         augment_code_refs_args, true},
    };
    for (const Entry& e : entries) {
        Command cmd(e.word);
        if (e.augment) e.augment(cmd);
        if (e.require_subcommand) cmd.require_subcommand();
        cmd.about = e.about;  // last, so it replaces any about text a family builder gave
        root.subcommand(std::move(cmd));
    }
}

void augment_cli_args(Command& root) {
    root.arg(option("profile", "profile", "PROFILE", "Profile from ~/.kestrune/config (env KESTRUNE_PROFILE)")
                 .make_global());
    root.arg(option("url", "url", "URL", "Backend API URL such as https://flags.example.com/api/v1 (env KESTRUNE_URL)")
                 .alias("base-url")
                 .make_global());
    root.arg(option("team", "team", "TEAM", "Team name or id (env KESTRUNE_TEAM)").alias("team-id").make_global());
    root.arg(option("environment", "env", "ENVIRONMENT", "Environment name or id (env KESTRUNE_ENVIRONMENT)")
                 .alias("environment-id")
                 .make_global());
    root.arg(option("output", "output", "OUTPUT", "Output format (env KESTRUNE_OUTPUT); table on a terminal, json otherwise")
                 .values(plain_values({"json", "table", "text"}))
                 .make_global());
    root.arg(flag("json", "json", "Same as --output json").conflicts("output").make_global());
    root.arg(option("token", "token", "TOKEN", "Bearer token; wins over profiles and sessions (env KESTRUNE_TOKEN)")
                 .make_global());
    root.arg(option("timeout", "timeout", "TIMEOUT",
                    "Request timeout in seconds (env KESTRUNE_TIMEOUT, default 30). Streamed exports use it as the "
                    "longest wait for data, not as a limit on the whole download")
                 .unsigned_range(UINT64_MAX)
                 .make_global());
    augment_commands(root);
    root.require_subcommand();
    root.version = std::string(kVersion);
    root.about = "Kestrune CLI for flag operations and CI automation";
}

Command Cli::command() {
    Command root("kestrune");
    augment_cli_args(root);
    return root;
}

GlobalOptions global_options_from_matches(const Matches& m) {
    GlobalOptions g;
    g.profile = m.get_one("profile");
    g.url = m.get_one("url");
    g.team = m.get_one("team");
    g.environment = m.get_one("environment");
    if (auto output = m.get_one("output")) {
        if (*output == "json") g.output = OutputFormat::Json;
        else if (*output == "table") g.output = OutputFormat::Table;
        else if (*output == "text") g.output = OutputFormat::Text;
    }
    if (m.get_flag("json")) g.output = OutputFormat::Json;
    g.token = m.get_one("token");
    g.timeout = m.get_unsigned("timeout");
    return g;
}

ParseResult<CliCommand> cli_command_from_matches(const Matches& matches) {
    const std::string* name = matches.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    const Matches& m = *matches.subcommand_matches();
    const std::string& w = *name;
    if (w == "health") return CliCommand{HealthCommand{}};
    if (w == "flags") return wrap(flags_args_from_matches(m));
    if (w == "approvals") return wrap(approvals_args_from_matches(m));
    if (w == "evaluate") return wrap(evaluate_args_from_matches(m));
    if (w == "config") return wrap(config_args_from_matches(m));
    if (w == "rollout") return wrap(rollout_args_from_matches(m));
    if (w == "login") return wrap(login_args_from_matches(m));
    if (w == "logout") return CliCommand{LogoutArgs{m.get_flag("all")}};
    if (w == "configure") return wrap(configure_args_from_matches(m));
    if (w == "whoami") return CliCommand{WhoamiCommand{}};
    if (w == "teams") return wrap(teams_args_from_matches(m));
    if (w == "api") return wrap(api_args_from_matches(m));
    if (w == "admin") return wrap(admin_args_from_matches(m));
    if (w == "freeze") return wrap(freeze_args_from_matches(m));
    if (w == "canary") return wrap(canary_args_from_matches(m));
    if (w == "criteria") return wrap(criteria_args_from_matches(m));
    if (w == "audit-log") return wrap(audit_log_args_from_matches(m));
    if (w == "jira") return wrap(jira_args_from_matches(m));
    if (w == "ai") return wrap(ai_args_from_matches(m));
    if (w == "metrics") return wrap(metrics_args_from_matches(m));
    if (w == "audit") return CliCommand{query_args_from_matches(m)};
    if (w == "activity") return wrap(activity_args_from_matches(m));
    if (w == "system-clients") return wrap(system_clients_args_from_matches(m));
    if (w == "jwt-secrets") return wrap(jwt_secrets_args_from_matches(m));
    if (w == "sso") return wrap(sso_args_from_matches(m));
    if (w == "users") return wrap(users_args_from_matches(m));
    if (w == "notifications") return wrap(notifications_args_from_matches(m));
    if (w == "completions") {
        Matches copy = m;
        return CliCommand{Completions{expect_shell_arg(remove_shell_arg(copy))}};
    }
    if (w == "watch") return wrap(watch_args_from_matches(m));
    if (w == "edge") return wrap(edge_args_from_matches(m));
    if (w == "code-refs") return wrap(code_refs_args_from_matches(m));
    return std::unexpected(argparse::unknown_subcommand_error(w));
}

}  // namespace kestrune
