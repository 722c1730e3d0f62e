// What the account commands (system-clients, jwt-secrets, sso, users and
// notifications) share: each sends one request, planned before any
// connection, and their subcommands take an id and often a JSON body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// The one request of a subcommand, planned before any connection: its body
// read and every id typed on the command line checked to stay one segment.
struct AccountRequest {
    HttpMethod method;
    PathSegments path;
    std::optional<Json> body;
};

AccountRequest without_body(HttpMethod method, PathSegments path);
AccountRequest with_body(HttpMethod method, PathSegments path, Json body);

// A user's DATA document for the path; the DATA fails first, then the id.
Result<AccountRequest> data_request(HttpMethod method, PathSegments path, const std::string& data,
                                    std::string_view id, std::string_view what);

// Connects only once the plan holds, and shows the answer as it comes.
Result<CommandOutcome> send_planned(const CommandContext& context, Result<AccountRequest> request);

// A subcommand with a required positional id (none of these has a help text).
argparse::Command with_id(argparse::Command cmd, const char* id, const char* value_name);
// The same with a required `--data DATA`.
argparse::Command with_id_and_data(argparse::Command cmd, const char* id, const char* value_name);

}  // namespace kestrune
