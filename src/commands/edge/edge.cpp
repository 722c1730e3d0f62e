/*
 * Defines the `edge` command line, reads a parse into the EdgeArgs variant tree and dispatches it.
 * grammar declares a --edge-url option on `edge` itself and the subcommands evaluate,
 * evaluate-all, snapshot, keys, relays and fleet, the middle three with their own nested
 * subcommands. read walks the chosen word at each level and copies the required values into the
 * matching struct. run then sends each alternative to the OFREP evaluators, offline snapshot
 * verification or the backend runners. The words declared in the grammar functions must match the
 * words compared in the read functions; an unmatched word becomes an unknown-subcommand error.
 */
#include "commands/edge/edge.hpp"

#include <utility>

#include "commands/edge/backend.hpp"
#include "commands/edge/ofrep.hpp"
#include "snapshot_verify.hpp"

namespace kestrune {

using argparse::Command;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;

namespace {

void snapshot_grammar(Command& snapshot) {
    snapshot.subcommand(Command("export",
                                "Download the signed snapshot of the team (--team, KESTRUNE_TEAM or the profile team) "
                                "to a file. The file is written whole or not at all")
                            .arg(option("out", "out", "OUT", "File to write").path().require()));
    // Verify has no connection step at all. --trusted-key is both repeatable and required, so at
    // least one key must be given.
    snapshot.subcommand(Command("verify",
                                "Check the signature of a snapshot file offline. Exit 0 and a summary when it is "
                                "signed by a trusted key; exit 1 otherwise")
                            .arg(positional("file", "FILE").path().require())
                            .arg(option("trusted_key", "trusted-key", "TRUSTED_KEY",
                                        "Trusted key as `<key_id>:<base64 public key>`, as `edge keys list` shows it. "
                                        "Repeat for more keys")
                                     .repeat()
                                     .require()));
    // A bare `edge snapshot` is refused by the parser instead of reaching read_snapshot with
    // nothing chosen.
    snapshot.require_subcommand();
}

void keys_grammar(Command& keys) {
    keys.subcommand(Command("list", "List the signing keys, newest first (public parts only)"));
    keys.subcommand(Command("create", "Create the first signing key. Refused when a key is active; use `rotate`"));
    keys.subcommand(
        Command("rotate", "Replace the active signing key with a new one. Refused when no key is active; use `create`"));
    // The key id given here later becomes a single path segment and is checked as one in
    // run_keys_retire before any connection is made.
    keys.subcommand(Command("retire", "Retire a key. Without an active key the backend cannot export snapshots.")
                        .arg(positional("key_id", "KEY_ID").require()));
    keys.require_subcommand();
}

void relays_grammar(Command& relays) {
    relays.subcommand(Command("list", "List the registered relays, most recently registered first"));
    relays.subcommand(
        Command("register", "Register a relay.")
            .arg(option("client_id", "client", "CLIENT_ID", "Client the relay authenticates with. Its team is the relay's team")
                     .require())
            .arg(option("node_id", "node", "NODE_ID", "The relay's stable `node_id` setting (1 to 200 characters, no `/`)")
                     .require()));
    // The node key format `<clientId>:<nodeId>` is the NODE KEY column that `relays list` shows.
    relays.subcommand(Command("remove",
                              "Remove a relay by its node key (`<clientId>:<nodeId>`). Within about a minute the relay "
                              "closes its children, and they fail over through their normal reconnect")
                          .arg(positional("node_key", "NODE_KEY").require()));
    relays.require_subcommand();
}

}  // namespace

void EdgeArgs::grammar(argparse::Command& edge) {
    // Declared on `edge`, so the parser accepts it with every subcommand, but run passes it only
    // to evaluate and evaluate-all.
    edge.arg(option("edge_url", "edge-url", "EDGE_URL",
                    "Edge server address for `evaluate` and `evaluate-all` (env KESTRUNE_EDGE_URL, profile key edge_url)"));
    edge.subcommand(Command("evaluate", "Evaluate one flag")
                        .arg(positional("flag", "FLAG").require())
                        .arg(option("targeting_key", "targeting-key", "TARGETING_KEY").require())
                        .arg(option("context", "context", "CONTEXT", "Evaluation context as a JSON object").defaults_to("{}"))
                        .arg(flag("exit_code", "exit-code", "Exit 0 when the flag is true and 10 when it is false")));
    // Unlike evaluate, evaluate-all has no --exit-code flag.
    edge.subcommand(Command("evaluate-all", "Evaluate every flag of the SDK key's environment")
                        .arg(option("targeting_key", "targeting-key", "TARGETING_KEY").require())
                        .arg(option("context", "context", "CONTEXT").defaults_to("{}")));
    // Each group is built with its own grammar function and then moved into `edge`.
    Command snapshot("snapshot", "Signed snapshot of a team's flags, for edges that start without the backend");
    snapshot_grammar(snapshot);
    edge.subcommand(std::move(snapshot));
    Command keys("keys", "Snapshot signing keys of the backend (admin)");
    keys_grammar(keys);
    edge.subcommand(std::move(keys));
    Command relays("relays", "Relay edges: edges that other edges sync through (admin)");
    relays_grammar(relays);
    edge.subcommand(std::move(relays));
    edge.subcommand(Command("fleet", "Edge nodes seen in the last 30 days, with role and config state (admin)"));
    edge.require_subcommand();
}

namespace {

ParseResult<SnapshotCommand> read_snapshot(const Matches& snapshot) {
    auto chosen = argparse::chosen_subcommand(snapshot);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& m = *chosen->matches;
    if (chosen->word == "export") {
        auto out = argparse::required_text(m, "out");
        if (!out) return std::unexpected(out.error());
        // The out text is kept as a path; run_snapshot_export checks it as a download target
        // before connecting.
        return SnapshotExport{std::filesystem::path(*out)};
    }
    if (chosen->word == "verify") {
        auto file = argparse::required_text(m, "file");
        if (!file) return std::unexpected(file.error());
        // get_many keeps the trusted keys in the order they were typed.
        return SnapshotVerify{std::filesystem::path(*file), m.get_many("trusted_key")};
    }
    // Reached only when a word declared in snapshot_grammar has no branch here.
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

ParseResult<KeysCommand> read_keys(const Matches& keys) {
    auto chosen = argparse::chosen_subcommand(keys);
    if (!chosen) return std::unexpected(chosen.error());
    // List, create and rotate carry no data; only retire reads a value.
    if (chosen->word == "list") return KeysList{};
    if (chosen->word == "create") return KeysCreate{};
    if (chosen->word == "rotate") return KeysRotate{};
    if (chosen->word == "retire") {
        auto key_id = argparse::required_text(*chosen->matches, "key_id");
        if (!key_id) return std::unexpected(key_id.error());
        return KeysRetire{*key_id};
    }
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

ParseResult<RelaysCommand> read_relays(const Matches& relays) {
    auto chosen = argparse::chosen_subcommand(relays);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& m = *chosen->matches;
    if (chosen->word == "list") return RelaysList{};
    if (chosen->word == "register") {
        auto client_id = argparse::required_text(m, "client_id");
        if (!client_id) return std::unexpected(client_id.error());
        auto node_id = argparse::required_text(m, "node_id");
        if (!node_id) return std::unexpected(node_id.error());
        // Both ids are required; the first one missing stops the read with its error.
        return RelaysRegister{*client_id, *node_id};
    }
    if (chosen->word == "remove") {
        auto node_key = argparse::required_text(m, "node_key");
        if (!node_key) return std::unexpected(node_key.error());
        return RelaysRemove{*node_key};
    }
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

// A group's record as one alternative of EdgeCommand.
template <class T>
ParseResult<EdgeCommand> as_edge_command(ParseResult<T> read) {
    if (!read) return std::unexpected(read.error());
    return EdgeCommand(std::move(*read));
}

ParseResult<EdgeCommand> read_edge_command(const Matches& edge) {
    auto chosen = argparse::chosen_subcommand(edge);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& m = *chosen->matches;
    // evaluate and evaluate-all read their values through RequiredValues, and r.result returns the
    // built command or an error. The groups use their own readers.
    argparse::RequiredValues r(m);
    if (chosen->word == "evaluate")
        return r.result(EdgeCommand{
            EdgeEvaluate{r.text("flag"), r.text("targeting_key"), r.text("context"), m.get_flag("exit_code")}});
    if (chosen->word == "evaluate-all")
        return r.result(EdgeCommand{EdgeEvaluateAll{r.text("targeting_key"), r.text("context")}});
    if (chosen->word == "snapshot") return as_edge_command(read_snapshot(m));
    if (chosen->word == "keys") return as_edge_command(read_keys(m));
    if (chosen->word == "relays") return as_edge_command(read_relays(m));
    // fleet takes no arguments.
    if (chosen->word == "fleet") return EdgeFleet{};
    return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
}

}  // namespace

argparse::ParseResult<EdgeArgs> EdgeArgs::read(const argparse::Matches& edge) {
    auto command = read_edge_command(edge);
    if (!command) return std::unexpected(command.error());
    // edge_url is read from the `edge` level matches, where the option is declared, not from the
    // chosen subcommand's; it is none when the option was not given.
    return EdgeArgs{edge.get_one("edge_url"), std::move(*command)};
}

// Only evaluate and evaluate-all receive edge_url. Snapshot verify gets neither the context nor a
// connection, and only the file and keys. Fleet is reached as the one alternative left after all
// the other checks.
Result<CommandOutcome> run(CommandContext& context, EdgeArgs args) {
    const EdgeCommand& command = args.command;
    if (const auto* evaluate = std::get_if<EdgeEvaluate>(&command))
        return run_edge_evaluate(context, args.edge_url, *evaluate);
    if (const auto* all = std::get_if<EdgeEvaluateAll>(&command))
        return run_edge_evaluate_all(context, args.edge_url, *all);
    if (const auto* snapshot = std::get_if<SnapshotCommand>(&command)) {
        if (const auto* verify = std::get_if<SnapshotVerify>(snapshot))
            return verify_snapshot(verify->file, verify->trusted_key);
        return run_snapshot_export(context, std::get<SnapshotExport>(*snapshot));
    }
    if (const auto* keys = std::get_if<KeysCommand>(&command)) return run_keys(context, *keys);
    if (const auto* relays = std::get_if<RelaysCommand>(&command)) return run_relays(context, *relays);
    return run_fleet(context);
}

}  // namespace kestrune
