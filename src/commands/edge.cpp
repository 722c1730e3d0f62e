/*
 * Declares, parses and runs the `edge` command tree. The augment functions and EdgeArgs::grammar
 * declare evaluate, evaluate-all, snapshot, keys, relays and fleet. The *_from_matches readers
 * turn the parsed matches into nested command variants one level at a time, and run dispatches on
 * the variant. Evaluations post to an edge server found by connect_edge: --edge-url first, then
 * KESTRUNE_EDGE_URL, then the profile's edge_url key. They send a key from KESTRUNE_EDGE_KEY or
 * the credentials file when one exists. Snapshot verify runs offline from a file; export, keys,
 * relays and fleet go to run_snapshot_export, run_keys, run_relays and run_fleet.
 */
#include "commands/edge.hpp"

#include <utility>

#include <fmt/format.h>

#include "auth/session.hpp"
#include "commands/edge_admin.hpp"
#include "commands/evaluate.hpp"
#include "config/files.hpp"
#include "config/settings.hpp"
#include "platform/json.hpp"
#include "snapshot_verify.hpp"

namespace kestrune {

using argparse::Command;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;

// --- Grammar ---------------------------------------------------------------

void augment_snapshot_args(Command& snapshot) {
    // --out is required and read as a path.
    snapshot.subcommand(Command("export",
                                "Download the signed snapshot of the team (--team, KESTRUNE_TEAM or the profile team) "
                                "to a file. The file is written whole or not at all")
                            .arg(option("out", "out", "OUT", "File to write").path().require()));
    // --trusted-key is both repeatable and required, so at least one key must be given. Every
    // given value is passed on to verify_snapshot.
    snapshot.subcommand(Command("verify",
                                "Check the signature of a snapshot file offline. Exit 0 and a summary when it is "
                                "signed by a trusted key; exit 1 otherwise")
                            .arg(positional("file", "FILE").path().require())
                            .arg(option("trusted_key", "trusted-key", "TRUSTED_KEY",
                                        "Trusted key as `<key_id>:<base64 public key>`, as `edge keys list` shows it. "
                                        "Repeat for more keys")
                                     .repeat()
                                     .require()));
    // Here and in each group below, naming the group without a subcommand is a parse error.
    snapshot.require_subcommand();
}

void augment_keys_args(Command& keys) {
    keys.subcommand(Command("list", "List the signing keys, newest first (public parts only)"));
    keys.subcommand(Command("create", "Create the first signing key. Refused when a key is active; use `rotate`"));
    keys.subcommand(
        Command("rotate", "Replace the active signing key with a new one. Refused when no key is active; use `create`"));
    keys.subcommand(Command("retire", "Retire a key. Without an active key the backend cannot export snapshots.")
                        .arg(positional("key_id", "KEY_ID").require()));
    keys.require_subcommand();
}

void augment_relays_args(Command& relays) {
    relays.subcommand(Command("list", "List the registered relays, most recently registered first"));
    relays.subcommand(
        Command("register", "Register a relay.")
            .arg(option("client_id", "client", "CLIENT_ID", "Client the relay authenticates with. Its team is the relay's team")
                     .require())
            .arg(option("node_id", "node", "NODE_ID", "The relay's stable `node_id` setting (1 to 200 characters, no `/`)")
                     .require()));
    relays.subcommand(Command("remove",
                              "Remove a relay by its node key (`<clientId>:<nodeId>`). Within about a minute the relay "
                              "closes its children, and they fail over through their normal reconnect")
                          .arg(positional("node_key", "NODE_KEY").require()));
    relays.require_subcommand();
}

void EdgeArgs::grammar(argparse::Command& edge) {
    // The option sits on `edge` itself and is read for every subcommand. Only evaluate and
    // evaluate-all pass it on, to connect_edge.
    edge.arg(option("edge_url", "edge-url", "EDGE_URL",
                    "Edge server address for `evaluate` and `evaluate-all` (env KESTRUNE_EDGE_URL, profile key edge_url)"));
    edge.subcommand(Command("evaluate", "Evaluate one flag")
                        .arg(positional("flag", "FLAG").require())
                        .arg(option("targeting_key", "targeting-key", "TARGETING_KEY").require())
                        .arg(option("context", "context", "CONTEXT", "Evaluation context as a JSON object").defaults_to("{}"))
                        .arg(flag("exit_code", "exit-code", "Exit 0 when the flag is true and 10 when it is false")));
    edge.subcommand(Command("evaluate-all", "Evaluate every flag of the SDK key's environment")
                        .arg(option("targeting_key", "targeting-key", "TARGETING_KEY").require())
                        .arg(option("context", "context", "CONTEXT").defaults_to("{}")));
    Command snapshot("snapshot", "Signed snapshot of a team's flags, for edges that start without the backend");
    augment_snapshot_args(snapshot);
    edge.subcommand(std::move(snapshot));
    Command keys("keys", "Snapshot signing keys of the backend (admin)");
    augment_keys_args(keys);
    edge.subcommand(std::move(keys));
    Command relays("relays", "Relay edges: edges that other edges sync through (admin)");
    augment_relays_args(relays);
    edge.subcommand(std::move(relays));
    edge.subcommand(Command("fleet", "Edge nodes seen in the last 30 days, with role and config state (admin)"));
    edge.require_subcommand();
}

// --- Readers -----------------------------------------------------------------

namespace {

// An absent value becomes the missing-argument error naming the id.
ParseResult<std::string> required(const Matches& m, std::string_view id) {
    auto value = m.get_one(id);
    if (!value) return std::unexpected(argparse::missing_argument_error(id));
    return *value;
}

// The chosen subcommand's name and matches, or the missing-subcommand error.
ParseResult<std::pair<std::string, const Matches*>> chosen(const Matches& m) {
    const std::string* name = m.subcommand_name();
    // Both the subcommand name and its matches must be present; either one missing is reported as
    // a missing subcommand.
    if (!name || !m.subcommand_matches()) return std::unexpected(argparse::missing_subcommand_error());
    return std::pair<std::string, const Matches*>(*name, m.subcommand_matches());
}

}  // namespace

ParseResult<SnapshotCommand> snapshot_command_from_matches(const Matches& snapshot) {
    auto sub = chosen(snapshot);
    if (!sub) return std::unexpected(sub.error());
    const auto& [name, m] = *sub;
    if (name == "export") {
        auto out = required(*m, "out");
        if (!out) return std::unexpected(out.error());
        return SnapshotExport{std::filesystem::path(*out)};
    }
    if (name == "verify") {
        auto file = required(*m, "file");
        if (!file) return std::unexpected(file.error());
        // Every --trusted-key value is kept in the order get_many returns them.
        return SnapshotVerify{std::filesystem::path(*file), m->get_many("trusted_key")};
    }
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

ParseResult<KeysCommand> keys_command_from_matches(const Matches& keys) {
    auto sub = chosen(keys);
    if (!sub) return std::unexpected(sub.error());
    const auto& [name, m] = *sub;
    if (name == "list") return KeysList{};
    if (name == "create") return KeysCreate{};
    if (name == "rotate") return KeysRotate{};
    if (name == "retire") {
        auto key_id = required(*m, "key_id");
        if (!key_id) return std::unexpected(key_id.error());
        return KeysRetire{*key_id};
    }
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

ParseResult<RelaysCommand> relays_command_from_matches(const Matches& relays) {
    auto sub = chosen(relays);
    if (!sub) return std::unexpected(sub.error());
    const auto& [name, m] = *sub;
    if (name == "list") return RelaysList{};
    if (name == "register") {
        auto client_id = required(*m, "client_id");
        if (!client_id) return std::unexpected(client_id.error());
        auto node_id = required(*m, "node_id");
        if (!node_id) return std::unexpected(node_id.error());
        return RelaysRegister{*client_id, *node_id};
    }
    if (name == "remove") {
        auto node_key = required(*m, "node_key");
        if (!node_key) return std::unexpected(node_key.error());
        return RelaysRemove{*node_key};
    }
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

namespace {

// snapshot, keys and relays descend one more level by handing their own matches to the group
// reader. An error from that level is passed up unchanged.
ParseResult<EdgeCommand> edge_command_from_matches(const Matches& edge) {
    auto sub = chosen(edge);
    if (!sub) return std::unexpected(sub.error());
    const auto& [name, m] = *sub;
    if (name == "evaluate") {
        auto flag_key = required(*m, "flag");
        if (!flag_key) return std::unexpected(flag_key.error());
        auto targeting_key = required(*m, "targeting_key");
        if (!targeting_key) return std::unexpected(targeting_key.error());
        auto context = required(*m, "context");
        if (!context) return std::unexpected(context.error());
        // exit_code is a flag, so it is false when not given instead of failing.
        return EdgeEvaluate{*flag_key, *targeting_key, *context, m->get_flag("exit_code")};
    }
    if (name == "evaluate-all") {
        auto targeting_key = required(*m, "targeting_key");
        if (!targeting_key) return std::unexpected(targeting_key.error());
        auto context = required(*m, "context");
        if (!context) return std::unexpected(context.error());
        return EdgeEvaluateAll{*targeting_key, *context};
    }
    if (name == "snapshot") {
        auto command = snapshot_command_from_matches(*m);
        if (!command) return std::unexpected(command.error());
        return *command;
    }
    if (name == "keys") {
        auto command = keys_command_from_matches(*m);
        if (!command) return std::unexpected(command.error());
        return *command;
    }
    if (name == "relays") {
        auto command = relays_command_from_matches(*m);
        if (!command) return std::unexpected(command.error());
        return *command;
    }
    if (name == "fleet") return EdgeFleet{};
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

}  // namespace

argparse::ParseResult<EdgeArgs> EdgeArgs::read(const argparse::Matches& edge) {
    auto command = edge_command_from_matches(edge);
    if (!command) return std::unexpected(command.error());
    // edge_url stays empty when the option was not given; connect_edge then looks in the
    // environment and profile.
    return EdgeArgs{edge.get_one("edge_url"), std::move(*command)};
}

// --- Edge target and evaluation ------------------------------------------

namespace {

// The message names the three sources in the order connect_edge tries them.
constexpr std::string_view kNoEdgeAddress =
    "edge address required: pass --edge-url, set KESTRUNE_EDGE_URL, or configure set edge_url";

// The key as the profile's section holds it, an empty value included (the
// shared lookup treats blank as absent, which would hide a key that is set).
std::optional<std::string> edge_url_in_profile(const IniDocument& config, std::string_view profile) {
    // Only the first section with the profile's name is searched, and the first edge_url entry in
    // it wins. A later section with the same name is never read.
    const std::string section = profile_section_name(profile);
    for (const IniSection& s : config.sections) {
        if (!s.name || *s.name != section) continue;
        for (const IniEntry& entry : s.entries)
            if (entry.key == "edge_url") return entry.value;
        return std::nullopt;
    }
    return std::nullopt;
}

// Base path of the evaluation endpoint. evaluate appends the flag key as one more segment;
// evaluate-all posts to the base itself.
const PathSegments kEvaluatePath = {"ofrep", "v1", "evaluate", "flags"};

// The evaluation context is wrapped as {"context": ...} for both endpoints.
Json evaluation_body(Json context) {
    Json body = Json::object();
    body["context"] = std::move(context);
    return body;
}

Result<CommandOutcome> run_edge_evaluate(const CommandContext& context, const std::optional<std::string>& edge_url,
                                         const EdgeEvaluate& args) {
    auto client = connect_edge(context, edge_url);
    if (!client) return std::unexpected(client.error());
    // The connection is built first, so a missing edge address is reported before a bad --context
    // or flag key. All of these fail before any request.
    auto evaluation = evaluation_context(args.targeting_key, args.context);
    if (!evaluation) return std::unexpected(evaluation.error());
    // The key becomes a path segment: refuse one the client would rewrite.
    if (auto ok = check_path_segment(args.flag, "flag key"); !ok) return std::unexpected(ok.error());

    PathSegments path = kEvaluatePath;
    path.push_back(args.flag);
    auto answer = client->post_json(path, evaluation_body(std::move(*evaluation)));
    if (!answer) return std::unexpected(answer.error());

    // exit_code is passed through so evaluation_outcome can turn the flag's value into the exit
    // status.
    return evaluation_outcome(std::move(*answer), args.flag, args.exit_code);
}

Result<CommandOutcome> run_edge_evaluate_all(const CommandContext& context,
                                             const std::optional<std::string>& edge_url, const EdgeEvaluateAll& args) {
    auto client = connect_edge(context, edge_url);
    if (!client) return std::unexpected(client.error());
    auto evaluation = evaluation_context(args.targeting_key, args.context);
    if (!evaluation) return std::unexpected(evaluation.error());
    auto answer = client->post_json(kEvaluatePath, evaluation_body(std::move(*evaluation)));
    if (!answer) return std::unexpected(answer.error());

    Json output;
    // An object answer with a "flags" member shows only that member as rows, e.g. {"flags":[...]}
    // shows the array. Any other answer is shown whole.
    if (answer->is_object() && answer->contains("flags")) output = std::move((*answer)["flags"]);
    else output = std::move(*answer);
    // evaluate-all always exits 0, whatever the flags evaluate to.
    return CommandOutcome{RenderKind::rows(), {}, std::move(output), 0};
}

Result<CommandOutcome> run_snapshot(const CommandContext& context, const SnapshotCommand& command) {
    // Verify needs no profile or connection, only the file and the trusted keys.
    if (const auto* verify = std::get_if<SnapshotVerify>(&command))
        return verify_snapshot(verify->file, verify->trusted_key);
    return run_snapshot_export(context, std::get<SnapshotExport>(command));
}

}  // namespace

Result<ApiClient> connect_edge(const CommandContext& context, const std::optional<std::string>& edge_url) {
    auto files = load_profile_files(context.paths);
    if (!files) return std::unexpected(files.error());
    // The profile name comes from the same options and environment as the settings.
    const std::string profile = resolve_profile_name(context.globals, context.env);
    // Of the resolved settings, only the timeout is used here.
    auto settings = resolve_settings(*files, context.globals, context.env, context.stdout_is_terminal);
    if (!settings) return std::unexpected(settings.error());

    // The profile's key counts even when empty: it then fails as a URL
    // instead of sending the user to set something that is already set.
    std::optional<std::string> address = edge_url;
    if (!address) address = first_env_value(context.env, {"KESTRUNE_EDGE_URL"});
    if (!address) address = edge_url_in_profile(files->config, profile);
    if (!address) return fail(CliError::usage(std::string(kNoEdgeAddress)));

    // The key is optional; with neither source set, the client is created without one.
    std::optional<std::string> key = first_env_value(context.env, {"KESTRUNE_EDGE_KEY"});
    if (!key) key = get_credentials_value(files->credentials, profile, "edge_key");

    // Unlike the wizard, the edge client uses the resolved timeout, so --timeout and the profile's
    // timeout apply.
    return ApiClient::create(*address, std::move(key), timeout_from_seconds(settings->timeout.value));
}

Result<Json> evaluation_context(std::string_view targeting_key, std::string_view context_text) {
    auto parsed = json::parse(context_text);
    // The parser's own message is kept after the prefix.
    if (!parsed) return fail(CliError::usage(fmt::format("--context must be JSON: {}", parsed.error())));
    // Valid JSON that is not an object, such as an array or a string, is rejected.
    if (!parsed->is_object()) return fail(CliError::usage("--context must be a JSON object"));
    (*parsed)["targetingKey"] = std::string(targeting_key);
    return std::move(*parsed);
}

Result<CommandOutcome> run(CommandContext& context, EdgeArgs args) {
    const EdgeCommand& command = args.command;
    if (const auto* evaluate = std::get_if<EdgeEvaluate>(&command))
        return run_edge_evaluate(context, args.edge_url, *evaluate);
    if (const auto* all = std::get_if<EdgeEvaluateAll>(&command))
        return run_edge_evaluate_all(context, args.edge_url, *all);
    if (const auto* snapshot = std::get_if<SnapshotCommand>(&command)) return run_snapshot(context, *snapshot);
    if (const auto* keys = std::get_if<KeysCommand>(&command)) return run_keys(context, *keys);
    if (const auto* relays = std::get_if<RelaysCommand>(&command)) return run_relays(context, *relays);
    // By elimination, the only alternative left is EdgeFleet.
    return run_fleet(context);
}

}  // namespace kestrune
