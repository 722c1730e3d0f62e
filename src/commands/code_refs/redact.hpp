// Redaction of context lines before they leave the machine: built-in patterns
// for common secrets, then the user's own, each match becoming "[REDACTED]";
// the result is cut to 200 characters.
//
// A reference's own flag key is never hidden: where a replacement would
// swallow the key, the key stays and only the rest of the match is replaced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/code_refs/scan.hpp"
#include "errors.hpp"

namespace re2 {
class RE2;
}

namespace kestrune::code_refs {

inline constexpr std::size_t max_redacted_line_chars = 200;
inline constexpr std::string_view redacted_text = "[REDACTED]";
inline constexpr double min_redacted_entropy = 3.7;  // bits per character, exclusive

// One built-in pattern and the group whose text is replaced (0: the whole match).
struct RedactionPattern {
    const re2::RE2* regex = nullptr;
    int replaced_group = 0;
    bool only_high_entropy = false;  // the long-token rule
};

// The six built-in patterns in the order they apply; compiled once per process.
const std::vector<RedactionPattern>& builtin_redaction_patterns();

// The configuration's patterns, then the option's; the first that does not
// compile stops the scan (a usage error naming the pattern as written).
Result<RegexList> compile_user_redactions(const std::vector<std::string>& config_patterns,
                                          const std::vector<std::string>& option_patterns);

// The whole transformation of one line. With a `protected_key`, no occurrence
// of that key is replaced.
std::string redact_text(std::string_view text, const RegexList& user_patterns, std::string_view protected_key = {});

// Line `line` (0-based) of the file, redacted once per file through the
// index's memo. `key` is the flag key of the reference the line belongs to.
ContextLine redact_line(LineIndex& index, std::size_t line, const RegexList& user_patterns,
                        std::string_view key = {});

// Bits per character (Unicode scalar values) of the text; 0 for an empty text.
double shannon_entropy(std::string_view text);

}  // namespace kestrune::code_refs
