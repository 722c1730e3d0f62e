#include "commands/sso.hpp"

#include <fmt/format.h>

#include "api.hpp"
#include "commands/account_requests.hpp"
#include "commands/inputs.hpp"
#include "platform/time.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::option;
using argparse::positional;
using argparse::required_text;

namespace {

// {"name"} and, when given and a valid RFC 3339 time, "expiresAt" exactly as
// typed.
Result<Json> scim_token_body(const std::string& name, const std::optional<std::string>& expires_at) {
    Json body = Json::object();
    body["name"] = name;
    if (!expires_at) return body;
    // Checked only: the backend gets the text as typed, offset and all.
    datetime::ParsedTime parsed = datetime::parse_rfc3339(*expires_at);
    if (!parsed.ok())
        return fail(CliError::usage(
            fmt::format("--expires-at must be an RFC 3339 time: {}", datetime::fault_text(parsed.fault))));
    body["expiresAt"] = *expires_at;
    return body;
}

Result<AccountRequest> plan_sso(const SsoArgs& args) {
    using Args = SsoArgs;
    const auto& command = args.command;
    if (std::holds_alternative<Args::Settings>(command))
        return without_body(HttpMethod::get(), {"sso", "settings"});
    if (auto* c = std::get_if<Args::SetSettings>(&command)) {
        auto body = read_data_arg(c->data);
        if (!body) return fail(body.error());
        return with_body(HttpMethod::put(), {"sso", "settings"}, std::move(*body));
    }
    if (auto* c = std::get_if<Args::SetMappings>(&command))
        return data_request(HttpMethod::put(), {"sso", "providers", c->provider_id, "mappings"}, c->data,
                            c->provider_id, "provider id");
    if (auto* c = std::get_if<Args::CreateScimToken>(&command)) {
        auto body = scim_token_body(c->name, c->expires_at);
        if (!body) return fail(body.error());
        if (auto ok = check_path_segment(c->provider_id, "provider id"); !ok) return fail(ok.error());
        return with_body(HttpMethod::post(), {"sso", "providers", c->provider_id, "scim-tokens"}, std::move(*body));
    }
    if (auto* c = std::get_if<Args::RevokeScimToken>(&command)) {
        if (auto ok = check_path_segment(c->provider_id, "provider id"); !ok) return fail(ok.error());
        if (auto ok = check_path_segment(c->token_id, "SCIM token id"); !ok) return fail(ok.error());
        return without_body(HttpMethod::del(), {"sso", "providers", c->provider_id, "scim-tokens", c->token_id});
    }

    // The read-only provider views and the test share one shape.
    std::string provider;
    std::string last;
    if (auto* c = std::get_if<Args::Mappings>(&command)) provider = c->provider_id, last = "mappings";
    if (auto* c = std::get_if<Args::Test>(&command)) provider = c->provider_id, last = "test";
    if (auto* c = std::get_if<Args::Scim>(&command)) provider = c->provider_id, last = "scim";
    if (auto* c = std::get_if<Args::ScimTokens>(&command)) provider = c->provider_id, last = "scim-tokens";
    if (auto ok = check_path_segment(provider, "provider id"); !ok) return fail(ok.error());
    PathSegments path{"sso", "providers", provider, last};
    if (last == "test") return with_body(HttpMethod::post(), std::move(path), Json::object());
    return without_body(HttpMethod::get(), std::move(path));
}

}  // namespace

void SsoArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(with_id(Command("mappings", "Show a provider's group mappings"), "provider_id", "PROVIDER_ID"));
    cmd.subcommand(with_id_and_data(Command("set-mappings", "Replace a provider's group mappings (JSON body)"),
                                    "provider_id", "PROVIDER_ID"));
    cmd.subcommand(with_id(Command("test", "Test a provider's configuration"), "provider_id", "PROVIDER_ID"));
    cmd.subcommand(
        with_id(Command("scim", "Show a provider's SCIM provisioning settings"), "provider_id", "PROVIDER_ID"));
    cmd.subcommand(with_id(Command("scim-tokens", "List a provider's SCIM tokens"), "provider_id", "PROVIDER_ID"));
    Command create("create-scim-token", "Create a SCIM token; the token value is shown only once");
    create.arg(positional("provider_id", "PROVIDER_ID").require());
    create.arg(option("name", "name", "NAME").require());
    create.arg(option("expires_at", "expires-at", "EXPIRES_AT",
                      "Expiry as an RFC 3339 time, such as 2027-01-01T00:00:00Z"));
    cmd.subcommand(std::move(create));
    Command revoke("revoke-scim-token", "Revoke a SCIM token");
    revoke.arg(positional("provider_id", "PROVIDER_ID").require());
    revoke.arg(positional("token_id", "TOKEN_ID").require());
    cmd.subcommand(std::move(revoke));
    cmd.subcommand(Command("settings", "Show SSO settings"));
    cmd.subcommand(Command("set-settings", "Replace SSO settings (JSON body)").arg(option("data", "data", "DATA").require()));
    cmd.require_subcommand();
}

argparse::ParseResult<SsoArgs> SsoArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    std::string_view name = chosen->word;
    const Matches& m = *chosen->matches;
    argparse::RequiredValues r(m);
    using Args = SsoArgs;
    if (name == "mappings") return r.result(Args{Args::Mappings{r.text("provider_id")}});
    if (name == "set-mappings") return r.result(Args{Args::SetMappings{r.text("provider_id"), r.text("data")}});
    if (name == "test") return r.result(Args{Args::Test{r.text("provider_id")}});
    if (name == "scim") return r.result(Args{Args::Scim{r.text("provider_id")}});
    if (name == "scim-tokens") return r.result(Args{Args::ScimTokens{r.text("provider_id")}});
    if (name == "create-scim-token")
        return r.result(Args{Args::CreateScimToken{r.text("provider_id"), r.text("name"), m.get_one("expires_at")}});
    if (name == "revoke-scim-token")
        return r.result(Args{Args::RevokeScimToken{r.text("provider_id"), r.text("token_id")}});
    if (name == "settings") return Args{Args::Settings{}};
    if (name == "set-settings") return r.result(Args{Args::SetSettings{r.text("data")}});
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

Result<CommandOutcome> run(CommandContext& context, SsoArgs args) {
    return send_planned(context, plan_sso(args));
}

}  // namespace kestrune
