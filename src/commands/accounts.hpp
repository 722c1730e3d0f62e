// Machine credentials, single sign-on, users and notifications on the
// backend: each subcommand sends one request and shows the answer as it
// comes. Token values that the backend returns once are printed with that
// answer and kept nowhere else.
#pragma once

#include <optional>
#include <string>

#include "commands/jwt_secrets.hpp"
#include "commands/notifications_args.hpp"
#include "commands/sso_args.hpp"
#include "commands/system_clients_args.hpp"
#include "commands/users_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run(CommandContext& context, SystemClientsArgs args);
Result<CommandOutcome> run(CommandContext& context, SsoArgs args);
Result<CommandOutcome> run(CommandContext& context, UsersArgs args);
Result<CommandOutcome> run(CommandContext& context, NotificationsArgs args);

// The body of `sso create-scim-token`: {"name"} and, when given and a valid
// RFC 3339 time, "expiresAt" exactly as typed.
Result<Json> scim_token_body(const std::string& name, const std::optional<std::string>& expires_at);

}  // namespace kestrune
