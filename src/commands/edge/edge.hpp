// `edge`: flag evaluation on an edge server over OFREP, offline snapshot
// verification, and the backend's edge administration (snapshot export,
// signing keys, relays, the fleet).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct EdgeEvaluate {
    std::string flag;
    std::string targeting_key;
    std::string context = "{}";  // JSON source, checked by the body
    bool exit_code = false;
};

struct EdgeEvaluateAll {
    std::string targeting_key;
    std::string context = "{}";
};

struct SnapshotExport {
    std::filesystem::path out;
};
struct SnapshotVerify {
    std::filesystem::path file;
    std::vector<std::string> trusted_key;  // command-line order
};
using SnapshotCommand = std::variant<SnapshotExport, SnapshotVerify>;

struct KeysList {};
struct KeysCreate {};
struct KeysRotate {};
struct KeysRetire {
    std::string key_id;
};
using KeysCommand = std::variant<KeysList, KeysCreate, KeysRotate, KeysRetire>;

struct RelaysList {};
struct RelaysRegister {
    std::string client_id;
    std::string node_id;
};
struct RelaysRemove {
    std::string node_key;
};
using RelaysCommand = std::variant<RelaysList, RelaysRegister, RelaysRemove>;

struct EdgeFleet {};

using EdgeCommand = std::variant<EdgeEvaluate, EdgeEvaluateAll, SnapshotCommand, KeysCommand, RelaysCommand, EdgeFleet>;

struct EdgeArgs {
    std::optional<std::string> edge_url;  // exactly as typed
    EdgeCommand command;

    static constexpr std::string_view word = "edge";
    static constexpr std::string_view about = "Edge: evaluate through an edge server (OFREP), export and verify signed snapshots, manage snapshot "
        "signing keys";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<EdgeArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, EdgeArgs args);

}  // namespace kestrune
