// Team, environment and flag names to the ids the backend's paths want.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "context.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"

namespace kestrune {
namespace {

// Keys handed to Record::open for a team record and an environment record.
std::vector<std::string> team_fields() { return {"id", "name", "description"}; }
std::vector<std::string> environment_fields() { return {"id", "name", "active"}; }

// Accepts both letter cases, so uppercase and lowercase UUIDs pass alike.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal groups joined by "-".
bool is_hyphenated_uuid(std::string_view s) {
    // The dashes follow groups of 8, 4, 4 and 4 characters: 8+1+4+1+4+1+4+1+12 = 36, hence
    // positions 8, 13, 18 and 23.
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
    }
    return true;
}

// Same length and equal with A-Z folded onto a-z; every other byte must match.
bool ascii_equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && unicode::ascii_iequals(a, b);
}

std::string join_texts(const std::vector<std::string>& texts) {
    return fmt::format("{}", fmt::join(texts, ", "));
}

}  // namespace

// id and name must be present strings; description may be absent and then stays empty. Errors
// carry the reader's description, which list_teams wraps.
std::expected<Team, std::string> read_team(const Json& value) {
    auto record = json::Record::open(value, "struct Team", team_fields());
    if (!record) return std::unexpected(record.error());
    auto id = record->string("id");
    if (!id) return std::unexpected(id.error());
    auto name = record->string("name");
    if (!name) return std::unexpected(name.error());
    auto description = record->optional_string("description");
    if (!description) return std::unexpected(description.error());
    return Team{std::move(*id), std::move(*name), std::move(*description)};
}

std::expected<Environment, std::string> read_environment(const Json& value) {
    auto record = json::Record::open(value, "struct Environment", environment_fields());
    if (!record) return std::unexpected(record.error());
    auto id = record->string("id");
    if (!id) return std::unexpected(id.error());
    auto name = record->string("name");
    if (!name) return std::unexpected(name.error());
    // active starts false and is overwritten only when the key is present, where it must be a
    // boolean.
    Environment environment{std::move(*id), std::move(*name), false};
    if (record->get("active")) {
        auto active = record->boolean("active");
        if (!active) return std::unexpected(active.error());
        environment.active = *active;
    }
    return environment;
}

// The trimmed length picks the form: 32 bare hex digits, 36 hyphenated, 38 braced, or 45 for the
// nine-character "urn:uuid:" prefix plus 36. Any other length, such as 35, is false. The prefix
// match is case-sensitive, and the version and variant digits are not checked.
bool is_uuid(std::string_view text) {
    std::string_view s = unicode::trim(text);
    switch (s.size()) {
    case 32:
        for (char c : s)
            if (!is_hex(c)) return false;
        return true;
    case 36:
        return is_hyphenated_uuid(s);
    case 38:
        return s.front() == '{' && s.back() == '}' && is_hyphenated_uuid(s.substr(1, 36));
    case 45:
        return s.starts_with("urn:uuid:") && is_hyphenated_uuid(s.substr(9));
    default:
        return false;
    }
}

std::string join_team_names(const std::vector<Team>& teams) {
    std::vector<std::string> names;
    for (const Team& team : teams) names.push_back(team.name);
    return join_texts(names);
}

Result<Team> find_team_by_name(const std::vector<Team>& teams, std::string_view name) {
    // The name is trimmed, then compared with each team name under ASCII case folding, so " ops "
    // matches a team called "OPS".
    std::string_view wanted = unicode::trim(name);
    std::vector<const Team*> matches;
    for (const Team& team : teams)
        if (ascii_equal_folded(team.name, wanted)) matches.push_back(&team);
    if (matches.empty())
        return fail(CliError::usage(fmt::format("team '{}' not found; available: {}", wanted, join_team_names(teams))));
    // Several matches are refused rather than picking one, and the message lists their ids so the
    // user can pass one of them.
    if (matches.size() > 1) {
        std::vector<std::string> ids;
        for (const Team* team : matches) ids.push_back(team->id);
        return fail(CliError::usage(
            fmt::format("team name '{}' matches several teams ({}); use the team id", wanted, join_texts(ids))));
    }
    return *matches.front();
}

Result<std::vector<Team>> list_teams(const ApiClient& client) {
    // One GET with no paging, unlike list_environments; a non-array answer or any unreadable item
    // fails the whole list as an Other error.
    auto answer = client.get_json({"teams"}, {});
    if (!answer) return fail(answer.error());
    if (!answer->is_array())
        return fail(CliError::other(fmt::format("unexpected teams response: invalid type: {}, expected a sequence",
                                                json::describe(*answer))));
    std::vector<Team> teams;
    for (const Json& item : *answer) {
        auto team = read_team(item);
        if (!team) return fail(CliError::other(fmt::format("unexpected teams response: {}", team.error())));
        teams.push_back(std::move(*team));
    }
    return teams;
}

