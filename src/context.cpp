// Command set-up: settings to credentials to an ApiClient, and token claims.
#include "context.hpp"

#include <limits>

#include <fmt/format.h>

#include "auth/session.hpp"
#include "config/files.hpp"
#include "platform/base64.hpp"
#include "platform/json.hpp"
#include "platform/url.hpp"

namespace kestrune {
namespace {

// The six keys the claims record is opened with; read_token_claims reads each of them.
std::vector<std::string> claim_fields() { return {"sub", "username", "is_admin", "exp", "token_type", "team_id"}; }

// Only sub is read without a presence check, so a payload lacking it fails. The first reader error
// ends the read, and its description is returned as is. For example, {"sub":"u1"} yields
// token_type "user", exp 0, is_admin false and no team_id.
std::expected<TokenClaims, std::string> read_token_claims(const Json& value) {
    auto record = json::Record::open(value, "struct TokenClaims", claim_fields());
    if (!record) return std::unexpected(record.error());
    TokenClaims claims;
    auto sub = record->string("sub");
    if (!sub) return std::unexpected(sub.error());
    claims.sub = std::move(*sub);
    // Absent keys take their defaults; a present key must have its type (null included).
    if (record->get("username")) {
        auto v = record->string("username");
        if (!v) return std::unexpected(v.error());
        claims.username = std::move(*v);
    }
    if (record->get("is_admin")) {
        auto v = record->boolean("is_admin");
        if (!v) return std::unexpected(v.error());
        claims.is_admin = *v;
    }
    if (record->get("exp")) {
        auto v = record->int64("exp");
        if (!v) return std::unexpected(v.error());
        claims.exp = *v;
    }
    if (record->get("token_type")) {
        auto v = record->string("token_type");
        if (!v) return std::unexpected(v.error());
        claims.token_type = std::move(*v);
    }
    // team_id is read with optional_string instead of a presence check, so it stays empty when
    // absent and system_client_team_id can test for it.
    auto team = record->optional_string("team_id");
    if (!team) return std::unexpected(team.error());
    claims.team_id = std::move(*team);
    return claims;
}

// Both urls pass through redact_url_credentials before they are shown. This dereferences
// session_url, so connect calls it only after checking that one is set.
std::string session_url_message(const ResolvedSettings& settings, std::string_view session) {
    return fmt::format(
        "url {} ({}) is not the url of session '{}' ({}); its tokens work only there: remove the url or run "
        "kestrune login --profile {}",
        redact_url_credentials(settings.url.value), setting_source_name(settings.url.source), session,
        redact_url_credentials(*settings.session_url), settings.profile);
}

}  // namespace

// The payload is the text between the first and second dot: "h.p.s" gives "p", and "h.p" also
// gives "p" because find returns npos and substr keeps the rest. A token with no dot, bad base64,
// bad JSON or a record the reader rejects ends as nullopt, so an opaque token simply has no
// claims.
std::optional<TokenClaims> decode_token_claims(std::string_view token) {
    std::size_t first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view payload = token.substr(first + 1);
    payload = payload.substr(0, payload.find('.'));
    while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
    // The decoder is asked for the unpadded form, which is why trailing '=' was stripped just
    // before.
    auto bytes = base64::decode(payload, base64::Alphabet::UrlSafe, base64::Padding::None);
    if (!bytes) return std::nullopt;
    json::ParseOptions options;
    // With duplicate keys rejected, a payload naming team_id twice fails instead of letting one
    // value win.
    options.reject_duplicate_keys = true;
    auto value = json::parse(*bytes, options);
    if (!value) return std::nullopt;
    auto claims = read_token_claims(*value);
    if (!claims) return std::nullopt;
    return std::move(*claims);
}

// All three conditions are needed: claims present, token_type exactly "system_client", and a
// team_id. The view points into the connection's claims and lives only as long as the connection.
std::optional<std::string_view> system_client_team_id(const Connection& connection) {
    if (!connection.claims || connection.claims->token_type != "system_client" || !connection.claims->team_id)
        return std::nullopt;
    return std::string_view(*connection.claims->team_id);
}

Result<Connection> connect(ResolvedSettings settings, ConfigPaths paths) {
    std::string token;
    switch (settings.token.kind) {
    case TokenSetting::Kind::None:
        return fail(CliError::auth(fmt::format(
            "no credentials for profile {}: run kestrune configure or kestrune login", settings.profile)));
    case TokenSetting::Kind::Static:
        token = settings.token.token;
        break;
    case TokenSetting::Kind::Session: {
        const std::string& session = settings.token.session;
        // A session's tokens are only good at the backend that issued them.
        if (settings.session_url && *settings.session_url != settings.url.value)
            return fail(CliError::usage(session_url_message(settings, session)));
        SessionEndpoint endpoint{settings.timeout.value, paths.sessions_dir, session, settings.profile,
                                 settings.url.value};
        auto access = session_access_token(endpoint);
        if (!access) return fail(access.error());
        token = std::move(*access);
        break;
    }
    }
    // Claims are decoded before the token is moved into the client, which leaves token empty; a
    // token without claims still connects.
    std::optional<TokenClaims> claims = decode_token_claims(token);
    auto client = ApiClient::create(settings.url.value, std::move(token), timeout_from_seconds(settings.timeout.value));
    if (!client) return fail(client.error());
    return Connection{std::move(settings), std::move(paths), std::move(*client), std::move(claims)};
}

// No credential or session-url check happens here, and since claims stay nullopt,
// system_client_team_id reports no team for this connection.
Result<Connection> connect_anonymous(ResolvedSettings settings, ConfigPaths paths) {
    auto client = ApiClient::create(settings.url.value, std::nullopt, timeout_from_seconds(settings.timeout.value));
    if (!client) return fail(client.error());
    return Connection{std::move(settings), std::move(paths), std::move(*client), std::nullopt};
}

// Paths are copied because the context is const; a failure to load or resolve is passed on
// unchanged.
Result<Connection> connect_for_command(const CommandContext& context) {
    // The run sequence printed the warnings of its own load already.
    auto files = load_profile_files(context.paths);
    if (!files) return fail(files.error());
    auto settings = resolve_settings(*files, context.globals, context.env, context.stdout_is_terminal);
    if (!settings) return fail(settings.error());
    return connect(std::move(*settings), context.paths);
}

}  // namespace kestrune
