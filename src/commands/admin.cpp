/*
 * Builds and runs the `admin` command. `grammar` registers one subcommand per entry of kResources,
 * each with list, get, create, update and delete, plus rotate-key for clients, and `read` maps the
 * chosen words back to an AdminResource. `run` sends rotate-key down its own path. For every other
 * operation it turns the kind into a ResourceDescriptor from kTable, refuses operations the row
 * does not offer, and checks the id, JSON body and query before connecting. It then sends one
 * request on the collection path, prefixed by teams/{team} when team-scoped, or on the item path.
 * kResources and kTable are both indexed by the AdminResourceKind value, so both must keep the
 * enum's order.
 */
#include "commands/admin.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

using argparse::Command;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;
using argparse::required_text;

namespace {

// Command word and help text of one resource; the entry's position in kResources is its
// AdminResourceKind value.
struct ResourceWord {
    const char* word;
    const char* about;
};

// admin_resource_word and grammar index this by the enum value, so an entry added or moved here
// must match AdminResourceKind and kTable.
constexpr std::array<ResourceWord, kAdminResourceCount> kResources{{
    {"environments", "Team environments"},
    {"contexts", "Team evaluation contexts"},
    {"clients", "Team SDK clients"},
    {"system-clients", "Team system clients (CI tokens are under `system-clients`)"},
    {"pipelines", "Team pipelines"},
    {"rollout-templates", "Team rollout templates"},
    {"metric-definitions", "Team metric definitions"},
    {"teams", "Teams"},
    {"users", "Users"},
    {"roles", "Roles"},
    {"sso-providers", "SSO providers"},
    {"jira-integrations", "Team Jira integrations"},
    {"approval-policies", "Team approval policies"},
    {"freeze-windows", "Team freeze windows"},
    {"rule-groups", "Criteria rule groups"},
}};

// The `list` operation: page options plus a repeatable --query, whose KEY=VALUE texts stay
// unparsed until run sends the list.
Command operation_list() {
    Command list("list", "List them");
    augment_page_args(list);
    list.arg(option("query", "query", "KEY=VALUE", "Extra query parameter; repeat for several").repeat());
    return list;
}

// One resource's subcommand tree; grammar passes with_rotate_key only for the entry at the Clients
// position.
Command resource_command(const ResourceWord& word, bool with_rotate_key) {
    Command cmd(word.word, word.about);
    cmd.subcommand(operation_list());
    cmd.subcommand(Command("get", "Show one").arg(positional("id", "ID").require()));
    cmd.subcommand(Command("create", "Create one from JSON (inline, @file or - for stdin)")
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("update", "Change one with a JSON body")
                       .arg(positional("id", "ID").require())
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(Command("delete", "Delete one").arg(positional("id", "ID").require()));
    if (with_rotate_key)
        cmd.subcommand(Command("rotate-key", "Replace a client's API key and print the new SDK key once")
                           .arg(positional("client", "CLIENT", "Client id or name").require())
                           .arg(flag("yes", "yes", "Rotate without asking for confirmation")));
    cmd.require_subcommand();
    return cmd;
}

// Reads one of the five common operations; nullopt when the name is another.
std::optional<ParseResult<ResourceOperation>> read_operation(std::string_view name, const Matches& m) {
    // list has no required value, so it is the only operation that never returns an error here.
    if (name == "list") return ResourceOperation{ResourceList{page_args_from_matches(m), m.get_many("query")}};
    if (name == "get") {
        auto id = required_text(m, "id");
        if (!id) return std::unexpected(id.error());
        return ResourceOperation{ResourceGet{*id}};
    }
    if (name == "create") {
        auto data = required_text(m, "data");
        if (!data) return std::unexpected(data.error());
        return ResourceOperation{ResourceCreate{*data}};
    }
    if (name == "update") {
        auto id = required_text(m, "id");
        if (!id) return std::unexpected(id.error());
        auto data = required_text(m, "data");
        if (!data) return std::unexpected(data.error());
        return ResourceOperation{ResourceUpdate{*id, *data}};
    }
    if (name == "delete") {
        auto id = required_text(m, "id");
        if (!id) return std::unexpected(id.error());
        return ResourceOperation{ResourceDelete{*id}};
    }
    // An unmatched name gives nullopt, which read_resource reports as an unknown subcommand,
    // unlike a known operation whose required value is missing.
    return std::nullopt;
}

// One resource's operation; `clients` alone also has rotate-key.
ParseResult<AdminResource> read_resource(AdminResourceKind kind, const Matches& resource) {
    auto chosen = argparse::chosen_subcommand(resource);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& m = *chosen->matches;
    bool clients = kind == AdminResourceKind::Clients;
    // rotate-key is recognised only for Clients; for any other resource the word falls through to
    // read_operation and is refused as unknown.
    if (clients && chosen->word == "rotate-key") {
        auto client = required_text(m, "client");
        if (!client) return std::unexpected(client.error());
        return AdminResource{kind, ClientsArgs{RotateKey{*client, m.get_flag("yes")}}};
    }
    auto op = read_operation(chosen->word, m);
    // Outer nullopt means the word is no common operation; an inner error means a required value
    // was missing.
    if (!op) return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
    if (!*op) return std::unexpected(op->error());
    // Clients always carries ClientsArgs, even for the common operations, so resource_descriptor
    // has to unwrap both shapes.
    if (clients) return AdminResource{kind, ClientsArgs{std::move(**op)}};
    return AdminResource{kind, ResourceArgs{std::move(**op)}};
}

}  // namespace

// E.g. AdminResourceKind::Teams has value 7, and kResources[7] gives "teams".
std::string_view admin_resource_word(AdminResourceKind kind) { return kResources[static_cast<int>(kind)].word; }

void AdminResource::grammar(Command& admin) {
    // The loop index doubles as the kind, so only the entry at the Clients position gets
    // rotate-key.
    for (std::size_t i = 0; i < kResources.size(); ++i)
        admin.subcommand(resource_command(kResources[i], static_cast<AdminResourceKind>(i) == AdminResourceKind::Clients));
    admin.require_subcommand();
}

ParseResult<AdminResource> AdminResource::read(const Matches& admin) {
    auto chosen = argparse::chosen_subcommand(admin);
    if (!chosen) return std::unexpected(chosen.error());
    // Compares the chosen word with each of the kAdminResourceCount words in turn; if none
    // matches, the loop ends and the word is reported as an unknown subcommand.
    for (int i = 0; i < kAdminResourceCount; ++i) {
        auto kind = static_cast<AdminResourceKind>(i);
        if (chosen->word == admin_resource_word(kind)) return read_resource(kind, *chosen->matches);
    }
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

namespace {

// One row of the resource table.
struct ResourceDescriptor {
    std::string_view name;        // the resource's command word
    std::string_view collection;  // "/"-separated, under teams/{team}/ when team_scoped
    std::string_view item;        // "/"-separated; the id follows; empty without item operations
    // Filled only when the table row allows update, and then always PATCH; `offers` checks its
    // presence to allow update.
    std::optional<HttpMethod> update_method;
    // When true, list and create paths begin with teams/{configured team}; item paths never do.
    bool team_scoped = false;
    // The operations the resource offers; create is set for every row.
    bool list = false;
    bool create = false;
    bool get = false;
    bool del = false;
};

// Compact form of ResourceDescriptor; it has no create column because resource_descriptor sets
// create for every row.
struct TableRow {
    const char* collection;
    const char* item;  // "" when the resource has no item operations
    bool team_scoped;
    bool list;
    bool get;
    bool update;  // always by PATCH
    bool del;
};

// In the order of AdminResourceKind. Every resource can be created.
constexpr std::array<TableRow, kAdminResourceCount> kTable{{
    {"environments", "environments", true, true, true, true, true},
    {"contexts", "contexts", true, true, true, true, true},
    {"clients", "clients", true, true, true, true, true},
    {"system-clients", "system-clients", true, true, true, true, false},
    {"pipelines", "pipelines", true, true, true, true, true},
    {"rollout-templates", "", true, true, false, false, false},
    {"metrics", "", true, true, false, false, false},
    {"teams", "teams", false, true, false, true, true},
    {"users", "users", false, true, true, true, false},
    {"roles", "roles", false, true, false, false, true},
    {"sso/providers", "sso/providers", false, true, true, true, true},
    {"jira-integrations", "jira-integrations", true, true, true, true, true},
    {"approval-policies", "approval-policies", true, true, true, true, true},
    {"freeze-windows", "freeze-windows", true, true, false, true, true},
    {"rule-groups", "rule-groups", false, false, false, true, true},
}};

// Names the operation for the unsupported-operation message; anything not matched earlier is
// ResourceDelete, the variant's last alternative.
const char* operation_word(const ResourceOperation& operation) {
    if (std::holds_alternative<ResourceList>(operation)) return "list";
    if (std::holds_alternative<ResourceGet>(operation)) return "get";
    if (std::holds_alternative<ResourceCreate>(operation)) return "create";
    if (std::holds_alternative<ResourceUpdate>(operation)) return "update";
    return "delete";
}

// Update is allowed exactly when an update method was filled in; e.g. rollout-templates offers
// only list and create.
bool offers(const ResourceDescriptor& row, const ResourceOperation& operation) {
    if (std::holds_alternative<ResourceList>(operation)) return row.list;
    if (std::holds_alternative<ResourceGet>(operation)) return row.get;
    if (std::holds_alternative<ResourceCreate>(operation)) return row.create;
    if (std::holds_alternative<ResourceUpdate>(operation)) return row.update_method.has_value();
    return row.del;
}

// The id of get, update and delete, which becomes the last path segment.
const std::string* item_id(const ResourceOperation& operation) {
    // The pointer aims into the operation, so it is valid only while that operation lives; list
    // and create give nullptr.
    if (auto* get = std::get_if<ResourceGet>(&operation)) return &get->id;
    if (auto* update = std::get_if<ResourceUpdate>(&operation)) return &update->id;
    if (auto* del = std::get_if<ResourceDelete>(&operation)) return &del->id;
    return nullptr;
}

// The raw --data text of create and update, which run turns into the JSON body; nullptr for the
// other operations.
const std::string* data_text(const ResourceOperation& operation) {
    if (auto* create = std::get_if<ResourceCreate>(&operation)) return &create->data;
    if (auto* update = std::get_if<ResourceUpdate>(&operation)) return &update->data;
    return nullptr;
}

// Every piece of a "/"-separated path as one segment, empty pieces kept.
void append_pieces(PathSegments& segments, std::string_view path) {
    // E.g. "sso/providers" appends sso and providers, "" appends one empty segment, and "a//b"
    // appends a, an empty piece and b.
    while (true) {
        auto slash = path.find('/');
        segments.emplace_back(path.substr(0, slash));
        // npos marks the last piece, which the substr above already took whole.
        if (slash == std::string_view::npos) return;
        path.remove_prefix(slash + 1);
    }
}

// The segments of list and create: the team prefix, then the collection's pieces.
Result<PathSegments> collection_segments(const Connection& connection, const ResourceDescriptor& row) {
    PathSegments segments;
    // Only team-scoped rows resolve the team; a failure there stops list or create before any
    // request, while global rows never ask for one.
    if (row.team_scoped) {
        auto team = require_team_id(connection);
        if (!team) return fail(team.error());
        segments = {"teams", std::move(*team)};
    }
    // E.g. team T and collection environments give the segments teams, T, environments.
    append_pieces(segments, row.collection);
    return segments;
}

// The client id and the label the messages show for it.
struct ChosenClient {
    // The id goes into the rotation path; the label is the UUID alone when one was typed, else the
    // name and id as 'web' (abc).
    std::string id;
    std::string label;
};

Result<ChosenClient> find_client(const Connection& connection, const std::string& wanted) {
    // A UUID is used as the id as typed, with no lookup and no team resolved.
    if (is_uuid(wanted)) return ChosenClient{wanted, wanted};
    auto team = require_team_id(connection);
    if (!team) return fail(team.error());
    // The name travels as a query value, then items_named keeps only entries whose names match
    // under ASCII case folding, whatever else the server returned.
    auto clients = connection.client.get_all_pages({"teams", *team, "clients"}, {{"name", wanted}});
    if (!clients) return fail(clients.error());
    auto matches = items_named(*clients, wanted);
    if (matches.empty())
        return fail(CliError::usage(fmt::format("client '{}' not found in team {}", wanted, *team)));
    // Several clients with that name are refused and listed by id, e.g. ids a and b give (a, b),
    // so the user can retry with one id.
    if (matches.size() > 1) {
        std::string ids;
        for (const auto& [id, name] : matches) ids += (ids.empty() ? "" : ", ") + id;
        return fail(CliError::usage(
            fmt::format("client name '{}' matches several clients ({}); use the client id", wanted, ids)));
    }
    auto& [id, name] = matches.front();
    // The server's id goes into the rotation's path: it must stay one segment.
    if (auto ok = check_path_segment(id, "client id"); !ok) return fail(ok.error());
    return ChosenClient{id, fmt::format("'{}' ({})", name, id)};
}

// The row of the resource and the operation chosen for it. Never asked for
// `clients rotate-key`, which `run` takes aside first.
std::pair<ResourceDescriptor, ResourceOperation> resource_descriptor(const AdminResource& resource) {
    // The table row at the enum's index; kTable must follow AdminResourceKind order.
    const TableRow& row = kTable[static_cast<int>(resource.kind)];
    ResourceDescriptor descriptor;
    descriptor.name = admin_resource_word(resource.kind);
    descriptor.collection = row.collection;
    descriptor.item = row.item;
    if (row.update) descriptor.update_method = HttpMethod::patch();
    descriptor.team_scoped = row.team_scoped;
    descriptor.list = row.list;
    // Create is offered for every resource, so `offers` never refuses create.
    descriptor.create = true;
    descriptor.get = row.get;
    descriptor.del = row.del;

    ResourceOperation operation;
    if (auto* args = std::get_if<ResourceArgs>(&resource.args)) {
        operation = args->operation;
    } else {
        // For Clients the variant must hold ResourceOperation here, because run handles RotateKey
        // before calling this; std::get would throw bad_variant_access otherwise.
        operation = std::get<ResourceOperation>(std::get<ClientsArgs>(resource.args).operation);
    }
    return {std::move(descriptor), std::move(operation)};
}

// Asks before a key is replaced; the default answer is no.
Status confirm_key_rotation(Terminal& terminal, const std::string& label) {
    std::string question = fmt::format("Rotate the API key of client {}? Its current key stops working [y/N]", label);
    auto answer = terminal.prompt(question, std::nullopt);
    if (!answer) {
        const CliError& error = answer.error();
        // A usage error whose message is exactly the no-input text means no answer could be read,
        // and it is reworded to point at --yes; any other prompt error passes through unchanged.
        if (error.is(CliError::Kind::Usage) && error.message() == fmt::format("no input for '{}'", question))
            return fail(CliError::usage("no answer to the confirmation question; pass --yes to rotate without asking"));
        return fail(error);
    }
    // Trimmed and ASCII-lowercased, so " Yes " confirms; an empty reply or anything else cancels.
    std::string reply = unicode::ascii_lower(unicode::trim(*answer));
    if (reply == "y" || reply == "yes") return {};
    return fail(CliError::other("cancelled: the key was not rotated"));
}

Result<CommandOutcome> run_rotate_client_key(const CommandContext& context, const RotateKey& args) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());

    // Surrounding whitespace is dropped before both the UUID check and the name lookup.
    std::string wanted(unicode::trim(args.client));
    // Only a UUID reaches the path as typed, and a UUID is always one segment;
    // a name is sent as a query value.
    auto client = find_client(*connection, wanted);
    if (!client) return fail(client.error());

    // Without --yes, a refusal or a missing answer stops here, before any request is sent.
    if (!args.yes)
        if (auto confirmed = confirm_key_rotation(context.terminal, client->label); !confirmed)
            return fail(confirmed.error());

    // POST to clients/{id}/rotate-key, outside teams/{team}, with no query and no body.
    auto answer =
        connection->client.send_json(HttpMethod::post(), {"clients", client->id, "rotate-key"}, {}, std::nullopt);
    if (!answer) return fail(answer.error());

    Json output = std::move(*answer);
    auto api_key = output.is_object() ? output.find("apiKey") : output.end();
    // The rotation has already happened when this check runs, so a missing, non-string or empty
    // apiKey is reported as a rotated key with no usable response.
    if (!output.is_object() || api_key == output.end() || !api_key->is_string() ||
        api_key->get_ref<const std::string&>().empty())
        return fail(CliError::other(fmt::format(
            "the key of client {} was rotated but the response has no apiKey; rotate it again", client->label)));

    std::string key = api_key->get<std::string>();
    auto answer_id = output.find("id");
    // The response's own string id is preferred; otherwise the resolved client id is used.
    std::string key_id = answer_id != output.end() && answer_id->is_string() ? answer_id->get<std::string>() : client->id;
    // E.g. id c1 and key k9 give the sdkKey c1.k9, which is added to the response object.
    output["sdkKey"] = fmt::format("{}.{}", key_id, key);

    // The outcome renders only the /sdkKey field of the response that now carries it.
    CommandOutcome outcome{RenderKind::field_at("/sdkKey"), {}, std::move(output), 0};
    outcome.notices.push_back(fmt::format(
        "New SDK key of client {}. Store it now: it is shown only this once and cannot be read back.", client->label));
    outcome.notices.push_back(
        "Edge servers may accept the old key for up to 5 minutes (their cache.client_ttl_secs, 300 seconds by "
        "default).");
    return outcome;
}

}  // namespace

