/*
 * Runs `evaluate`: `run` reads the --context JSON before anything else, then connects, resolves
 * the team and the environment, and posts one "evaluate" request. Its answer goes through
 * `evaluation_outcome`, which the edge commands share and which can turn a boolean answer into the
 * process exit code. `grammar` and `read` declare the options and build the EvaluateArgs record
 * from the parse result.
 */
#include "commands/evaluate.hpp"

#include <fmt/format.h>

#include "api.hpp"
#include "context.hpp"
#include "platform/json.hpp"

namespace kestrune {

namespace {

// A text that parses but is not an object, such as "[1]" or "true", is refused just like text that
// does not parse.
Result<Json> read_context(const std::string& text) {
    auto value = json::parse(text);
    if (!value) return fail(CliError::usage(fmt::format("--context must be JSON: {}", value.error())));
    if (!value->is_object()) return fail(CliError::usage("--context must be a JSON object"));
    return std::move(*value);
}

}  // namespace

// Rendered as key/value with exit code 0. Only with `exit_code` is the answer inspected, and only
// the "value" member of an object answer counts. For example {"value": false} gives exit 10,
// {"value": true} gives 0, and a missing or string "value" is a usage error that names the flag.
Result<CommandOutcome> evaluation_outcome(Json answer, const std::string& flag, bool exit_code) {
    CommandOutcome outcome{RenderKind::key_value(), {}, std::move(answer), 0};
    if (!exit_code) return outcome;
    const Json* value = nullptr;
    if (outcome.output.is_object()) {
        auto it = outcome.output.find("value");
        if (it != outcome.output.end()) value = &*it;
    }
    if (!value || !value->is_boolean())
        return fail(CliError::usage(
            fmt::format("--exit-code needs a boolean flag; '{}' returned {}", flag, value_text(value))));
    outcome.exit_code = value->get<bool>() ? 0 : kFalseFlagExitCode;
    return outcome;
}

Result<CommandOutcome> run(CommandContext& context, EvaluateArgs args) {
    // A bad context fails before credentials or the network are needed.
    auto evaluation_context = read_context(args.context);
    if (!evaluation_context) return fail(evaluation_context.error());

    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    auto environment = resolve_environment_id(*connection, *team);
    if (!environment) return fail(environment.error());

    // The flag is copied rather than moved, because `evaluation_outcome` still needs `args.flag`
    // for its error message.
    Json body = Json::object();
    body["context"] = std::move(*evaluation_context);
    body["environmentId"] = std::move(*environment);
    body["featureKey"] = args.flag;
    body["targetingKey"] = std::move(args.targeting_key);
    body["teamId"] = std::move(*team);
    auto answer = connection->client.post_json({"evaluate"}, body);
    if (!answer) return fail(answer.error());

    return evaluation_outcome(std::move(*answer), args.flag, args.exit_code);
}

void EvaluateArgs::grammar(argparse::Command& cmd) {
    using argparse::option;
    cmd.arg(option("flag", "flag", "FLAG", "Flag key").require().alias("feature-key"));
    cmd.arg(option("targeting_key", "targeting-key", "TARGETING_KEY", "User or entity the flag is evaluated for")
                .require());
    // With the "{}" default, `read_context` always has text to parse and an absent --context sends
    // an empty object.
    cmd.arg(option("context", "context", "CONTEXT", "Evaluation context as a JSON object").defaults_to("{}"));
    cmd.arg(argparse::flag("exit_code", "exit-code", "Exit 0 when the flag is true and 10 when it is false"));
}

// Every record field is read through `r`, which collects any required value it could not read, and
// `r.result` then returns either the record or that error.
argparse::ParseResult<EvaluateArgs> EvaluateArgs::read(const argparse::Matches& m) {
    argparse::RequiredValues r(m);
    return r.result(EvaluateArgs{r.text("flag"), r.text("targeting_key"), r.text("context"), m.get_flag("exit_code")});
}

}  // namespace kestrune
