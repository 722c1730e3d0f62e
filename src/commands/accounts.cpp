/*
 * Turns each parsed account command into one planned request and sends it. Every run overload
 * passes a plan_* result to send_planned, which connects only when the plan holds, so argument
 * faults show before any network use. Planners read JSON bodies from DATA and pass each typed id
 * through check_path_segment before it becomes a path segment. A body comes from DATA, from
 * scim_token_body, or is an empty JSON object for action-style POSTs. scim_token_body checks
 * `--expires-at` but sends the text unchanged.
 */
#include "commands/accounts.hpp"

#include <fmt/format.h>

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"
#include "platform/time.hpp"

namespace kestrune {

namespace {

// The one request of a subcommand, planned before any connection: its body
// read and every id typed on the command line checked to stay one segment.
struct AccountRequest {
    HttpMethod method;
    PathSegments path;
    std::optional<Json> body;
};

Result<CommandOutcome> send_planned(const CommandContext& context, Result<AccountRequest> request) {
    if (!request) return fail(request.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    return send_as_outcome(connection->client, request->method, request->path, {}, request->body);
}

AccountRequest without_body(HttpMethod method, PathSegments path) {
    return AccountRequest{std::move(method), std::move(path), std::nullopt};
}

AccountRequest with_body(HttpMethod method, PathSegments path, Json body) {
    return AccountRequest{std::move(method), std::move(path), std::move(body)};
}

// A user's DATA document for the path; the DATA fails first, then the id.
Result<AccountRequest> data_request(HttpMethod method, PathSegments path, const std::string& data,
                                    std::string_view id, std::string_view what) {
    auto body = read_data_arg(data);
    if (!body) return fail(body.error());
    if (auto ok = check_path_segment(id, what); !ok) return fail(ok.error());
    return with_body(std::move(method), std::move(path), std::move(*body));
}

// Chooses the branch by variant alternative, and each branch checks its id before returning a path
// that contains it.
Result<AccountRequest> plan_system_clients(const SystemClientsArgs& args) {
    using Args = SystemClientsArgs;
    if (auto* c = std::get_if<Args::CreateToken>(&args.command)) {
        // `--data` is optional for create-token, so read_optional_data_arg is used. As in
        // data_request, the body is read before the client id is checked.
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
        // Revoke and rotate are POSTs whose body is an empty JSON object rather than no body at
        // all.
        return with_body(HttpMethod::post(), {"system-client-tokens", c->token_id, "revoke"}, Json::object());
    }
    // Whatever the branches above did not match is taken as RotateToken. std::get throws
    // std::bad_variant_access if the variant holds any other type.
    const auto& c = std::get<Args::RotateToken>(args.command);
    if (auto ok = check_path_segment(c.client_id, "client id"); !ok) return fail(ok.error());
    return with_body(HttpMethod::post(), {"system-clients", c.client_id, "regenerate-token"}, Json::object());
}

// Returns a plain AccountRequest because no branch reads user input, so nothing here can fail.
AccountRequest plan_jwt_secrets(const JwtSecretsArgs& args) {
    switch (args.command) {
        case JwtSecretsArgs::Command::List:
            return without_body(HttpMethod::get(), {"auth", "jwt-secrets"});
        case JwtSecretsArgs::Command::Rotate:
            return with_body(HttpMethod::post(), {"auth", "jwt-secrets"}, Json::object());
        // DeactivateAll leaves the switch, so it, and any enum value not listed, reaches the
        // deactivate-all request below.
        case JwtSecretsArgs::Command::DeactivateAll:
            break;
    }
    return with_body(HttpMethod::post(), {"auth", "jwt-secrets", "deactivate-all"}, Json::object());
}

Result<AccountRequest> plan_sso(const SsoArgs& args) {
    using Args = SsoArgs;
    const auto& command = args.command;
    // Settings and SetSettings carry no provider id, so neither needs a segment check.
    if (std::holds_alternative<Args::Settings>(command))
        return without_body(HttpMethod::get(), {"sso", "settings"});
    if (auto* c = std::get_if<Args::SetSettings>(&command)) {
        // The settings path has no typed id, so DATA is read directly instead of going through
        // data_request.
        auto body = read_data_arg(c->data);
        if (!body) return fail(body.error());
        return with_body(HttpMethod::put(), {"sso", "settings"}, std::move(*body));
    }
    if (auto* c = std::get_if<Args::SetMappings>(&command))
        return data_request(HttpMethod::put(), {"sso", "providers", c->provider_id, "mappings"}, c->data,
                            c->provider_id, "provider id");
    if (auto* c = std::get_if<Args::CreateScimToken>(&command)) {
        // The body is built first, so a bad `--expires-at` is reported before a bad provider id.
        auto body = scim_token_body(c->name, c->expires_at);
        if (!body) return fail(body.error());
        if (auto ok = check_path_segment(c->provider_id, "provider id"); !ok) return fail(ok.error());
        return with_body(HttpMethod::post(), {"sso", "providers", c->provider_id, "scim-tokens"}, std::move(*body));
    }
    if (auto* c = std::get_if<Args::RevokeScimToken>(&command)) {
        if (auto ok = check_path_segment(c->provider_id, "provider id"); !ok) return fail(ok.error());
        // Both ids become their own path segments, so both are checked, provider first.
        if (auto ok = check_path_segment(c->token_id, "SCIM token id"); !ok) return fail(ok.error());
        return without_body(HttpMethod::del(), {"sso", "providers", c->provider_id, "scim-tokens", c->token_id});
    }

    // The read-only provider views and the test share one shape.
    std::string provider;
    // Each remaining alternative sets provider and last. For example, Test{"p1"} yields POST
    // sso/providers/p1/test, and Scim{"p1"} yields GET sso/providers/p1/scim.
    std::string last;
    if (auto* c = std::get_if<Args::Mappings>(&command)) provider = c->provider_id, last = "mappings";
    if (auto* c = std::get_if<Args::Test>(&command)) provider = c->provider_id, last = "test";
    if (auto* c = std::get_if<Args::Scim>(&command)) provider = c->provider_id, last = "scim";
    if (auto* c = std::get_if<Args::ScimTokens>(&command)) provider = c->provider_id, last = "scim-tokens";
    if (auto ok = check_path_segment(provider, "provider id"); !ok) return fail(ok.error());
    PathSegments path{"sso", "providers", provider, last};
    // Only test is sent as a POST with an empty object body; the three views are GETs with no
    // body.
    if (last == "test") return with_body(HttpMethod::post(), std::move(path), Json::object());
    return without_body(HttpMethod::get(), std::move(path));
}

Result<AccountRequest> plan_users(const UsersArgs& args) {
    using Args = UsersArgs;
    // Roles has no DATA, so only its id is checked.
    if (auto* c = std::get_if<Args::Roles>(&args.command)) {
        if (auto ok = check_path_segment(c->user_id, "user id"); !ok) return fail(ok.error());
        return without_body(HttpMethod::get(), {"users", c->user_id, "roles"});
    }
    if (auto* c = std::get_if<Args::SetRoles>(&args.command))
        return data_request(HttpMethod::post(), {"users", c->user_id, "roles"}, c->data, c->user_id, "user id");
    if (auto* c = std::get_if<Args::SetTeams>(&args.command))
        return data_request(HttpMethod::post(), {"users", c->user_id, "teams"}, c->data, c->user_id, "user id");
    // Anything not matched above is taken as TemporaryPassword, whose path starts with auth/users
    // instead of users. std::get throws if the variant holds another type.
    const auto& c = std::get<Args::TemporaryPassword>(args.command);
    return data_request(HttpMethod::post(), {"auth", "users", c.user_id, "temporary-password"}, c.data, c.user_id,
                        "user id");
}

Result<AccountRequest> plan_notifications(const NotificationsArgs& args) {
    using Args = NotificationsArgs;
    if (std::holds_alternative<Args::Show>(args.command))
        return without_body(HttpMethod::get(), {"notifications", "settings"});
    // The channel name becomes a path segment, so data_request checks it after reading the DATA
    // body.
    if (auto* c = std::get_if<Args::Channel>(&args.command))
        return data_request(HttpMethod::put(), {"notifications", "channels", c->channel}, c->data, c->channel,
                            "channel");
    // Anything other than Show and Channel is taken as Preference; the notification type is the
    // checked segment.
    const auto& c = std::get<Args::Preference>(args.command);
    return data_request(HttpMethod::put(), {"notifications", "preferences", c.notification_type}, c.data,
                        c.notification_type, "notification type");
}

}  // namespace

Result<Json> scim_token_body(const std::string& name, const std::optional<std::string>& expires_at) {
    // Without `--expires-at` the body is only {"name": NAME}.
    Json body = Json::object();
    body["name"] = name;
    if (!expires_at) return body;
    // Checked only: the backend gets the text as typed, offset and all.
    datetime::ParsedTime parsed = datetime::parse_rfc3339(*expires_at);
    // A parse fault becomes a usage error that names the flag and appends fault_text for that
    // particular fault.
    if (!parsed.ok())
        return fail(CliError::usage(
            fmt::format("--expires-at must be an RFC 3339 time: {}", datetime::fault_text(parsed.fault))));
    // For example, 2027-01-01T00:00:00+02:00 is sent with its +02:00 offset, not converted to UTC.
    body["expiresAt"] = *expires_at;
    return body;
}

// Each run overload only chains its planner into send_planned; nothing in the context is changed
// here.
Result<CommandOutcome> run(CommandContext& context, SystemClientsArgs args) {
    return send_planned(context, plan_system_clients(args));
}

// Planning jwt-secrets cannot fail, so its AccountRequest converts implicitly to the Result that
// send_planned takes.
Result<CommandOutcome> run(CommandContext& context, JwtSecretsArgs args) {
    return send_planned(context, plan_jwt_secrets(args));
}

Result<CommandOutcome> run(CommandContext& context, SsoArgs args) {
    return send_planned(context, plan_sso(args));
}

Result<CommandOutcome> run(CommandContext& context, UsersArgs args) {
    return send_planned(context, plan_users(args));
}

Result<CommandOutcome> run(CommandContext& context, NotificationsArgs args) {
    return send_planned(context, plan_notifications(args));
}

}  // namespace kestrune
