// Redaction of context lines before they leave the machine.
#pragma once

#include <string>
#include <string_view>

#include "commands/code_refs/scan.hpp"

namespace kestrune::code_refs {

inline constexpr std::size_t max_redacted_line_chars = 200;

// The whole transformation of one line.
std::string redact_text(std::string_view text, const RegexList& user_patterns);

// Line `line` (0-based) of the file, redacted once per file through the
// index's memo.
ContextLine redact_line(LineIndex& index, std::size_t line, const RegexList& user_patterns);

}  // namespace kestrune::code_refs
