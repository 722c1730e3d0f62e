#include "commands/code_refs/redact.hpp"

#include "platform/unicode.hpp"

namespace kestrune::code_refs {

// The secret patterns are not built yet; lines are only cut to length.
std::string redact_text(std::string_view text, const RegexList&) {
    return std::string(unicode::take_scalars(text, max_redacted_line_chars));
}

ContextLine redact_line(LineIndex& index, std::size_t line, const RegexList& user_patterns) {
    auto it = index.redaction_memo.find(line);
    if (it == index.redaction_memo.end())
        it = index.redaction_memo.emplace(line, redact_text(line_text(index, line), user_patterns)).first;
    return {static_cast<std::uint32_t>(line + 1), it->second};
}

}  // namespace kestrune::code_refs
