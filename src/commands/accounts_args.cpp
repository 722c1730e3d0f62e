// Grammar and readers of the account families: system-clients, sso, users
// and notifications. None of their arguments has a help text of its own but
// `--expires-at`; every id is taken as typed.
#include "commands/jwt_secrets.hpp"
#include "commands/notifications_args.hpp"
#include "commands/sso_args.hpp"
#include "commands/system_clients_args.hpp"
#include "commands/users_args.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;
using argparse::required_text;

namespace {

// Adds one required positional whose name is the key that read later passes to required_text, for
// example "client_id". The string here and in read must match.
Command with_id(Command cmd, const char* id, const char* value_name) {
    cmd.arg(positional(id, value_name).require());
    return cmd;
}

// Like with_id, with a required `--data` stored under "data", which every read using it fetches
// with required_text(m, "data").
Command with_id_and_data(Command cmd, const char* id, const char* value_name) {
    cmd.arg(positional(id, value_name).require());
    cmd.arg(option("data", "data", "DATA").require());
    return cmd;
}


}  // namespace

// --- system-clients ---

void SystemClientsArgs::grammar(argparse::Command& cmd) {
    // The words given to Command here are the names read compares against, so renaming a
    // subcommand means changing both places.
    cmd.subcommand(with_id(Command("tokens", "List a system client's tokens"), "client_id", "CLIENT_ID"));
    Command create("create-token", "Create a token (shown once)");
    create.arg(positional("client_id", "CLIENT_ID").require());
    // Unlike with_id_and_data, `--data` is left optional here, so read takes it with get_one
    // rather than required_text.
    create.arg(option("data", "data", "DATA"));
    cmd.subcommand(std::move(create));
    cmd.subcommand(with_id(Command("revoke-token", "Revoke a token"), "token_id", "TOKEN_ID"));
    cmd.subcommand(
        with_id(Command("rotate-token", "Replace the client's token (shown once)"), "client_id", "CLIENT_ID"));
    cmd.require_subcommand();
}

argparse::ParseResult<SystemClientsArgs> SystemClientsArgs::read(const argparse::Matches& matches) {
    // chosen_subcommand gives the chosen word together with that subcommand's own matches, and its
    // error is passed on unchanged.
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    std::string_view name = chosen->word;
    const Matches& m = *chosen->matches;
    using Args = SystemClientsArgs;
    // revoke-token is handled first because it is the only subcommand here keyed by token_id
    // rather than client_id.
    if (name == "revoke-token") {
        auto token = required_text(m, "token_id");
        if (!token) return std::unexpected(token.error());
        return Args{Args::RevokeToken{*token}};
    }
    // Unknown words are rejected before client_id is read, so they report an unknown subcommand
    // rather than a missing argument.
    if (name != "tokens" && name != "create-token" && name != "rotate-token")
        return std::unexpected(argparse::unknown_subcommand_error(name));
    auto client = required_text(m, "client_id");
    if (!client) return std::unexpected(client.error());
    if (name == "tokens") return Args{Args::Tokens{*client}};
    // The data value may be absent. CreateToken keeps whatever get_one returns, and
    // plan_system_clients then reads it through read_optional_data_arg.
    if (name == "create-token") return Args{Args::CreateToken{*client, m.get_one("data")}};
    return Args{Args::RotateToken{*client}};
}

// --- sso ---

void SsoArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(with_id(Command("mappings", "Show a provider's group mappings"), "provider_id", "PROVIDER_ID"));
    cmd.subcommand(with_id_and_data(Command("set-mappings", "Replace a provider's group mappings (JSON body)"),
                                    "provider_id", "PROVIDER_ID"));
    cmd.subcommand(with_id(Command("test", "Test a provider's configuration"), "provider_id", "PROVIDER_ID"));
    cmd.subcommand(
        with_id(Command("scim", "Show a provider's SCIM provisioning settings"), "provider_id", "PROVIDER_ID"));
    cmd.subcommand(with_id(Command("scim-tokens", "List a provider's SCIM tokens"), "provider_id", "PROVIDER_ID"));
    // The one subcommand with an argument help text. `--expires-at` stays optional and is checked
    // later by scim_token_body, not by the parser.
    Command create("create-scim-token", "Create a SCIM token; the token value is shown only once");
    create.arg(positional("provider_id", "PROVIDER_ID").require());
    create.arg(option("name", "name", "NAME").require());
    create.arg(option("expires_at", "expires-at", "EXPIRES_AT",
                      "Expiry as an RFC 3339 time, such as 2027-01-01T00:00:00Z"));
    cmd.subcommand(std::move(create));
    // Both ids are positionals, provider first, so the command reads `revoke-scim-token
    // PROVIDER_ID TOKEN_ID`.
    Command revoke("revoke-scim-token", "Revoke a SCIM token");
    revoke.arg(positional("provider_id", "PROVIDER_ID").require());
    revoke.arg(positional("token_id", "TOKEN_ID").require());
    cmd.subcommand(std::move(revoke));
    cmd.subcommand(Command("settings", "Show SSO settings"));
    // set-settings takes only `--data` and no id, because its request path sso/settings has none.
    cmd.subcommand(Command("set-settings", "Replace SSO settings (JSON body)").arg(option("data", "data", "DATA").require()));
    cmd.require_subcommand();
}

