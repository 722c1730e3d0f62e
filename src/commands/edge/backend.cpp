/*
 * Carries out the edge subcommands that go to the backend rather than to an edge server: snapshot
 * export, the snapshot signing keys, relays and the fleet listing. Each runner opens its own
 * connection with connect_for_command, makes its request and turns the JSON answer into a
 * CommandOutcome. Lists go under "items" for a column table, single objects become key-value
 * output, and deletions become a one-line message. run_keys and run_relays pick the runner from
 * the parsed variant. Any failure is returned unchanged through fail, so no later request is made.
 */
#include "commands/edge/backend.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/audit_log.hpp"
#include "context.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// The base paths are returned by value, so with_segment can extend its own copy while later calls
// still get the plain two-segment path.
PathSegments keys_path() { return {"edge", "snapshot-keys"}; }
PathSegments relays_path() { return {"edge", "relays"}; }

// The backend's answer is placed under "items"; each column pairs a header with a JSON pointer
// such as "/keyId".
CommandOutcome list_outcome(Json answer, std::vector<Column> columns) {
    return CommandOutcome{RenderKind::columns_of(std::move(columns)), {}, Json{{"items", std::move(answer)}}, 0};
}

CommandOutcome key_value_outcome(Json answer) { return CommandOutcome{RenderKind::key_value(), {}, std::move(answer), 0}; }

// The path is taken by value and returned extended, e.g. keys_path() with "k1" gives
// edge/snapshot-keys/k1.
PathSegments with_segment(PathSegments path, std::string segment) {
    path.push_back(std::move(segment));
    return path;
}

// The "keyId" of the first element of the key list whose "status" is exactly
// "active"; none when that element has no string id, or there is none.
std::optional<std::string> active_snapshot_key(const Json& keys) {
    if (!keys.is_array()) return std::nullopt;
    for (const Json& key : keys) {
        if (!key.is_object()) continue;
        auto status = key.find("status");
        if (status == key.end() || !status->is_string() || status->get_ref<const std::string&>() != "active")
            continue;
        auto id = key.find("keyId");
        if (id == key.end() || !id->is_string()) return std::nullopt;
        return id->get<std::string>();
    }
    return std::nullopt;
}

// A refusal made locally that reads like the backend's own 409 answer.
CliError key_conflict(std::string_view code, std::string message) {
    ApiError error;
    error.status = 409;
    error.code = std::string(code);
    error.message = std::move(message);
    // The body carries the same fields as a backend error ("code", null "details", "Conflict",
    // "message"), so output of a local refusal has the same shape.
    error.body = Json{{"code", error.code}, {"details", nullptr}, {"error", "Conflict"}, {"message", error.message}};
    return CliError::api(std::move(error));
}

Result<CommandOutcome> run_keys_list(const CommandContext& context) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto answer = connection->client.get_json(keys_path(), {});
    if (!answer) return fail(answer.error());
    // One column per field of a key entry; the public part is shown as TRUSTED KEY.
    return list_outcome(std::move(*answer), {{"KEY ID", "/keyId"},
                                             {"STATUS", "/status"},
                                             {"CREATED", "/createdAt"},
                                             {"RETIRED", "/retiredAt"},
                                             {"TRUSTED KEY", "/trustedKey"}});
}

// Create and rotate differ only in the state they require and the flag they
// send; the state is checked before anything is changed.
Result<CommandOutcome> run_keys_create_or_rotate(const CommandContext& context, bool rotate) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    // The key list is read first so that a refusal happens before any POST is sent.
    auto keys = connection->client.get_json(keys_path(), {});
    if (!keys) return fail(keys.error());

    std::optional<std::string> active = active_snapshot_key(*keys);
    // Create while a key is active is refused. Example: active key "k2" gives a 409 with code
    // snapshot_key_active and a message naming k2.
    if (!rotate && active)
        return fail(key_conflict("snapshot_key_active",
                                 fmt::format("snapshot key {} is active; run 'kestrune edge keys rotate' to replace it",
                                             *active)));
    // Rotate with no active key is refused with snapshot_key_none_active.
    if (rotate && !active)
        return fail(key_conflict("snapshot_key_none_active",
                                 "no snapshot key is active; run 'kestrune edge keys create' to create the first one"));

    // Both operations send the same POST. Only the body differs: {"rotate": false} for create,
    // {"rotate": true} for rotate.
    auto answer = connection->client.post_json(keys_path(), Json{{"rotate", rotate}});
    if (!answer) return fail(answer.error());
    return key_value_outcome(std::move(*answer));
}

