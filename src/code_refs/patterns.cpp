// Custom key patterns and projects of the configuration, and user regular
// expressions.
#include "code_refs/scan_detail.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "platform/unicode_regex.hpp"

namespace kestrune::code_refs {

namespace {

// Counts non-overlapping occurrences by resuming each search just past the previous match, so
// "{key}{key}" gives 2 and "{key}" inside "{{key}}" gives 1.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

RE2::Options user_regex_options() {
    RE2::Options options;
    options.set_log_errors(false);
    // Caps the regex's memory at 64 MiB (64 << 20 bytes), and with log_errors off a failed compile
    // reports only through error().
    options.set_max_mem(64 << 20);
    return options;
}

}  // namespace

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_user_regex(std::string_view regex) {
    // Checked as written first, so an error describes the user's own text.
    RE2 plain(re2::StringPiece(regex.data(), regex.size()), user_regex_options());
    if (!plain.ok()) return std::unexpected(plain.error());
    // The regex actually returned is this second one, rewritten by with_unicode_classes, so both
    // compilations must succeed.
    auto re = std::make_shared<const RE2>(unicode_regex::with_unicode_classes(regex), user_regex_options());
    if (!re->ok()) return std::unexpected(re->error());
    return re;
}

Result<std::vector<CompiledPattern>> compile_patterns(const std::vector<PatternConfig>& patterns) {
    std::vector<CompiledPattern> out;
    for (const auto& p : patterns) {
        // Zero or several "{key}" markers are both refused, and the first bad pattern fails the
        // whole list.
        if (count_occurrences(p.regex, "{key}") != 1)
            return fail(CliError::usage(fmt::format("pattern regex '{}' must contain {} exactly once", p.regex, "{key}")));
        std::string expanded = p.regex;
        // 5 is the length of "{key}". Error messages quote p.regex, not this expanded text.
        expanded.replace(expanded.find("{key}"), 5, key_group_text);
        auto re = compile_user_regex(expanded);
        if (!re) return fail(CliError::usage(fmt::format("invalid pattern regex '{}': {}", p.regex, re.error())));
        auto glob = glob::Glob::compile(p.files, glob::Syntax::Path);
        if (!glob)
            return fail(CliError::usage(fmt::format("invalid {} glob '{}': {}", "pattern files", p.files, glob.error())));
        // Group 0, the whole match, is kept when the expanded regex has no group named
        // kestrune_key.
        int group = 0;
        auto names = (*re)->NamedCapturingGroups();
        if (auto it = names.find("kestrune_key"); it != names.end()) group = it->second;
        out.push_back({p.files, std::move(*glob), std::move(*re), group});
    }
    return out;
}

Result<std::vector<CompiledProject>> compile_projects(const std::vector<ProjectConfig>& projects) {
    std::vector<CompiledProject> out;
    for (const auto& p : projects) {
        std::size_t chars = unicode::count_scalars(p.name);
        // Length is measured in Unicode scalars rather than bytes, so an empty name is refused as
        // well.
        if (chars < 1 || chars > max_project_name_chars)
            return fail(CliError::usage(
                fmt::format("project name '{}' must be 1 to {} characters", p.name, max_project_name_chars)));
        CompiledProject project{p.name, {}};
        for (const auto& path : p.paths) {
            auto glob = glob::Glob::compile(path, glob::Syntax::Path);
            if (!glob)
                return fail(CliError::usage(fmt::format("invalid {} glob '{}': {}", "project paths", path, glob.error())));
            project.paths.add(std::move(*glob));
        }
        out.push_back(std::move(project));
    }
    return out;
}

std::optional<std::string> assign_project(const std::vector<CompiledProject>& projects, std::string_view path) {
    // Projects are tried in configuration order and the first whose path globs match wins; a path
    // no project matches gets nullopt.
    for (const auto& p : projects)
        if (p.paths.matches(path)) return p.name;
    return std::nullopt;
}

}  // namespace kestrune::code_refs
