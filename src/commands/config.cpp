/*
 * Handles the `config` command's two subcommands: `export` writes the team, its environments and
 * its flags as one JSON document, and `import` recreates such a document in the configured team.
 * An import reads and checks the file first, then connects and lists the team's environments and
 * flags. It handles environments and then flags through `import_section`, which creates only the
 * elements whose name or key the team lacks, ignoring ASCII case. Each element ends up created,
 * skipped or failed in the report. A failure that concerns one element is recorded and the import
 * goes on; any other failure ends the command.
 */
#include "commands/config.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>
#include <vector>

#include "context.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

using argparse::Command;

// `config` alone is not accepted because a subcommand is required; `import` needs `--file`, and
// `--dry-run` is an optional flag.
void ConfigArgs::grammar(Command& cmd) {
    cmd.subcommand(Command("export", "Print the team, its environments and all flags as JSON"));
    cmd.subcommand(
        Command("import", "Create the environments and flags of an export that the team lacks")
            .arg(argparse::option("file", "file", "FILE", "A file written by `config export`").require())
            .arg(argparse::flag("dry_run", "dry-run", "Show what would be created without changing anything")));
    cmd.require_subcommand();
}

// Turns the chosen subcommand into the matching variant alternative. A word that is neither
// `export` nor `import` yields an unknown-subcommand error rather than a default.
argparse::ParseResult<ConfigArgs> ConfigArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->word == "export") return ConfigArgs{ConfigExport{}};
    if (chosen->word == "import") {
        auto file = argparse::required_text(*chosen->matches, "file");
        if (!file) return std::unexpected(file.error());
        return ConfigArgs{ConfigImport{*file, chosen->matches->get_flag("dry_run")}};
    }
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

