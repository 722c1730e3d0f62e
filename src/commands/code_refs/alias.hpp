// Aliases: constants and derived identifiers that stand for a flag key.
//
// During the walk, match_file offers each quoted literal hit to the
// constant-declaration shapes (match_alias_definition). After the walk,
// build_alias_matcher joins those definitions with the names the configured
// alias styles make of each key, drops names that stand for several keys
// (with a warning), and reads every scanned file again for whole-identifier
// uses of the remaining names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/code_refs/scan.hpp"

namespace re2 {
class RE2;
}

namespace kestrune::code_refs {

// An alias name needs this many characters (and an upper-case letter, "_" or "$").
inline constexpr std::size_t min_alias_name_chars = 3;

// The seven declaration shapes in the order they are tried; group 1 is the
// name. Compiled once per process.
const std::vector<const re2::RE2*>& alias_shapes();
// One entry of a Go const ( ... ) block.
const re2::RE2& go_const_shape();

// Per line of a ".go" file: inside a const ( ... ) block. All false for any
// other file.
std::vector<bool> mark_go_const_lines(std::string_view path, const LineIndex& index);

// A constant declared by `prefix` (the line before the key's opening quote).
std::optional<AliasDefinition> match_alias_definition(std::string_view prefix, std::string_view key,
                                                      std::string_view path, std::size_t line_index,
                                                      bool in_go_const_block);

// The key split at "-", ".", "/", ":" and "_", empty pieces dropped.
std::vector<std::string> key_words(std::string_view key);
// One name per style that yields a usable identifier, in style order,
// consecutive repeats removed.
std::vector<std::string> alias_style_names(const std::vector<std::string>& words,
                                           const std::vector<AliasStyle>& styles);
// The style names of a key; none for a key shorter than min_literal_key_chars.
std::vector<std::string> key_style_names(std::string_view key, const std::vector<AliasStyle>& styles);
// First character upper-cased, the rest lower-cased (full Unicode mappings).
std::string capitalize_word(std::string_view word);

// The alias pass after the walk: reads the scanned files again and returns
// the uses of alias names. Appends its warnings; never fails.
std::vector<CodeReference> build_alias_matcher(const std::vector<ScannedFile>& files, const PreparedKeys& keys,
                                               const std::vector<AliasDefinition>& definitions,
                                               const ScanOptions& options, std::vector<std::string>& warnings);

}  // namespace kestrune::code_refs