Result<CommandOutcome> run_keys_retire(const CommandContext& context, const KeysRetire& args) {
    // Checked before the set-up: a value that cannot stay one segment would
    // address another resource.
    if (auto ok = check_path_segment(args.key_id, "key id"); !ok) return fail(ok.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    // The id becomes the last segment, e.g. edge/snapshot-keys/k1. The body of the DELETE answer
    // is not shown, only the confirmation message.
    auto answer = connection->client.delete_json(with_segment(keys_path(), args.key_id));
    if (!answer) return fail(answer.error());
    return message_outcome(fmt::format("retired snapshot key {}", args.key_id));
}

Result<CommandOutcome> run_relays_list(const CommandContext& context) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto answer = connection->client.get_json(relays_path(), {});
    if (!answer) return fail(answer.error());
    return list_outcome(std::move(*answer), {{"NODE KEY", "/nodeKey"},
                                             {"CLIENT", "/clientId"},
                                             {"NODE ID", "/nodeId"},
                                             {"TEAM", "/teamId"},
                                             {"REGISTERED", "/registeredAt"}});
}

Result<CommandOutcome> run_relays_register(const CommandContext& context, const RelaysRegister& args) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    // Client and node ids travel in the JSON body, not in the path, so they get no segment check
    // here.
    auto answer = connection->client.post_json(relays_path(), Json{{"clientId", args.client_id}, {"nodeId", args.node_id}});
    if (!answer) return fail(answer.error());
    return key_value_outcome(std::move(*answer));
}

Result<CommandOutcome> run_relays_remove(const CommandContext& context, const RelaysRemove& args) {
    // Same reason as for key ids: the node key becomes the last path segment of edge/relays.
    if (auto ok = check_path_segment(args.node_key, "node key"); !ok) return fail(ok.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto answer = connection->client.delete_json(with_segment(relays_path(), args.node_key));
    if (!answer) return fail(answer.error());
    return message_outcome(fmt::format("removed relay {}", args.node_key));
}

}  // namespace

Result<CommandOutcome> run_snapshot_export(const CommandContext& context, const SnapshotExport& args) {
    // A target the download could only fail on is refused before connecting.
    if (auto ok = check_download_target(args.out); !ok) return fail(ok.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    // The snapshot path is team-scoped, so a missing team stops the command before any download
    // starts.
    auto team = require_team_id(*connection);
    if (!team) return fail(team.error());
    auto written = download_to_file(connection->client, {"teams", *team, "edge-snapshot"}, {}, args.out);
    if (!written) return fail(written.error());
    // Summary of the download: the byte count written, the output path converted lossily to UTF-8
    // so that it fits in a JSON string, and the team id.
    Json output{{"bytes", *written}, {"file", unicode::lossy_utf8(args.out.native())}, {"teamId", *team}};
    return key_value_outcome(std::move(output));
}

Result<CommandOutcome> run_keys(const CommandContext& context, const KeysCommand& command) {
    if (std::holds_alternative<KeysList>(command)) return run_keys_list(context);
    if (std::holds_alternative<KeysCreate>(command)) return run_keys_create_or_rotate(context, false);
    if (std::holds_alternative<KeysRotate>(command)) return run_keys_create_or_rotate(context, true);
    // Retire is the only alternative left after the three checks. std::get would throw
    // bad_variant_access if a new alternative reached this line without its own branch.
    return run_keys_retire(context, std::get<KeysRetire>(command));
}

Result<CommandOutcome> run_relays(const CommandContext& context, const RelaysCommand& command) {
    if (std::holds_alternative<RelaysList>(command)) return run_relays_list(context);
    if (const auto* add = std::get_if<RelaysRegister>(&command)) return run_relays_register(context, *add);
    // Remove is the last remaining alternative, reached the same way as retire above.
    return run_relays_remove(context, std::get<RelaysRemove>(command));
}

// A single GET of edge/fleet, shown as a table with one row per node and its role, config source
// and age, version and connection state.
Result<CommandOutcome> run_fleet(const CommandContext& context) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto answer = connection->client.get_json({"edge", "fleet"}, {});
    if (!answer) return fail(answer.error());
    return list_outcome(std::move(*answer), {{"NODE KEY", "/nodeKey"},
                                             {"ROLE", "/role"},
                                             {"VIA", "/via"},
                                             {"SERVES HTTP", "/servesHttp"},
                                             {"SOURCE", "/configSource"},
                                             {"AGE (S)", "/configAgeSecs"},
                                             {"VERSION", "/version"},
                                             {"LAST SEEN", "/lastSeenAt"},
                                             {"CONNECTED", "/connected"}});
}

}  // namespace kestrune
