/*
 * Declares and runs the `criteria` subcommands. grammar defines get, set and variants with their
 * required arguments. read maps the chosen subcommand word onto one CriteriaArgs alternative. run
 * sends one request per subcommand through send_for_typed_id, which is given the id and a label
 * for it. The bodies for set and variants are read by read_data_arg before anything is sent.
 */
#include "commands/criteria.hpp"

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"

namespace kestrune {

using argparse::Command;
using argparse::option;
using argparse::positional;
using argparse::required_text;

void CriteriaArgs::grammar(Command& cmd) {
    cmd.subcommand(
        Command("get", "Show a stage's targeting criteria").arg(positional("stage_id", "STAGE_ID").require()));
    cmd.subcommand(Command("set", "Replace a stage's targeting criteria (JSON body)")
                       .arg(positional("stage_id", "STAGE_ID").require())
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("variants", "Replace a criterion's variant allocations (JSON body)")
                       .arg(positional("criteria_id", "CRITERIA_ID").require())
                       .arg(option("data", "data", "DATA").require()));
    // A bare `criteria` with no subcommand is a parse error.
    cmd.require_subcommand();
}

argparse::ParseResult<CriteriaArgs> CriteriaArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    const argparse::Matches& sub = *chosen->matches;
    argparse::RequiredValues r(sub);
    if (chosen->word == "get") return r.result(CriteriaArgs{CriteriaGet{r.text("stage_id")}});
    if (chosen->word == "set") return r.result(CriteriaArgs{CriteriaSet{r.text("stage_id"), r.text("data")}});
    if (chosen->word == "variants")
        return r.result(CriteriaArgs{CriteriaVariants{r.text("criteria_id"), r.text("data")}});
    // A word not handled above gives the unknown-subcommand error.
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

Result<CommandOutcome> run(CommandContext& context, CriteriaArgs args) {
    // A GET to stages/<STAGE_ID>/criteria.
    if (auto* get = std::get_if<CriteriaGet>(&args.command))
        return send_for_typed_id(context, {HttpMethod::get(), {"stages", get->stage_id, "criteria"}, std::nullopt},
                                 get->stage_id, "stage id");
    if (auto* set = std::get_if<CriteriaSet>(&args.command)) {
        // A DATA argument that cannot be read fails here, before any request.
        auto body = read_data_arg(set->data);
        if (!body) return fail(body.error());
        return send_for_typed_id(context,
                                 {HttpMethod::put(), {"stages", set->stage_id, "criteria"}, std::move(*body)},
                                 set->stage_id, "stage id");
    }
    // By elimination the variant holds CriteriaVariants. A new alternative not handled above would
    // make std::get throw here.
    const auto& variants = std::get<CriteriaVariants>(args.command);
    auto body = read_data_arg(variants.data);
    if (!body) return fail(body.error());
    // A PUT to criteria/<CRITERIA_ID>/variant-allocations; the id is labelled "criterion id".
    return send_for_typed_id(
        context, {HttpMethod::put(), {"criteria", variants.criteria_id, "variant-allocations"}, std::move(*body)},
        variants.criteria_id, "criterion id");
}

}  // namespace kestrune
