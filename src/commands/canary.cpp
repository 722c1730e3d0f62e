/*
 * Declares the `canary` grammar of three subcommands, reads the chosen one into a variant of
 * CanaryGates, CanarySet or CanaryAnalyze, and runs it as one request. The request is a GET or PUT
 * on stages/{id}/canary-gates, or a POST on canary-gates/{id}/analyze. Any DATA body is read
 * before the request is built, so a DATA that cannot be read fails without a request. The id and
 * its label go to send_for_typed_id along with the request.
 */
#include "commands/canary.hpp"

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"

namespace kestrune {

using argparse::Command;
using argparse::option;
using argparse::positional;
using argparse::required_text;

void CanaryArgs::grammar(Command& cmd) {
    cmd.subcommand(Command("gates", "Show a stage's canary gates").arg(positional("stage_id", "STAGE_ID").require()));
    cmd.subcommand(Command("set", "Replace a stage's canary gates (JSON body)")
                       .arg(positional("stage_id", "STAGE_ID").require())
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("analyze", "Analyze a canary gate now")
                       .arg(positional("gate_id", "GATE_ID").require())
                       .arg(option("data", "data", "DATA")));
    cmd.require_subcommand();
}

argparse::ParseResult<CanaryArgs> CanaryArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    const argparse::Matches& sub = *chosen->matches;
    argparse::RequiredValues r(sub);
    if (chosen->word == "gates") return r.result(CanaryArgs{CanaryGates{r.text("stage_id")}});
    if (chosen->word == "set") return r.result(CanaryArgs{CanarySet{r.text("stage_id"), r.text("data")}});
    // DATA is read with get_one rather than the required reader, so an absent --data stays nullopt
    // instead of being an error.
    if (chosen->word == "analyze") return r.result(CanaryArgs{CanaryAnalyze{r.text("gate_id"), sub.get_one("data")}});
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

Result<CommandOutcome> run(CommandContext& context, CanaryArgs args) {
    if (auto* gates = std::get_if<CanaryGates>(&args.command))
        return send_for_typed_id(context,
                                 {HttpMethod::get(), {"stages", gates->stage_id, "canary-gates"}, std::nullopt},
                                 gates->stage_id, "stage id");
    if (auto* set = std::get_if<CanarySet>(&args.command)) {
        auto body = read_data_arg(set->data);
        if (!body) return fail(body.error());
        return send_for_typed_id(context,
                                 {HttpMethod::put(), {"stages", set->stage_id, "canary-gates"}, std::move(*body)},
                                 set->stage_id, "stage id");
    }
    // Any command that is neither of the first two is taken as CanaryAnalyze; a fourth alternative
    // without its own branch would make std::get throw std::bad_variant_access.
    const auto& analyze = std::get<CanaryAnalyze>(args.command);
    auto body = read_optional_data_arg(analyze.data);
    if (!body) return fail(body.error());
    return send_for_typed_id(context,
                             {HttpMethod::post(), {"canary-gates", analyze.gate_id, "analyze"}, std::move(*body)},
                             analyze.gate_id, "gate id");
}

}  // namespace kestrune