Result<std::vector<Environment>> list_environments(const ApiClient& client, std::string_view team_id) {
    // get_all_pages gathers the pages; the result is still checked to be an array before its items
    // are read.
    auto items = client.get_all_pages({"teams", std::string(team_id), "environments"}, {});
    if (!items) return fail(items.error());
    if (!items->is_array())
        return fail(CliError::other(fmt::format(
            "unexpected environments response: invalid type: {}, expected a sequence", json::describe(*items))));
    std::vector<Environment> environments;
    for (const Json& item : *items) {
        auto environment = read_environment(item);
        if (!environment)
            return fail(CliError::other(fmt::format("unexpected environments response: {}", environment.error())));
        environments.push_back(std::move(*environment));
    }
    return environments;
}

// With no team configured, the token's team, if any, is used after a path-segment check. A
// configured UUID is used trimmed with no request; any other value costs a GET of teams and a name
// lookup. The result is then checked as a path segment and, for a system-client token, compared
// with the token's team.
Result<std::optional<std::string>> optional_team_id(const Connection& connection) {
    std::optional<std::string_view> token_team = system_client_team_id(connection);
    const auto& configured = connection.settings.team;
    if (!configured) {
        if (!token_team) return std::optional<std::string>();
        if (auto ok = check_path_segment(*token_team, "team id"); !ok) return fail(ok.error());
        return std::optional<std::string>(*token_team);
    }
    std::string id;
    if (is_uuid(configured->value)) {
        // Trimmed here because is_uuid accepted the value with surrounding whitespace.
        id = std::string(unicode::trim(configured->value));
    } else {
        auto teams = list_teams(connection.client);
        if (!teams) return fail(teams.error());
        auto team = find_team_by_name(*teams, configured->value);
        if (!team) return fail(team.error());
        id = std::move(team->id);
    }
    // The id becomes a path segment of the command's requests.
    if (auto ok = check_path_segment(id, "team id"); !ok) return fail(ok.error());
    // The comparison folds ASCII case, so the same UUID in upper and lower case matches. Example:
    // "Ops" resolving to id A under a token bound to B fails, naming "Ops" and B.
    if (token_team && !ascii_equal_folded(id, *token_team))
        return fail(CliError::usage(fmt::format("team '{}' does not match the system-client token's team {}",
                                                configured->value, *token_team)));
    return std::optional<std::string>(std::move(id));
}

Result<std::string> require_team_id(const Connection& connection) {
    auto team = optional_team_id(connection);
    if (!team) return fail(team.error());
    // The outer check catches a resolution failure; this one catches the case where nothing is
    // configured at all.
    if (!*team)
        return fail(CliError::usage("team required: pass --team, set KESTRUNE_TEAM, or run kestrune teams use <name>"));
    return std::move(**team);
}

Result<std::string> require_environment(const ResolvedSettings& settings) {
    if (!settings.environment)
        return fail(CliError::usage("environment required: pass --env or set KESTRUNE_ENVIRONMENT"));
    // Trimmed so that " prod " is looked up as "prod".
    return std::string(unicode::trim(settings.environment->value));
}

Result<std::string> resolve_environment_id(const Connection& connection, std::string_view team_id) {
    auto wanted = require_environment(connection.settings);
    if (!wanted) return fail(wanted.error());
    // A UUID in any accepted form, braced or urn included, is returned as typed, with no request.
    if (is_uuid(*wanted)) return *wanted;
    auto environments = list_environments(connection.client, team_id);
    if (!environments) return fail(environments.error());
    // The first environment whose name folds equal wins; later ones with the same name are
    // ignored, whereas a duplicate team name is an error.
    for (const Environment& environment : *environments) {
        if (!ascii_equal_folded(environment.name, *wanted)) continue;
        if (auto ok = check_path_segment(environment.id, "environment id"); !ok) return fail(ok.error());
        return environment.id;
    }
    // Reached only with no match; the message lists every environment name of the team.
    std::vector<std::string> names;
    for (const Environment& environment : *environments) names.push_back(environment.name);
    return fail(CliError::usage(
        fmt::format("environment '{}' not found; available: {}", *wanted, join_texts(names))));
}

Result<std::string> resolve_flag_id(const Connection& connection, std::string_view flag) {
    // A UUID is trimmed, but a key is used as given: it is checked as a path segment before it
    // goes into the URL, and only then is a team resolved.
    if (is_uuid(flag)) return std::string(unicode::trim(flag));
    if (auto ok = check_path_segment(flag, "flag key"); !ok) return fail(ok.error());
    auto team = require_team_id(connection);
    if (!team) return fail(team.error());
    auto answer = connection.client.get_json({"teams", *team, "features", "by-key", std::string(flag)}, {});
    if (!answer) return fail(answer.error());
    // The answer must be an object with a string id, and that id is checked as a path segment like
    // every other id resolved here.
    if (answer->is_object()) {
        auto id = answer->find("id");
        if (id != answer->end() && id->is_string()) {
            std::string text = id->get<std::string>();
            if (auto ok = check_path_segment(text, "flag id"); !ok) return fail(ok.error());
            return text;
        }
    }
    // Reached for a non-object answer, a missing id, or an id that is not a string.
    return fail(CliError::other(fmt::format("flag '{}' has no id in the response", flag)));
}

}  // namespace kestrune