argparse::ParseResult<SsoArgs> SsoArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    std::string_view name = chosen->word;
    const Matches& m = *chosen->matches;
    using Args = SsoArgs;
    // settings and set-settings are matched before provider_id is read, because neither registers
    // a provider_id positional.
    if (name == "settings") return Args{Args::Settings{}};
    if (name == "set-settings") {
        auto data = required_text(m, "data");
        if (!data) return std::unexpected(data.error());
        return Args{Args::SetSettings{*data}};
    }
    auto provider = required_text(m, "provider_id");
    if (!provider) return std::unexpected(provider.error());
    if (name == "mappings") return Args{Args::Mappings{*provider}};
    if (name == "test") return Args{Args::Test{*provider}};
    if (name == "scim") return Args{Args::Scim{*provider}};
    if (name == "scim-tokens") return Args{Args::ScimTokens{*provider}};
    // set-mappings needs both the provider and `--data`, and each is read with required_text.
    if (name == "set-mappings") {
        auto data = required_text(m, "data");
        if (!data) return std::unexpected(data.error());
        return Args{Args::SetMappings{*provider, *data}};
    }
    if (name == "create-scim-token") {
        auto token_name = required_text(m, "name");
        if (!token_name) return std::unexpected(token_name.error());
        // expires_at is passed on exactly as get_one returns it; only create-scim-token registers
        // that option.
        return Args{Args::CreateScimToken{*provider, *token_name, m.get_one("expires_at")}};
    }
    if (name == "revoke-scim-token") {
        // revoke-scim-token is the only SSO subcommand with a second id, read after provider_id.
        auto token = required_text(m, "token_id");
        if (!token) return std::unexpected(token.error());
        return Args{Args::RevokeScimToken{*provider, *token}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

// --- users ---

void UsersArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(with_id(Command("roles", "Show a user's roles"), "user_id", "USER_ID"));
    cmd.subcommand(with_id_and_data(Command("set-roles", "Assign roles (JSON body)"), "user_id", "USER_ID"));
    cmd.subcommand(with_id_and_data(Command("set-teams", "Assign teams (JSON body)"), "user_id", "USER_ID"));
    cmd.subcommand(with_id_and_data(Command("temporary-password", "Set a temporary password (JSON body)"),
                                    "user_id", "USER_ID"));
    cmd.require_subcommand();
}

argparse::ParseResult<UsersArgs> UsersArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    std::string_view name = chosen->word;
    const Matches& m = *chosen->matches;
    using Args = UsersArgs;
    // Every users subcommand takes user_id, so the name is checked first and user_id is read once
    // for all four.
    if (name != "roles" && name != "set-roles" && name != "set-teams" && name != "temporary-password")
        return std::unexpected(argparse::unknown_subcommand_error(name));
    auto user = required_text(m, "user_id");
    if (!user) return std::unexpected(user.error());
    // roles is the only one without `--data`; the other three all need it.
    if (name == "roles") return Args{Args::Roles{*user}};
    auto data = required_text(m, "data");
    if (!data) return std::unexpected(data.error());
    if (name == "set-roles") return Args{Args::SetRoles{*user, *data}};
    if (name == "set-teams") return Args{Args::SetTeams{*user, *data}};
    // By elimination this is temporary-password.
    return Args{Args::TemporaryPassword{*user, *data}};
}

// --- notifications ---

void NotificationsArgs::grammar(argparse::Command& cmd) {
    // show takes no arguments, so read returns Show before reading any id.
    cmd.subcommand(Command("show", "Show notification settings"));
    cmd.subcommand(with_id_and_data(Command("channel", "Configure a channel (JSON body)"), "channel", "CHANNEL"));
    cmd.subcommand(with_id_and_data(Command("preference", "Configure a notification type (JSON body)"),
                                    "notification_type", "NOTIFICATION_TYPE"));
    cmd.require_subcommand();
}

argparse::ParseResult<NotificationsArgs> NotificationsArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    std::string_view name = chosen->word;
    const Matches& m = *chosen->matches;
    using Args = NotificationsArgs;
    if (name == "show") return Args{Args::Show{}};
    // Picks the positional key for the subcommand: channel reads "channel" and preference reads
    // "notification_type". nullptr marks any other word.
    const char* id = name == "channel" ? "channel" : name == "preference" ? "notification_type" : nullptr;
    if (!id) return std::unexpected(argparse::unknown_subcommand_error(name));
    auto value = required_text(m, id);
    if (!value) return std::unexpected(value.error());
    auto data = required_text(m, "data");
    if (!data) return std::unexpected(data.error());
    if (name == "channel") return Args{Args::Channel{*value, *data}};
    // Only preference is left here, since any other word already failed at the nullptr check.
    return Args{Args::Preference{*value, *data}};
}

void JwtSecretsArgs::grammar(argparse::Command& cmd) {
    // The three jwt-secrets subcommands take no arguments, so read needs only the chosen word.
    cmd.subcommand(argparse::Command("list", "List signing secrets"));
    cmd.subcommand(argparse::Command("rotate", "Create a new signing secret"));
    cmd.subcommand(argparse::Command("deactivate-all", "Deactivate every secret (ends all sessions)"));
    cmd.require_subcommand();
}

// Only chosen->word is used. The subcommand's own matches are never consulted, since none of these
// subcommands has arguments.
ParseResult<JwtSecretsArgs> JwtSecretsArgs::read(const Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->word == "list") return JwtSecretsArgs{JwtSecretsArgs::Command::List};
    if (chosen->word == "rotate") return JwtSecretsArgs{JwtSecretsArgs::Command::Rotate};
    if (chosen->word == "deactivate-all") return JwtSecretsArgs{JwtSecretsArgs::Command::DeactivateAll};
    // Any word other than the three registered ones returns the same unknown-subcommand error as
    // the other families.
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

}  // namespace kestrune