// E.g. path "sso/providers" and id x give sso, providers, x; the id is appended whole as one
// segment.
PathSegments split_slash_segments(std::string_view path, const std::string& id) {
    PathSegments segments;
    append_pieces(segments, path);
    segments.push_back(id);
    return segments;
}

// A non-array yields an empty result and non-object entries are skipped, so a malformed page gives
// no match rather than an error.
std::vector<std::pair<std::string, std::string>> items_named(const Json& items, std::string_view name) {
    std::vector<std::pair<std::string, std::string>> found;
    if (!items.is_array()) return found;
    for (const Json& item : items) {
        if (!item.is_object()) continue;
        auto id = item.find("id");
        auto item_name = item.find("name");
        if (id == item.end() || !id->is_string() || item_name == item.end() || !item_name->is_string()) continue;
        const auto& text = item_name->get_ref<const std::string&>();
        // The returned name keeps the server's spelling, not the typed one.
        if (unicode::ascii_iequals(text, name)) found.emplace_back(id->get<std::string>(), text);
    }
    return found;
}

Result<CommandOutcome> run(CommandContext& context, AdminResource resource) {
    // rotate-key bypasses the table, since it has its own path and a confirmation step.
    if (auto* clients = std::get_if<ClientsArgs>(&resource.args))
        if (auto* rotate = std::get_if<RotateKey>(&clients->operation)) return run_rotate_client_key(context, *rotate);

    auto [row, operation] = resource_descriptor(resource);
    // E.g. `admin roles get X` is refused here with "roles does not support get".
    if (!offers(row, operation))
        return fail(CliError::usage(fmt::format("{} does not support {}", row.name, operation_word(operation))));
    // An id that would not stay one path segment is refused before anything is read or sent.
    if (const std::string* id = item_id(operation))
        if (auto ok = check_path_segment(*id, "id"); !ok) return fail(ok.error());

    std::optional<Json> body;
    if (const std::string* data = data_text(operation)) {
        // The body is read before connecting, so bad --data fails without a connection being made.
        auto value = read_data_arg(*data);
        if (!value) return fail(value.error());
        body = std::move(*value);
    }
    QueryPairs query;
    if (auto* list = std::get_if<ResourceList>(&operation)) {
        // The --query texts are parsed only for list and, like the body, before connecting.
        auto pairs = parse_query_pairs(list->query);
        if (!pairs) return fail(pairs.error());
        query = copy_query_pairs(*pairs);
    }

    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    const ApiClient& client = connection->client;

    if (auto* list = std::get_if<ResourceList>(&operation)) {
        auto segments = collection_segments(*connection, row);
        if (!segments) return fail(segments.error());
        // list_with_page_args applies the page options, and the result is rendered as rows.
        auto answer = list_with_page_args(client, *segments, query, list->page);
        if (!answer) return fail(answer.error());
        return CommandOutcome{RenderKind::rows(), {}, std::move(*answer), 0};
    }
    if (std::holds_alternative<ResourceCreate>(operation)) {
        auto segments = collection_segments(*connection, row);
        if (!segments) return fail(segments.error());
        // Create posts the body to the collection path, e.g. teams/T/environments.
        return send_as_outcome(client, HttpMethod::post(), *segments, {}, body);
    }
    // Items of team-scoped resources live outside teams/{team}/: no team is resolved.
    PathSegments segments = split_slash_segments(row.item, *item_id(operation));
    if (std::holds_alternative<ResourceGet>(operation))
        return send_as_outcome(client, HttpMethod::get(), segments, {}, std::nullopt);
    if (std::holds_alternative<ResourceUpdate>(operation))
        return send_as_outcome(client, *row.update_method, segments, {}, body);
    // Only delete remains.
    return send_as_outcome(client, HttpMethod::del(), segments, {}, std::nullopt);
}

}  // namespace kestrune
