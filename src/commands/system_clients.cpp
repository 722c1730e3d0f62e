#include "commands/system_clients.hpp"

#include "api.hpp"
#include "commands/account_requests.hpp"
#include "commands/inputs.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::option;
using argparse::positional;
using argparse::required_text;

namespace {

Result<AccountRequest> plan_system_clients(const SystemClientsArgs& args) {
    using Args = SystemClientsArgs;
    if (auto* c = std::get_if<Args::CreateToken>(&args.command)) {
        auto body = read_optional_data_arg(c->data);
        if (!body) return fail(body.error());
        if (auto ok = check_path_segment(c->client_id, "client id"); !ok) return fail(ok.error());
        return with_body(HttpMethod::post(), {"system-clients", c->client_id, "tokens"}, std::move(*body));
    }
    if (auto* c = std::get_if<Args::Tokens>(&args.command)) {
        if (auto ok = check_path_segment(c->client_id, "client id"); !ok) return fail(ok.error());
        return without_body(HttpMethod::get(), {"system-clients", c->client_id, "tokens"});
    }
    if (auto* c = std::get_if<Args::RevokeToken>(&args.command)) {
        if (auto ok = check_path_segment(c->token_id, "token id"); !ok) return fail(ok.error());
        return with_body(HttpMethod::post(), {"system-client-tokens", c->token_id, "revoke"}, Json::object());
    }
    const auto& c = std::get<Args::RotateToken>(args.command);
    if (auto ok = check_path_segment(c.client_id, "client id"); !ok) return fail(ok.error());
    return with_body(HttpMethod::post(), {"system-clients", c.client_id, "regenerate-token"}, Json::object());
}

}  // namespace

void SystemClientsArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(with_id(Command("tokens", "List a system client's tokens"), "client_id", "CLIENT_ID"));
    Command create("create-token", "Create a token (shown once)");
    create.arg(positional("client_id", "CLIENT_ID").require());
    create.arg(option("data", "data", "DATA"));
    cmd.subcommand(std::move(create));
    cmd.subcommand(with_id(Command("revoke-token", "Revoke a token"), "token_id", "TOKEN_ID"));
    cmd.subcommand(
        with_id(Command("rotate-token", "Replace the client's token (shown once)"), "client_id", "CLIENT_ID"));
    cmd.require_subcommand();
}

argparse::ParseResult<SystemClientsArgs> SystemClientsArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    std::string_view name = chosen->word;
    const Matches& m = *chosen->matches;
    argparse::RequiredValues r(m);
    using Args = SystemClientsArgs;
    if (name == "tokens") return r.result(Args{Args::Tokens{r.text("client_id")}});
    if (name == "create-token") return r.result(Args{Args::CreateToken{r.text("client_id"), m.get_one("data")}});
    if (name == "revoke-token") return r.result(Args{Args::RevokeToken{r.text("token_id")}});
    if (name == "rotate-token") return r.result(Args{Args::RotateToken{r.text("client_id")}});
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

Result<CommandOutcome> run(CommandContext& context, SystemClientsArgs args) {
    return send_planned(context, plan_system_clients(args));
}

}  // namespace kestrune
