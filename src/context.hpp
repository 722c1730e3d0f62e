// Command set-up: from the command's context to an authenticated connection,
// and the resolution of the team, environment and flag a command works on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.hpp"
#include "config/settings.hpp"
#include "errors.hpp"
#include "run.hpp"

namespace kestrune {

// The claims carried in the middle part of a bearer token, when it has them.
struct TokenClaims {
    std::string sub;
    std::string username;
    bool is_admin = false;
    std::int64_t exp = 0;
    std::string token_type = "user";    // "system_client": bound to one team
    std::optional<std::string> team_id;
};

struct Connection {
    ResolvedSettings settings;
    ConfigPaths paths;
    ApiClient client;
    std::optional<TokenClaims> claims;
};

// Reloads the profile files, resolves the settings and connects with them.
Result<Connection> connect_for_command(const CommandContext& context);

// Checks that a credential exists, obtains the bearer token (refreshing a
// session's token when it is due), reads its claims and builds the client.
Result<Connection> connect(ResolvedSettings settings, ConfigPaths paths);

// A connection without a token and without claims.
Result<Connection> connect_anonymous(ResolvedSettings settings, ConfigPaths paths);

// The team a system-client token is bound to; absent for any other token.
std::optional<std::string_view> system_client_team_id(const Connection& connection);

// The claims of a token shaped "header.payload[.signature]" with a URL-safe
// base64 JSON payload; nullopt for any token that does not carry them.
std::optional<TokenClaims> decode_token_claims(std::string_view token);

struct Team {
    std::string id;
    std::string name;
    std::optional<std::string> description;
};

struct Environment {
    std::string id;
    std::string name;
    bool active = false;
};

// GET teams: the teams the credentials can see, in the answer's order.
Result<std::vector<Team>> list_teams(const ApiClient& client);

// Every environment of a team, page after page.
Result<std::vector<Environment>> list_environments(const ApiClient& client, std::string_view team_id);

// The configured team as an id: a UUID as typed, otherwise looked up by name.
// A system-client token supplies its own team and refuses any other. None
// only when no team is configured at all: a team that is named but cannot be
// found is an error, so it never silently widens a request that narrows to a
// team when there is one.
Result<std::optional<std::string>> optional_team_id(const Connection& connection);

// The same, for requests that need a team: none configured is a usage error.
Result<std::string> require_team_id(const Connection& connection);

// The configured environment, trimmed.
Result<std::string> require_environment(const ResolvedSettings& settings);

// The configured environment of the team as an id: a UUID as typed,
// otherwise the first environment of that name.
Result<std::string> resolve_environment_id(const Connection& connection, std::string_view team_id);

// A flag given by id (a UUID, as typed) or by key (looked up in the team).
Result<std::string> resolve_flag_id(const Connection& connection, std::string_view flag);

// A UUID in the simple, hyphenated, braced or "urn:uuid:" form, after trimming.
bool is_uuid(std::string_view text);

// The one team whose name equals the trimmed name under ASCII case folding.
Result<Team> find_team_by_name(const std::vector<Team>& teams, std::string_view name);

// The teams' names joined with ", ".
std::string join_team_names(const std::vector<Team>& teams);

// Records of the backend's lists; the error is the reader's description.
std::expected<Team, std::string> read_team(const Json& value);
std::expected<Environment, std::string> read_environment(const Json& value);

}  // namespace kestrune