namespace {

// --- export ---

// The listing's record of the team when it has one; the bare id otherwise
// (a token may be allowed to read a team without being allowed to list teams).
Json team_object(const ApiClient& client, const std::string& team_id) {
    // A failed team listing is not an error here: the loop is skipped and the bare id is returned.
    auto teams = list_teams(client);
    if (teams) {
        for (const Team& team : *teams) {
            // The length check is a cheap reject before the ASCII case-insensitive compare, so
            // "ABC" matches "abc" but never "ABCD".
            if (team.id.size() != team_id.size() || !unicode::ascii_iequals(team.id, team_id)) continue;
            Json object = Json::object();
            // The key is written as null when the team has no description, so the exported team
            // object always carries all three keys.
            object["description"] = team.description ? Json(*team.description) : Json(nullptr);
            object["id"] = team.id;
            object["name"] = team.name;
            return object;
        }
    }
    return Json{{"id", team_id}};
}

// {"environments": [...], "features": [...], "team": {...}}; the team object
// is {"description", "id", "name"} when the team listing has the team, else
// just {"id"}.
Result<CommandOutcome> run_config_export(const CommandContext& context) {
    // Fetches in a fixed order (connection, team id, team record, environments, flags), and any
    // failed page listing fails the whole export. Unlike import, the flag listing is fetched
    // without `includeArchived`.
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team_id = require_team_id(*connection);
    if (!team_id) return fail(team_id.error());

    Json team = team_object(connection->client, *team_id);
    auto environments = connection->client.get_all_pages({"teams", *team_id, "environments"}, {});
    if (!environments) return fail(environments.error());
    auto features = connection->client.get_all_pages({"teams", *team_id, "features"}, {});
    if (!features) return fail(features.error());

    Json document = Json::object();
    document["environments"] = std::move(*environments);
    document["features"] = std::move(*features);
    document["team"] = std::move(team);
    // The exit code is always 0; every failure leaves through one of the returns above.
    return CommandOutcome{RenderKind::json(), {}, std::move(document), 0};
}

// --- import ---

constexpr std::string_view kNote =
    "stages, variants, dependencies and targeting criteria are not imported: they refer to ids of the source "
    "team; set them up with flags update, criteria set and canary set";

// Fields of an exported flag that mean the same in another team.
const char* const kCopiedFlagFields[] = {"description", "featureType",  "enabled",       "lifecycleStage",
                                         "owner",       "purpose",      "referenceUrl",  "expiresAt",
                                         "cleanupReason", "tags",       "flagKind"};

// The string member `field` of an object element, or nullptr.
const std::string* string_member(const Json& element, const char* field) {
    // The returned pointer refers into `element` and stays valid only while that JSON value lives
    // and is not modified.
    if (!element.is_object()) return nullptr;
    auto it = element.find(field);
    if (it == element.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// The team's names of one kind, ASCII lower-cased, so that each exported
// element is looked up once rather than against the whole list.
std::unordered_set<std::string> lowered_names(const Json& existing, const char* field) {
    // Items that lack a string member `field` add nothing to the set.
    std::unordered_set<std::string> names;
    names.reserve(existing.size());
    for (const Json& item : existing)
        if (const std::string* name = string_member(item, field)) names.insert(unicode::ascii_lower(*name));
    return names;
}

// Refusals that concern one element; anything else stops the import.
bool is_recorded_failure(const CliError& error) {
    // Only API errors with status 400, 404, 409 or 422 count as per-element refusals. Any other
    // status, and every non-API error, stops the import; creates that were already sent stay in
    // place.
    if (!error.is(CliError::Kind::Api)) return false;
    auto status = error.api_error().status;
    return status == 400 || status == 404 || status == 409 || status == 422;
}

// `created` and `skipped` hold bare names or keys; `failed` holds objects with the error text and
// the name or key.
struct Section {
    Json created = Json::array();
    Json skipped = Json::array();
    Json failed = Json::array();
};

// `body` builds the create request from one exported element.
struct Kind {
    const char* field;   // "name" or "key"
    const char* list;    // "environments" or "features"
    Json (*body)(const Json&);
};

// Exported elements without a string name or key are dropped silently and appear in no list of the
// report.
Status import_section(const ApiClient& client, const std::string& team_id, const Kind& kind, const Json& exported,
                      const Json& existing, bool dry_run, Section& section) {
    const std::unordered_set<std::string> existing_names = lowered_names(existing, kind.field);
    for (const Json& element : exported) {
        const std::string* name = string_member(element, kind.field);
        if (!name) continue;
        // Matching ignores ASCII case: an exported "Prod" is skipped when the team has "prod".
        if (existing_names.contains(unicode::ascii_lower(*name))) {
            section.skipped.push_back(*name);
            continue;
        }
        // The string check above guarantees that the name or key exists, which the body builders
        // read with `at`.
        Json body = kind.body(element);
        // A dry run reports every missing element as created without posting it, so its failed
        // lists are always empty.
        if (dry_run) {
            section.created.push_back(*name);
            continue;
        }
        auto created = client.post_json({"teams", team_id, kind.list}, body);
        if (created) {
            section.created.push_back(*name);
        } else if (is_recorded_failure(created.error())) {
            Json entry = Json::object();
            entry["error"] = error_to_string(created.error());
            entry[kind.field] = *name;
            section.failed.push_back(std::move(entry));
        } else {
            // A fatal error returns at once; the caller drops the partial section.
            return fail(created.error());
        }
    }
    return {};
}

// Reads and checks the file before anything touches the network.
Result<Json> read_export(const std::string& file) {
    // Both an unreadable file and malformed JSON are usage errors, and they arise before any
    // network call.
    auto bytes = read_file(file);
    if (!bytes) return fail(CliError::usage(fmt::format("cannot read {}: {}", file, error_from_errno(bytes.error()).message())));
    auto document = json::parse(*bytes);
    if (!document) return fail(CliError::usage(fmt::format("{} is not a config export: {}", file, document.error())));
    // Each of the two lists must exist and be an array. For example, `{"environments": []}` fails
    // on "features".
    for (const char* list : {"environments", "features"}) {
        // `find` is called only on an object; otherwise the end iterator stands in so the check
        // below rejects the document.
        auto it = document->is_object() ? document->find(list) : document->end();
        if (!document->is_object() || it == document->end() || !it->is_array())
            return fail(CliError::usage(fmt::format("{} has no {} list; expected a config export", file, list)));
    }
    return std::move(*document);
}

// Creates in the configured team the environments and flags of an export
// that the team lacks; nothing that exists is changed, and a dry run sends no
// create request. The report is JSON; exit code 1 when the backend refused
// any create.
Result<CommandOutcome> run_config_import(const CommandContext& context, const std::string& file, bool dry_run) {
    // The export is read before connecting, so a bad file never costs a sign-in or a request.
    auto document = read_export(file);
    if (!document) return fail(document.error());

    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team_id = require_team_id(*connection);
    if (!team_id) return fail(team_id.error());
    const ApiClient& client = connection->client;

    auto environments = client.get_all_pages({"teams", *team_id, "environments"}, {});
    if (!environments) return fail(environments.error());
    // Archived flags are listed too, so an exported key that matches an archived flag is skipped
    // rather than posted.
    auto features = client.get_all_pages({"teams", *team_id, "features"}, {{"includeArchived", "true"}});
    if (!features) return fail(features.error());

    Section env_section;
    Section flag_section;
    const Kind env_kind{"name", "environments", environment_create_body};
    const Kind flag_kind{"key", "features", flag_create_body};
    // Environments are imported before flags. A fatal error there means no flag is attempted.
    if (auto ok = import_section(client, *team_id, env_kind, (*document)["environments"], *environments, dry_run,
                                 env_section);
        !ok)
        return fail(ok.error());
    if (auto ok = import_section(client, *team_id, flag_kind, (*document)["features"], *features, dry_run,
                                 flag_section);
        !ok)
        return fail(ok.error());

    // A recorded failure makes the exit code 1 while the report is still returned; a dry run
    // always exits 0.
    bool any_failed = !env_section.failed.empty() || !flag_section.failed.empty();
    Json report = Json::object();
    report["created"] = Json{{"environments", env_section.created}, {"features", flag_section.created}};
    report["dryRun"] = dry_run;
    report["failed"] = Json{{"environments", env_section.failed}, {"features", flag_section.failed}};
    report["notes"] = Json::array({std::string(kNote)});
    report["skipped"] = Json{{"environments", env_section.skipped}, {"features", flag_section.skipped}};
    report["team"] = *team_id;
    return CommandOutcome{RenderKind::json(), {}, std::move(report), any_failed ? 1 : 0};
}

}  // namespace

// "active" becomes false only when the export has the boolean false. If it is absent, null or not
// a boolean (for example "no"), it is true. "environmentType" is copied unless it is absent or
// null.
Json environment_create_body(const Json& exported) {
    Json body = Json::object();
    auto active = exported.find("active");
    body["active"] = !(active != exported.end() && active->is_boolean() && !active->get<bool>());
    auto type = exported.find("environmentType");
    if (type != exported.end() && !type->is_null()) body["environmentType"] = *type;
    body["name"] = exported.at("name");
    return body;
}

// Copies only the listed fields that are present and non-null. Dependencies, relationships and
// stages are always sent empty, which matches what `kNote` tells the user.
Json flag_create_body(const Json& exported) {
    Json body = Json::object();
    for (const char* field : kCopiedFlagFields) {
        auto it = exported.find(field);
        if (it != exported.end() && !it->is_null()) body[field] = *it;
    }
    body["dependencies"] = Json::array();
    body["key"] = exported.at("key");
    body["relationships"] = Json::array();
    body["stages"] = Json::array();
    return body;
}

// Any alternative other than `ConfigImport` runs the export.
Result<CommandOutcome> run(CommandContext& context, ConfigArgs args) {
    if (auto* import = std::get_if<ConfigImport>(&args.command))
        return run_config_import(context, import->file, import->dry_run);
    return run_config_export(context);
}

}  // namespace kestrune
