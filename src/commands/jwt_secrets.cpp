/*
 * `jwt-secrets` maps each of its three subcommands to one planned account request. grammar
 * registers list, rotate and deactivate-all, and read turns the chosen word into the Command enum.
 * plan_jwt_secrets picks the method, path and body, and run hands that plan to send_planned.
 */
#include "commands/jwt_secrets.hpp"

#include "api.hpp"
#include "commands/account_requests.hpp"

namespace kestrune {

namespace {

AccountRequest plan_jwt_secrets(const JwtSecretsArgs& args) {
    // DeactivateAll breaks out of the switch, so the function ends in a return for every enum
    // value, including any value outside the three named.
    switch (args.command) {
        case JwtSecretsArgs::Command::List:
            return without_body(HttpMethod::get(), {"auth", "jwt-secrets"});
        case JwtSecretsArgs::Command::Rotate:
            // Rotate posts an empty object rather than no body, matching deactivate-all.
            return with_body(HttpMethod::post(), {"auth", "jwt-secrets"}, Json::object());
        case JwtSecretsArgs::Command::DeactivateAll:
            break;
    }
    return with_body(HttpMethod::post(), {"auth", "jwt-secrets", "deactivate-all"}, Json::object());
}

}  // namespace

void JwtSecretsArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(argparse::Command("list", "List signing secrets"));
    cmd.subcommand(argparse::Command("rotate", "Create a new signing secret"));
    cmd.subcommand(argparse::Command("deactivate-all", "Deactivate every secret (ends all sessions)"));
    cmd.require_subcommand();
}

argparse::ParseResult<JwtSecretsArgs> JwtSecretsArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    // Each known word yields its enum value; any other word is reported below as an unknown
    // subcommand.
    if (chosen->word == "list") return JwtSecretsArgs{JwtSecretsArgs::Command::List};
    if (chosen->word == "rotate") return JwtSecretsArgs{JwtSecretsArgs::Command::Rotate};
    if (chosen->word == "deactivate-all") return JwtSecretsArgs{JwtSecretsArgs::Command::DeactivateAll};
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

Result<CommandOutcome> run(CommandContext& context, JwtSecretsArgs args) {
    // All network work, including connecting, happens inside send_planned; planning itself cannot
    // fail.
    return send_planned(context, plan_jwt_secrets(args));
}

}  // namespace kestrune
