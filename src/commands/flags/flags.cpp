// The frame of `flags` (the checks made before connecting, the connection,
// the dispatch) and the bodies of list, get, create and update.
#include "commands/flags/flags.hpp"

#include "commands/flags/bodies.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

using Args = FlagsArgs;

// A flag argument is used as typed unless it is a UUID, which is trimmed and
// always a valid segment; a key must stay one path segment.
Status check_flag_argument(std::string_view flag) {
    if (is_uuid(flag)) return {};
    return check_path_segment(flag, "flag key");
}

// Every id and key the user typed that a request puts into its path is
// checked before the connection is made, so a value that cannot stay one
// segment never costs a request (nor a session refresh).
Status check_typed_ids(const FlagsArgs& args) {
    return std::visit(
        [](const auto& command) -> Status {
            if constexpr (requires { command.id_or_key; }) {
                if (auto ok = check_flag_argument(command.id_or_key); !ok) return ok;
            }
            if constexpr (requires { command.flags; }) {
                for (const std::string& flag : command.flags)
                    if (auto ok = check_flag_argument(flag); !ok) return ok;
            }
            if constexpr (requires { command.version_id; }) {
                if (auto ok = check_path_segment(command.version_id, "version id"); !ok) return ok;
            }
            if constexpr (requires { command.change_id; }) {
                if (auto ok = check_path_segment(command.change_id, "scheduled change id"); !ok) return ok;
            }
            if constexpr (requires { command.link_id; }) {
                if (auto ok = check_path_segment(command.link_id, "link id"); !ok) return ok;
            }
            return {};
        },
        args.command);
}

// The DATA text of the subcommands that send a document of the user's.
const std::string* data_argument(const FlagsArgs& args) {
    if (auto* c = std::get_if<Args::Create>(&args.command)) return &c->data;
    if (auto* c = std::get_if<Args::Update>(&args.command)) return &c->data;
    if (auto* c = std::get_if<Args::ImpactPreview>(&args.command)) return &c->data;
    return nullptr;
}

// The columns of the `flags list` table.
const std::vector<Column>& flag_list_columns() {
    static const std::vector<Column> columns{
        {"KEY", "/key"},           {"TYPE", "/featureType"}, {"ENABLED", "/enabled"},
        {"LIFECYCLE", "/lifecycleStage"}, {"OWNER", "/owner"},     {"ID", "/id"},
    };
    return columns;
}

// The query pairs of `flags list`: one per filter that is set, in a fixed
// order (not the order typed), each value as typed.
QueryPairs flag_filter_query(const FlagFilters& filters) {
    QueryPairs pairs;
    auto add = [&](const char* key, const std::optional<std::string>& value) {
        if (value) pairs.emplace_back(key, *value);
    };
    add("name", filters.name);
    add("tag", filters.tag);
    add("owner", filters.owner);
    add("flagKind", filters.flag_kind);
    add("externalKey", filters.external_key);
    add("lifecycleStage", filters.lifecycle_stage);
    if (filters.stale) pairs.emplace_back("stale", "true");
    if (filters.include_archived) pairs.emplace_back("includeArchived", "true");
    if (filters.code_refs) pairs.emplace_back("codeRefs", *filters.code_refs ? "true" : "false");
    return pairs;
}

}  // namespace

Result<CommandOutcome> send_for_flag(const Connection& connection, const std::string& flag, const HttpMethod& method,
                                     std::vector<std::string> tail, const std::optional<Json>& body) {
    auto id = resolve_flag_id(connection, flag);
    if (!id) return fail(id.error());
    PathSegments segments{"features", std::move(*id)};
    for (std::string& segment : tail) segments.push_back(std::move(segment));
    return send_as_outcome(connection.client, method, segments, {}, body);
}

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::List& list) {
    auto team = require_team_id(connection);
    if (!team) return fail(team.error());
    return list_outcome(connection.client, {"teams", *team, "features"}, flag_filter_query(list.filters), list.page,
                        RenderKind::columns_of(flag_list_columns()));
}

// One request for a key as for an id: a key is read through the by-key path.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Get& get) {
    PathSegments segments;
    if (is_uuid(get.id_or_key)) {
        segments = {"features", std::string(unicode::trim(get.id_or_key))};
    } else {
        auto team = require_team_id(connection);
        if (!team) return fail(team.error());
        segments = {"teams", *team, "features", "by-key", get.id_or_key};
    }
    auto answer = connection.client.get_json(segments, {});
    if (!answer) return fail(answer.error());
    CommandOutcome outcome;
    outcome.render = RenderKind::key_value();
    outcome.output = std::move(*answer);
    return outcome;
}

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Create&, const Json& body) {
    auto team = require_team_id(connection);
    if (!team) return fail(team.error());
    return send_as_outcome(connection.client, HttpMethod::post(), {"teams", *team, "features"}, {}, body);
}

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Update& update, const Json& body) {
    return send_for_flag(connection, update.id_or_key, HttpMethod::patch(), {}, body);
}

Result<CommandOutcome> run(CommandContext& context, FlagsArgs args) {
    // 1. Checks that need no server.
    std::optional<Json> body;
    if (const std::string* data = data_argument(args)) {
        auto value = read_data_arg(*data);
        if (!value) return fail(value.error());
        body = std::move(*value);
    }
    if (auto* archive = std::get_if<Args::Archive>(&args.command); archive && !archive->yes)
        return fail(CliError::usage("archiving needs --yes"));
    if (auto ok = check_typed_ids(args); !ok) return fail(ok.error());

    // 2. The connection; every subcommand talks to the backend.
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());

    // 3. The subcommand's own body; those with a DATA argument get its document.
    return std::visit(
        [&](const auto& command) {
            if constexpr (requires { command.data; })
                return run_subcommand(*connection, command, *body);
            else
                return run_subcommand(*connection, command);
        },
        args.command);
}

}  // namespace kestrune
