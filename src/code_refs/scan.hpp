// The code-references scanner: walks a checkout, reads its text files and
// finds the places where flag keys are used. A library of its own: it knows
// nothing of the command line or the backend, and prints nothing (warnings
// travel in the ScanReport).
//
// A scan takes the keys and ScanOptions, which a caller builds from the
// checkout's configuration file: load_scanner_config, then compile_patterns,
// compile_projects and compile_user_redactions.
//
// Files may be read and matched on several threads (ScanOptions::threads);
// the report is the same as with one thread in every field and order.
//
// The pieces of a scan, for the engine's own sources and tests, are in
// scan_detail.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/glob.hpp"

namespace re2 {
class RE2;
}

namespace kestrune::code_refs {

// --- What a scan finds ---------------------------------------------------------

enum class ReferenceKind { SdkCall, Literal, Alias };

// "sdk_call", "literal", "alias".
std::string_view reference_kind_name(ReferenceKind kind);

struct ContextLine {
    std::uint32_t line = 0;  // 1-based
    std::string text;

    bool operator==(const ContextLine&) const = default;
};

struct CodeReference {
    std::string key;
    std::string path;
    std::vector<ContextLine> context;
    std::optional<std::string> alias;
    std::optional<std::string> project;
    std::uint32_t line = 0;  // 1-based
    bool is_test = false;
    ReferenceKind kind = ReferenceKind::Literal;

    bool operator==(const CodeReference&) const = default;
};

struct ScanReport {
    std::vector<CodeReference> references;  // by key, path and line; capped per key
    std::vector<std::string> warnings;
    std::uint64_t files_scanned = 0;
    std::uint64_t keys_searched = 0;
    std::uint64_t truncated_count = 0;  // references dropped by the per-key cap

    bool operator==(const ScanReport&) const = default;
};

// --- The configuration file ----------------------------------------------------
// ".kestrune/code-refs.toml" by default: paths to skip, keys not to search,
// context lines, redactions, custom patterns, projects and alias styles of
// one checkout.

enum class AliasStyle { ScreamingSnake, CamelCase, PascalCase, SnakeCase };

// "SCREAMING_SNAKE", "camelCase", "PascalCase", "snake_case".
std::string_view alias_style_name(AliasStyle style);

struct PatternConfig {
    std::string files;  // glob of the paths the pattern applies to
    std::string regex;  // holds "{key}" exactly once
};

struct ProjectConfig {
    std::string name;
    std::vector<std::string> paths;  // globs
};

struct ScannerConfig {
    std::vector<std::string> exclude;
    std::vector<std::string> stoplist;
    std::optional<std::uint8_t> context_lines;
    std::vector<std::string> redact;
    std::vector<PatternConfig> patterns;
    std::vector<ProjectConfig> projects;
    std::vector<AliasStyle> alias_styles;
};

inline constexpr std::string_view default_config_path = ".kestrune/code-refs.toml";

// `dir` joined with `config` (an absolute `config` stands alone).
std::string scanner_config_path(std::string_view dir, std::string_view config);

// Reads and checks the file; a missing file is the empty configuration.
// Every failure is a usage error naming the joined path.
Result<ScannerConfig> load_scanner_config(std::string_view dir, std::string_view config);

// Parses configuration text; errors are the reader's description (without the
// path), as used inside "invalid {}: {}".
std::expected<ScannerConfig, std::string> parse_scanner_config(std::string_view text);

// --- Compiled options ------------------------------------------------------------
// Checked and compiled once per scan, in the order of the configuration file.

using RegexList = std::vector<std::shared_ptr<const re2::RE2>>;

struct CompiledPattern {
    std::string files;
    glob::Glob files_glob;
    std::shared_ptr<const re2::RE2> regex;  // with the group kestrune_key where "{key}" stood
    int key_group = 0;                       // that group's number
};

struct CompiledProject {
    std::string name;
    glob::GlobSet paths;
};

Result<std::vector<CompiledPattern>> compile_patterns(const std::vector<PatternConfig>& patterns);
Result<std::vector<CompiledProject>> compile_projects(const std::vector<ProjectConfig>& projects);

// The first project, in configured order, whose globs match the path.
std::optional<std::string> assign_project(const std::vector<CompiledProject>& projects, std::string_view path);

// The configuration's redactions, then the option's; the first that does not
// compile stops the scan (a usage error naming the pattern as written).
Result<RegexList> compile_user_redactions(const std::vector<std::string>& config_patterns,
                                          const std::vector<std::string>& option_patterns);

// Redaction of a context line before it leaves the machine: built-in patterns
// for common secrets, then the user's own, each match becoming "[REDACTED]";
// the result is cut to 200 characters. No occurrence of `protected_key` (the
// reference's own flag key) is hidden: where a replacement would swallow the
// key, the key stays and only the rest of the match is replaced.
std::string redact_text(std::string_view text, const RegexList& user_patterns, std::string_view protected_key = {});

// --- The scan --------------------------------------------------------------------

struct ScanOptions {
    std::vector<std::string> excludes;  // the configuration's, then the caller's
    std::vector<std::string> stoplist;
    RegexList redactions;               // extra redaction expressions
    std::vector<CompiledPattern> patterns;
    std::vector<CompiledProject> projects;
    std::vector<AliasStyle> alias_styles;
    std::uint8_t context_lines = 1;
    // Threads that read and match files; 0 means one per processor. The
    // report does not depend on it.
    unsigned threads = 0;
};

// The built-in exclusion globs, in order; the options' excludes add to them.
const std::vector<std::string>& default_excludes();

// Scans the tree below `root` for `keys`. Every file and folder it reads is
// opened beneath the root with no symbolic link followed; one that vanished
// or turned into a link or another kind meanwhile is skipped. One that
// cannot be read for permission is named in the warnings and counted; any
// other failure to list, open or read (descriptors, memory, I/O) fails the
// scan, as does an unreadable root: a partial scan never passes for a whole
// one.
Result<ScanReport> scan_code_refs(std::string_view root, std::span<const std::string> keys,
                                  const ScanOptions& options);

// The scan's error for a root that cannot be read ("cannot read ROOT:
// REASON (os error N)"): a usage error when the user's path is at fault
// (permission, gone, a loop of links), else one of the other category.
CliError unreadable_root(std::string_view root, int error);

}  // namespace kestrune::code_refs
