/*
 * Implements the `code-refs repos` and `code-refs prune` bodies against the team's code-refs
 * endpoints. Both connect, require a team id and fetch the repository list. `repos` renders that
 * list as columns. `prune` looks the detected repository up by name in the list's "items" array,
 * refuses the default branch, and sends a DELETE for the branch under the matched repository id. A
 * prune that finds no matching repository, or whose DELETE answers 404, ends through
 * prune_skip_outcome with exit 0 rather than as an error.
 */
#include "commands/code_refs/prune.hpp"

#include <fmt/format.h>

#include "api.hpp"
#include "commands/code_refs/repository.hpp"
#include "context.hpp"

namespace kestrune {

namespace {

// Null unless the key exists and holds a string, so callers can compare or read it without a type
// check; a number-valued "id" counts as absent.
const Json* string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Both commands fetch the same listing; prune searches its "items" array, repos renders it as it
// came.
Result<Json> list_repositories(const ApiClient& client, const std::string& team_id) {
    return client.get_json({"teams", team_id, "code-refs", "repositories"}, {});
}

}  // namespace

CommandOutcome prune_skip_outcome(std::string message) {
    return CommandOutcome{RenderKind::key_value(), {std::move(message)}, Json{{"pruned", false}}, 0};
}

Result<CommandOutcome> run_repos(const CommandContext& context) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team_id = require_team_id(*connection);
    if (!team_id) return fail(team_id.error());
    auto answer = list_repositories(connection->client, *team_id);
    if (!answer) return fail(answer.error());
    // Each column pairs a header with a pointer path such as "/name"; the answer itself is kept
    // whole as the outcome's data.
    return CommandOutcome{RenderKind::columns_of({{"REPOSITORY", "/name"},
                                                  {"DEFAULT BRANCH", "/defaultBranch"},
                                                  {"LAST UPLOAD", "/lastUploadAt"},
                                                  {"COVERED", "/covered"},
                                                  {"ID", "/id"}}),
                          {},
                          std::move(*answer),
                          0};
}

Result<CommandOutcome> run_prune(const CommandContext& context, const PruneArgs& args) {
    // The branch becomes a path segment of the DELETE: refuse one that the
    // client could not send as itself, before anything else happens.
    if (auto ok = check_path_segment(args.branch, "branch"); !ok) return fail(ok.error());
    // The repository name is settled from the option, CI variables or the checkout's origin before
    // any network call, so a checkout that cannot name itself fails without connecting.
    auto repository = detect_repository(args.repo, context.env, find_git_dirs(args.dir));
    if (!repository) return fail(repository.error());

    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    auto team_id = require_team_id(*connection);
    if (!team_id) return fail(team_id.error());
    const ApiClient& client = connection->client;

    auto answer = list_repositories(client, *team_id);
    if (!answer) return fail(answer.error());
    // Only the first object in "items" whose string "name" equals the normalized repository name
    // is used; a non-object answer or missing "items" leaves found null, and the prune is skipped.
    const Json* found = nullptr;
    if (answer->is_object()) {
        auto items = answer->find("items");
        if (items != answer->end() && items->is_array()) {
            for (const Json& item : *items) {
                if (!item.is_object()) continue;
                const Json* name = string_member(item, "name");
                if (name && name->get_ref<const std::string&>() == *repository) {
                    found = &item;
                    break;
                }
            }
        }
    }
    if (!found) return prune_skip_outcome(fmt::format("nothing to prune: repository '{}' has no scans", *repository));

    const Json* id = string_member(*found, "id");
    // A missing or non-string id becomes the empty string, which is then checked as a path segment
    // just as the branch was.
    const std::string repository_id = id ? id->get<std::string>() : std::string();
    const Json* default_branch = string_member(*found, "defaultBranch");
    // Compared byte for byte with the option: defaultBranch "main" with --branch main is a usage
    // error, while --branch Main goes on to the DELETE.
    if (default_branch && default_branch->get_ref<const std::string&>() == args.branch)
        return fail(CliError::usage(
            fmt::format("refusing to prune the default branch '{}' of {}", args.branch, *repository)));
    if (auto ok = check_path_segment(repository_id, "repository id"); !ok) return fail(ok.error());

    auto deleted = client.delete_json(
        {"teams", *team_id, "code-refs", "repositories", repository_id, "branches", args.branch});
    if (!deleted) {
        const CliError& error = deleted.error();
        // Only an API error with status 404 counts as nothing to prune; any other status or
        // failure kind is returned as the command's failure.
        if (error.is(CliError::Kind::Api) && error.api_error().status == 404)
            return prune_skip_outcome(
                fmt::format("nothing to prune: branch '{}' of {} has no scan", args.branch, *repository));
        return fail(error);
    }
    return CommandOutcome{RenderKind::key_value(),
                          {},
                          Json{{"branch", args.branch}, {"pruned", true}, {"repository", *repository}},
                          0};
}

}  // namespace kestrune
