// `code-refs checklist`: a Markdown removal checklist per flag of the
// backend's cleanup report (or per --flag key), printed or written as
// NNN.md files with an index.tsv.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/code_refs/code_refs.hpp"
#include "errors.hpp"
#include "platform/json.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct CleanupRecommendation {
    std::string feature_id;
    std::string key;
    std::string recommendation_text;  // may be empty
    std::optional<std::string> description;
    bool archived = false;
};

Result<CommandOutcome> run_checklist(const CommandContext& context, const ChecklistArgs& args);

// A row of the cleanup report; nothing when featureId or key is not a string.
std::optional<CleanupRecommendation> recommendation_from_json(const Json& row);
// lifecycleStage is "archived" in any ASCII letter case.
bool is_archived(const Json& value);
// The key's value when `value` is an object and the key holds a string.
std::optional<std::string> string_field(const Json& value, std::string_view key);
// Percent-encoding of every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~".
std::string encode_url_part(std::string_view text);

// The Markdown checklist of one flag from its code-references answer.
std::string build_removal_checklist(const CleanupRecommendation& recommendation, const Json& code_refs);
// "001.md" for position 1; at least three digits.
std::string checklist_file_name(std::size_t position);
std::string checklist_index_header();
// One index line: file, key and title, with TAB, LF and CR in the key made spaces.
std::string checklist_index_line(std::string_view file_name, std::string_view key);

// Creates or truncates the file (never through a symbolic link) and writes
// all bytes; "cannot write {path}: {reason}" on failure.
Status write_checklist_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kestrune
