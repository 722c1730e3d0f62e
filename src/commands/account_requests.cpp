/*
 * Builds the single planned request that each account command sends, then sends it. A planner
 * returns a Result<AccountRequest>, and send_planned opens a connection only when that plan
 * succeeded. The argparse helpers add the required id positional and `--data` option that the
 * subcommands later read back under the same names.
 */
#include "commands/account_requests.hpp"

#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"

namespace kestrune {

AccountRequest without_body(HttpMethod method, PathSegments path) {
    return AccountRequest{std::move(method), std::move(path), std::nullopt};
}

AccountRequest with_body(HttpMethod method, PathSegments path, Json body) {
    return AccountRequest{std::move(method), std::move(path), std::move(body)};
}

Result<AccountRequest> data_request(HttpMethod method, PathSegments path, const std::string& data,
                                    std::string_view id, std::string_view what) {
    auto body = read_data_arg(data);
    if (!body) return fail(body.error());
    if (auto ok = check_path_segment(id, what); !ok) return fail(ok.error());
    return with_body(std::move(method), std::move(path), std::move(*body));
}

// A failed plan returns its error before connect_for_command runs, so a bad DATA or a bad id never
// opens a connection. The request goes out with an empty query argument.
Result<CommandOutcome> send_planned(const CommandContext& context, Result<AccountRequest> request) {
    if (!request) return fail(request.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    return send_as_outcome(connection->client, request->method, request->path, {}, request->body);
}

argparse::Command with_id(argparse::Command cmd, const char* id, const char* value_name) {
    cmd.arg(argparse::positional(id, value_name).require());
    return cmd;
}

// The id positional and "data" are the keys that read functions pass to required_text, so the
// strings here and there must match.
argparse::Command with_id_and_data(argparse::Command cmd, const char* id, const char* value_name) {
    cmd.arg(argparse::positional(id, value_name).require());
    cmd.arg(argparse::option("data", "data", "DATA").require());
    return cmd;
}

}  // namespace kestrune
