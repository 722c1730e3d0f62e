// The `code-refs` family: scan a checkout for the team's flag keys and upload
// the references, list the scanned repositories, prune a branch's scan, and
// print removal checklists. The scanning itself is the engine in src/code_refs/.
#pragma once

#include <cstdint>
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

struct ScanArgs {
    std::filesystem::path dir = ".";
    std::optional<std::string> repo;
    std::optional<std::string> branch;
    std::optional<std::string> commit;
    std::optional<std::string> default_branch;
    std::optional<std::string> browse_url;
    // Absent without the option, so the configuration file's value can apply.
    std::optional<std::uint8_t> context_lines;
    std::vector<std::string> redact;
    std::vector<std::string> exclude;
    std::filesystem::path config = ".kestrune/code-refs.toml";
    bool dry_run = false;
};

struct ReposArgs {};

struct PruneArgs {
    std::optional<std::string> repo;
    std::string branch;
    std::filesystem::path dir = ".";
};

struct ChecklistArgs {
    std::vector<std::string> flags;
    std::string recommendation = "remove_code,archived_referenced,plan_removal";
    std::uint8_t inactive_days = 30;
    std::optional<std::filesystem::path> out_dir;
};

struct CodeRefsArgs {
    std::variant<ScanArgs, ReposArgs, PruneArgs, ChecklistArgs> command;

    static constexpr std::string_view word = "code-refs";
    static constexpr std::string_view about = "Code references: scan a checkout for flag keys and upload where they are used";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<CodeRefsArgs> read(const argparse::Matches& matches);
};

// Hands each subcommand to its body and returns the body's result unchanged.
Result<CommandOutcome> run(CommandContext& context, CodeRefsArgs args);

// "30", formed once per process: the grammar is built more than once.
const std::string& inactive_days_default();

// "{n} references to {m} deleted flags: {keys}" for a non-empty list of keys
// (one entry per reference; the keys listed once each, in byte order).
std::optional<std::string> deleted_flags_warning(const std::vector<std::string>& keys);

}  // namespace kestrune
