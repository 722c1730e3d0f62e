// Machine credentials, single sign-on, users and notifications on the
// backend: each subcommand sends one request and shows the answer as it
// comes. Token values that the backend returns once are printed with that
// answer and kept nowhere else.
#pragma once

#include <optional>
#include <string>

#include "cli.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run_system_clients(const CommandContext& context, const SystemClientsArgs& args);
Result<CommandOutcome> run_jwt_secrets(const CommandContext& context, const JwtSecretsArgs& args);
Result<CommandOutcome> run_sso(const CommandContext& context, const SsoArgs& args);
Result<CommandOutcome> run_users(const CommandContext& context, const UsersArgs& args);
Result<CommandOutcome> run_notifications(const CommandContext& context, const NotificationsArgs& args);

// The body of `sso create-scim-token`: {"name"} and, when given and a valid
// RFC 3339 time, "expiresAt" exactly as typed.
Result<Json> scim_token_body(const std::string& name, const std::optional<std::string>& expires_at);

}  // namespace kestrune
