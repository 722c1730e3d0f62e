#include "commands/safety.hpp"

#include "api.hpp"
#include "commands/inputs.hpp"
#include "context.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;
using argparse::required_text;

namespace {

// One request whose target is named by an id the user typed. The id and the
// body are checked before connecting, so a bad file, bad JSON or an id that
// cannot stay one path segment never needs credentials.
struct StageRequest {
    HttpMethod method;
    PathSegments segments;
    std::optional<Json> body;
};

Result<CommandOutcome> send_checked(const CommandContext& context, const StageRequest& request,
                                    std::string_view id, std::string_view what) {
    if (auto ok = check_path_segment(id, what); !ok) return fail(ok.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    return send_as_outcome(connection->client, request.method, request.segments, {}, request.body);
}

}  // namespace

// --- Grammar ---

void augment_canary_args(Command& cmd) {
    cmd.subcommand(Command("gates", "Show a stage's canary gates").arg(positional("stage_id", "STAGE_ID").require()));
    cmd.subcommand(Command("set", "Replace a stage's canary gates (JSON body)")
                       .arg(positional("stage_id", "STAGE_ID").require())
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("analyze", "Analyze a canary gate now")
                       .arg(positional("gate_id", "GATE_ID").require())
                       .arg(option("data", "data", "DATA")));
    cmd.require_subcommand();
}

ParseResult<CanaryArgs> canary_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    const Matches& sub = *m.subcommand_matches();
    if (*name == "gates") {
        auto stage = required_text(sub, "stage_id");
        if (!stage) return std::unexpected(stage.error());
        return CanaryArgs{CanaryGates{*stage}};
    }
    if (*name == "set") {
        auto stage = required_text(sub, "stage_id");
        if (!stage) return std::unexpected(stage.error());
        auto data = required_text(sub, "data");
        if (!data) return std::unexpected(data.error());
        return CanaryArgs{CanarySet{*stage, *data}};
    }
    if (*name == "analyze") {
        auto gate = required_text(sub, "gate_id");
        if (!gate) return std::unexpected(gate.error());
        return CanaryArgs{CanaryAnalyze{*gate, sub.get_one("data")}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

void augment_criteria_args(Command& cmd) {
    cmd.subcommand(
        Command("get", "Show a stage's targeting criteria").arg(positional("stage_id", "STAGE_ID").require()));
    cmd.subcommand(Command("set", "Replace a stage's targeting criteria (JSON body)")
                       .arg(positional("stage_id", "STAGE_ID").require())
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("variants", "Replace a criterion's variant allocations (JSON body)")
                       .arg(positional("criteria_id", "CRITERIA_ID").require())
                       .arg(option("data", "data", "DATA").require()));
    cmd.require_subcommand();
}

ParseResult<CriteriaArgs> criteria_args_from_matches(const Matches& m) {
    const std::string* name = m.subcommand_name();
    if (!name) return std::unexpected(argparse::missing_subcommand_error());
    const Matches& sub = *m.subcommand_matches();
    if (*name == "get") {
        auto stage = required_text(sub, "stage_id");
        if (!stage) return std::unexpected(stage.error());
        return CriteriaArgs{CriteriaGet{*stage}};
    }
    if (*name == "set" || *name == "variants") {
        const char* id = *name == "set" ? "stage_id" : "criteria_id";
        auto target = required_text(sub, id);
        if (!target) return std::unexpected(target.error());
        auto data = required_text(sub, "data");
        if (!data) return std::unexpected(data.error());
        if (*name == "set") return CriteriaArgs{CriteriaSet{*target, *data}};
        return CriteriaArgs{CriteriaVariants{*target, *data}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(*name));
}

// --- Bodies ---

Result<CommandOutcome> run_freeze(const CommandContext& context, const FreezeArgs&) {
    // `active` is the only subcommand.
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    auto environment = resolve_environment_id(*connection, *team);
    if (!environment) return fail(environment.error());
    return send_as_outcome(connection->client, HttpMethod::get(), {"teams", *team, "freeze-windows", "active"},
                           {{"environmentId", *environment}}, std::nullopt);
}

Result<CommandOutcome> run_canary(const CommandContext& context, const CanaryArgs& args) {
    if (auto* gates = std::get_if<CanaryGates>(&args.command))
        return send_checked(context, {HttpMethod::get(), {"stages", gates->stage_id, "canary-gates"}, std::nullopt},
                            gates->stage_id, "stage id");
    if (auto* set = std::get_if<CanarySet>(&args.command)) {
        auto body = read_data_arg(set->data);
        if (!body) return fail(body.error());
        return send_checked(context, {HttpMethod::put(), {"stages", set->stage_id, "canary-gates"}, std::move(*body)},
                            set->stage_id, "stage id");
    }
    const auto& analyze = std::get<CanaryAnalyze>(args.command);
    auto body = read_optional_data_arg(analyze.data);
    if (!body) return fail(body.error());
    return send_checked(context,
                        {HttpMethod::post(), {"canary-gates", analyze.gate_id, "analyze"}, std::move(*body)},
                        analyze.gate_id, "gate id");
}

Result<CommandOutcome> run_criteria(const CommandContext& context, const CriteriaArgs& args) {
    if (auto* get = std::get_if<CriteriaGet>(&args.command))
        return send_checked(context, {HttpMethod::get(), {"stages", get->stage_id, "criteria"}, std::nullopt},
                            get->stage_id, "stage id");
    if (auto* set = std::get_if<CriteriaSet>(&args.command)) {
        auto body = read_data_arg(set->data);
        if (!body) return fail(body.error());
        return send_checked(context, {HttpMethod::put(), {"stages", set->stage_id, "criteria"}, std::move(*body)},
                            set->stage_id, "stage id");
    }
    const auto& variants = std::get<CriteriaVariants>(args.command);
    auto body = read_data_arg(variants.data);
    if (!body) return fail(body.error());
    return send_checked(context,
                        {HttpMethod::put(), {"criteria", variants.criteria_id, "variant-allocations"}, std::move(*body)},
                        variants.criteria_id, "criterion id");
}

}  // namespace kestrune
