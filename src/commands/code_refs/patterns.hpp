// Custom key patterns and projects of the scanner configuration: checked and
// compiled once per scan, in the order of the configuration file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/glob.hpp"

namespace re2 {
class RE2;
}

namespace kestrune::code_refs {

struct PatternConfig {
    std::string files;  // glob of the paths the pattern applies to
    std::string regex;  // holds "{key}" exactly once
};

struct ProjectConfig {
    std::string name;
    std::vector<std::string> paths;  // globs
};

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

inline constexpr std::size_t max_project_name_chars = 100;

// What "{key}" becomes: one or more characters that are neither white space
// nor a quote nor a backtick.
inline constexpr std::string_view key_group_text = "(?P<kestrune_key>[^\\s\"'`]+)";

Result<std::vector<CompiledPattern>> compile_patterns(const std::vector<PatternConfig>& patterns);
Result<std::vector<CompiledProject>> compile_projects(const std::vector<ProjectConfig>& projects);

// The first project, in configured order, whose globs match the path.
std::optional<std::string> assign_project(const std::vector<CompiledProject>& projects, std::string_view path);

// Compiles a user's regular expression with Unicode classes: errors name the
// expression as written. Shared by custom patterns and redactions.
std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_user_regex(std::string_view regex);

}  // namespace kestrune::code_refs
