/*
 * Implements `api METHOD PATH`, which sends one request of the user's choosing. The method is
 * normalized and the body read first, and then the query pairs. After connecting, the `{team}` and
 * `{env}` placeholders are filled with checked, encoded ids. The team id is looked up at most once
 * and shared by both placeholders. The path is then joined to the client's base URL, and the
 * answer is returned as rows.
 */
#include "commands/api_command.hpp"

#include <fmt/format.h>

#include "api.hpp"
#include "commands/inputs.hpp"
#include "context.hpp"
#include "platform/unicode.hpp"
#include "platform/url.hpp"

namespace kestrune {

namespace {

// Searching resumes after the inserted value, so text inside a value is never scanned again;
// /teams/{team}/x/{team} with id 42 becomes /teams/42/x/42.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

// Without --data these methods still get a body, an empty JSON object; every other method is sent
// without one.
bool sends_empty_body(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

std::optional<std::string> normalize_method(std::string_view method) {
    // Only ASCII letters are upper-cased, so " get " becomes "GET" before from_token validates it.
    std::string name(unicode::trim(method));
    for (char& c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!HttpMethod::from_token(name)) return std::nullopt;
    return name;
}

Result<CommandOutcome> run(CommandContext& context, ApiArgs args) {
    // The method is checked first, so a bad one fails as a usage error before any input is read or
    // connection made.
    auto method = normalize_method(args.method);
    if (!method) return fail(CliError::usage(fmt::format("invalid HTTP method '{}'", args.method)));

    std::optional<Json> body;
    if (args.data) {
        auto data = read_data_arg(*args.data);
        if (!data) return fail(data.error());
        body = std::move(*data);
    } else if (sends_empty_body(*method)) {
        body = Json::object();
    }

    auto pairs = parse_query_pairs(args.query);
    if (!pairs) return fail(pairs.error());

    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());

    std::string path = std::move(args.path);
    std::optional<std::string> team;
    // The id is cached in `team`, so a path holding both placeholders resolves and checks the team
    // only once.
    auto team_id = [&]() -> Result<std::string> {
        if (team) return *team;
        auto id = require_team_id(*connection);
        if (!id) return fail(id.error());
        // The id stands where a path segment would: one from a server answer
        // must not be able to lead the request elsewhere. The URL parser reads
        // "%2e%2e" as "..", so encoding alone would not do: refuse first, then
        // encode what is left as one segment.
        if (auto ok = check_path_segment(*id, "team id"); !ok) return fail(ok.error());
        team = std::move(*id);
        return *team;
    };
    if (path.find("{team}") != std::string::npos) {
        auto id = team_id();
        if (!id) return fail(id.error());
        replace_all(path, "{team}", encode_path_segment(*id));
    }
    if (path.find("{env}") != std::string::npos) {
        auto id = team_id();
        if (!id) return fail(id.error());
        // The environment is resolved within the team, which is why `{env}` needs the team id even
        // when the path has no `{team}`.
        auto environment = resolve_environment_id(*connection, *id);
        if (!environment) return fail(environment.error());
        if (auto ok = check_path_segment(*environment, "environment id"); !ok) return fail(ok.error());
        replace_all(path, "{env}", encode_path_segment(*environment));
    }

    // The check runs after substitution, so the placeholders cannot change its outcome, since
    // replacing them never alters the first character.
    if (!path.starts_with('/')) return fail(CliError::usage(fmt::format("path '{}' must start with /", path)));
    std::string base = connection->client.base_url().href();
    while (base.ends_with('/')) base.pop_back();
    auto url = parse_url(base + path);
    if (!url) return fail(CliError::usage(fmt::format("invalid path '{}': {}", path, url.error())));

    auto answer = connection->client.send_to_url(HttpMethod{*method}, *url, copy_query_pairs(*pairs), body);
    if (!answer) return fail(answer.error());
    return CommandOutcome{RenderKind::rows(), {}, std::move(*answer), 0};
}

// Both positionals are required, while --data and the repeatable --query are optional.
void ApiArgs::grammar(argparse::Command& cmd) {
    using argparse::option;
    using argparse::positional;
    cmd.arg(positional("method", "METHOD", "HTTP method, such as GET or POST").require());
    cmd.arg(positional("path", "PATH",
                       "Path under the API base URL, e.g. /teams/{team}/features. `{team}` and `{env}` are replaced "
                       "with the resolved team and environment ids")
                .require());
    cmd.arg(option("data", "data", "DATA", "JSON body (inline, @file or - for stdin)"));
    cmd.arg(option("query", "query", "KEY=VALUE", "Query parameter; repeat for several").repeat());
}

argparse::ParseResult<ApiArgs> ApiArgs::read(const argparse::Matches& m) {
    auto method = argparse::required_text(m, "method");
    if (!method) return std::unexpected(method.error());
    auto path = argparse::required_text(m, "path");
    if (!path) return std::unexpected(path.error());
    return ApiArgs{*method, *path, m.get_one("data"), m.get_many("query")};
}

}  // namespace kestrune
