// Aliases: constants and derived identifiers that stand for a flag key.
// The scanner calls these hooks; the alias pass proper is filled in here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/code_refs/scan.hpp"

namespace kestrune::code_refs {

// Per line of a ".go" file: inside a const ( ... ) block.
std::vector<bool> mark_go_const_lines(std::string_view path, const LineIndex& index);

// A constant declared by `prefix` (the line before the key's opening quote).
std::optional<AliasDefinition> match_alias_definition(std::string_view prefix, std::string_view key,
                                                      std::string_view path, std::size_t line_index,
                                                      bool in_go_const_block);

// The alias pass after the walk: reads the scanned files again and returns
// the uses of alias names. Appends its warnings.
std::vector<CodeReference> build_alias_matcher(const std::vector<ScannedFile>& files, const PreparedKeys& keys,
                                               const std::vector<AliasDefinition>& definitions,
                                               const ScanOptions& options, std::vector<std::string>& warnings);

}  // namespace kestrune::code_refs
