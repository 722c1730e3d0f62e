/*
 * Implements the `ai` command family: a grammar of six subcommands, a reader that turns the chosen
 * one into an AiArgs variant, and a runner that sends one request for it. `status` goes straight
 * to ai/status with no team. Every other subcommand first becomes a TeamRequest of method,
 * trailing path segments and optional body, built before any connection is made. The runner then
 * prefixes the resolved team and sends the request, returning the answer as the outcome.
 */
#include "commands/ai.hpp"

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::required_text;

namespace {

// set-settings, justify and suggest: a required DATA text.
template <class T>
ParseResult<AiArgs> read_with_data(const Matches& m) {
    // DATA is still the raw text here (inline JSON, @FILE or -); it is read into JSON only when
    // the command runs.
    auto data = required_text(m, "data");
    if (!data) return std::unexpected(data.error());
    // T is the variant alternative, so T{*data} picks which subcommand the AiArgs holds.
    return AiArgs{T{*data}};
}

// The team-scoped part of a request, kept apart so that run can put teams/{team} in front of
// `segments`.
struct TeamRequest {
    HttpMethod method;
    PathSegments segments;  // after teams/{team}
    std::optional<Json> body;
};

// The team request of every subcommand but `status`, with its body read.
Result<TeamRequest> team_request(const AiArgs& args) {
    const auto& c = args.command;
    if (std::holds_alternative<AiSettings>(c)) return TeamRequest{HttpMethod::get(), {"ai-settings"}, std::nullopt};
    if (auto* set = std::get_if<AiSetSettings>(&c)) {
        auto body = read_data_arg(set->data);
        if (!body) return fail(body.error());
        return TeamRequest{HttpMethod::put(), {"ai-settings"}, std::move(*body)};
    }
    if (auto* justify = std::get_if<AiJustify>(&c)) {
        auto body = read_data_arg(justify->data);
        if (!body) return fail(body.error());
        return TeamRequest{HttpMethod::post(), {"ai", "justification-check"}, std::move(*body)};
    }
    if (auto* suggest = std::get_if<AiSuggest>(&c)) {
        auto body = read_data_arg(suggest->data);
        if (!body) return fail(body.error());
        return TeamRequest{HttpMethod::post(), {"ai", "feature-suggestions"}, std::move(*body)};
    }
    const auto& backfill = std::get<AiBackfillKinds>(c);
    // Only backfill-kinds may run without DATA, so its optional text goes through
    // read_optional_data_arg.
    auto body = read_optional_data_arg(backfill.data);
    if (!body) return fail(body.error());
    return TeamRequest{HttpMethod::post(), {"ai", "flag-kind", "backfill"}, std::move(*body)};
}

}  // namespace

void AiArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(Command("status", "Whether AI features are available"));
    cmd.subcommand(Command("settings", "Show the team's AI settings"));
    cmd.subcommand(Command("set-settings", "Replace the team's AI settings (JSON body)")
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("justify", "Check a change justification (JSON body)")
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("suggest", "Suggest flag settings from a description (JSON body)")
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("backfill-kinds", "Classify flags without a kind").arg(option("data", "data", "DATA")));
    cmd.require_subcommand();
}

// `grammar` requires a subcommand, so the final unknown-word error is reached only for a word that
// grammar and this list disagree on.
argparse::ParseResult<AiArgs> AiArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& sub = *chosen->matches;
    std::string_view w = chosen->word;
    if (w == "status") return AiArgs{AiStatus{}};
    if (w == "settings") return AiArgs{AiSettings{}};
    if (w == "set-settings") return read_with_data<AiSetSettings>(sub);
    if (w == "justify") return read_with_data<AiJustify>(sub);
    if (w == "suggest") return read_with_data<AiSuggest>(sub);
    // get_one leaves `data` empty when --data was not given, matching the optional argument in the
    // grammar.
    if (w == "backfill-kinds") return AiArgs{AiBackfillKinds{sub.get_one("data")}};
    return std::unexpected(argparse::unknown_subcommand_error(w));
}

Result<CommandOutcome> run(CommandContext& context, AiArgs args) {
    if (std::holds_alternative<AiStatus>(args.command)) {
        auto connection = connect_for_command(context);
        if (!connection) return fail(connection.error());
        return send_as_outcome(connection->client, HttpMethod::get(), {"ai", "status"}, {}, std::nullopt);
    }
    // The body is read before connecting, so a bad DATA fails without any connection or team
    // lookup.
    auto request = team_request(args);
    if (!request) return fail(request.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    // With team t1 and `justify` this becomes teams/t1/ai/justification-check.
    PathSegments segments{"teams", *team};
    segments.insert(segments.end(), request->segments.begin(), request->segments.end());
    return send_as_outcome(connection->client, request->method, segments, {}, request->body);
}

}  // namespace kestrune
