// The scanner configuration file, ".kestrune/code-refs.toml" by default: paths
// to skip, keys not to search, context lines, redactions, custom patterns,
// projects and alias styles of one checkout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/code_refs/patterns.hpp"
#include "errors.hpp"

namespace kestrune::code_refs {

enum class AliasStyle { ScreamingSnake, CamelCase, PascalCase, SnakeCase };

// "SCREAMING_SNAKE", "camelCase", "PascalCase", "snake_case".
std::string_view alias_style_name(AliasStyle style);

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

}  // namespace kestrune::code_refs
