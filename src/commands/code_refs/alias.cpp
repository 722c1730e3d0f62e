/*
 * Each function here returns an empty answer whatever its input: one false entry per line of the
 * index, no alias definition for any prefix, and no references with nothing appended to the
 * warnings.
 */
#include "commands/code_refs/alias.hpp"

// Aliases are not built yet: no definitions, no alias references.

namespace kestrune::code_refs {

std::vector<bool> mark_go_const_lines(std::string_view, const LineIndex& index) {
    return std::vector<bool>(index.line_count(), false);
}

std::optional<AliasDefinition> match_alias_definition(std::string_view, std::string_view, std::string_view,
                                                      std::size_t, bool) {
    return std::nullopt;
}

std::vector<CodeReference> build_alias_matcher(const std::vector<ScannedFile>&, const PreparedKeys&,
                                               const std::vector<AliasDefinition>&, const ScanOptions&,
                                               std::vector<std::string>&) {
    return {};
}

}  // namespace kestrune::code_refs
