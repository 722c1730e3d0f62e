// `configure`: the bare command is a wizard that sets up one profile
// interactively; list-profiles, get, set and list read and change profiles
// without prompting.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct Team;
struct Environment;

struct ConfigureSet {
    std::string key;
    std::string value;
};
struct ConfigureGet {
    std::string key;
};
struct ConfigureList {};
struct ConfigureListProfiles {};
struct ConfigureArgs {
    // Absent for a bare `configure` (the wizard).
    std::optional<std::variant<ConfigureSet, ConfigureGet, ConfigureList, ConfigureListProfiles>> command;

    static constexpr std::string_view word = "configure";
    static constexpr std::string_view about = "Set up a profile, or read and change its settings";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<ConfigureArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, ConfigureArgs args);

// Every profile the two files define, with its session, team and URL; the
// active one marked.
Result<CommandOutcome> run_configure_list_profiles(const CommandContext& context);

// One value of the active profile as the files hold it; tokens and edge keys masked.
Result<CommandOutcome> run_configure_get(const CommandContext& context, const std::string& key);

// Checks a value and stores it in the active profile (tokens and edge keys in
// the credentials file), writing only the changed file.
Result<CommandOutcome> run_configure_set(const CommandContext& context, const std::string& key,
                                         const std::string& value);

// The resolved settings of the active profile, each with its source.
Result<CommandOutcome> run_configure_list(const CommandContext& context);

// One row of `configure list`: {"name", "value", "source"}.
Json settings_row(const std::string& name, const std::string& value, const std::string& source);

// The wizard's choices. (slug, label) of every provider object with a string
// slug, in answer order; the label is displayName when that is a string.
std::vector<std::pair<std::string, std::string>> sso_provider_choices(const Json& providers);

std::vector<std::string> team_names(const std::vector<Team>& teams);
std::vector<std::string> environment_names(const std::vector<Environment>& environments);

// How many teams carry this name under ASCII case folding.
std::size_t count_teams_named(const std::vector<Team>& teams, std::string_view name);

}  // namespace kestrune
