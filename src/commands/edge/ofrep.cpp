#include "commands/edge/ofrep.hpp"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api.hpp"
#include "auth/session.hpp"
#include "commands/evaluate.hpp"
#include "config/files.hpp"
#include "config/settings.hpp"
#include "platform/json.hpp"

namespace kestrune {

namespace {

constexpr std::string_view kNoEdgeAddress =
    "edge address required: pass --edge-url, set KESTRUNE_EDGE_URL, or configure set edge_url";

// The key as the profile's section holds it, an empty value included (the
// shared lookup treats blank as absent, which would hide a key that is set).
std::optional<std::string> edge_url_in_profile(const IniDocument& config, std::string_view profile) {
    const std::string section = profile_section_name(profile);
    for (const IniSection& s : config.sections) {
        if (!s.name || *s.name != section) continue;
        for (const IniEntry& entry : s.entries)
            if (entry.key == "edge_url") return entry.value;
        return std::nullopt;
    }
    return std::nullopt;
}

// The edge server's client: the address from --edge-url, KESTRUNE_EDGE_URL
// or the profile's `edge_url`, the SDK key from KESTRUNE_EDGE_KEY or the
// credentials' `edge_key` (none: no Authorization header), and the profile's
// timeout.
Result<ApiClient> connect_edge(const CommandContext& context, const std::optional<std::string>& edge_url) {
    auto files = load_profile_files(context.paths);
    if (!files) return std::unexpected(files.error());
    const std::string profile = resolve_profile_name(context.globals, context.env);
    auto settings = resolve_settings(*files, context.globals, context.env, context.stdout_is_terminal);
    if (!settings) return std::unexpected(settings.error());

    // The profile's key counts even when empty: it then fails as a URL
    // instead of sending the user to set something that is already set.
    std::optional<std::string> address = edge_url;
    if (!address) address = first_env_value(context.env, {"KESTRUNE_EDGE_URL"});
    if (!address) address = edge_url_in_profile(files->config, profile);
    if (!address) return fail(CliError::usage(std::string(kNoEdgeAddress)));

    std::optional<std::string> key = first_env_value(context.env, {"KESTRUNE_EDGE_KEY"});
    if (!key) key = get_credentials_value(files->credentials, profile, "edge_key");

    return ApiClient::create(*address, std::move(key), timeout_from_seconds(settings->timeout.value));
}

// The context text as a JSON object with "targetingKey" set to the key.
Result<Json> evaluation_context(std::string_view targeting_key, std::string_view context_text) {
    auto parsed = json::parse(context_text);
    if (!parsed) return fail(CliError::usage(fmt::format("--context must be JSON: {}", parsed.error())));
    if (!parsed->is_object()) return fail(CliError::usage("--context must be a JSON object"));
    (*parsed)["targetingKey"] = std::string(targeting_key);
    return std::move(*parsed);
}

PathSegments evaluate_path() { return {"ofrep", "v1", "evaluate", "flags"}; }

Json evaluation_body(Json context) {
    Json body = Json::object();
    body["context"] = std::move(context);
    return body;
}

}  // namespace

Result<CommandOutcome> run_edge_evaluate(const CommandContext& context, const std::optional<std::string>& edge_url,
                                         const EdgeEvaluate& args) {
    auto client = connect_edge(context, edge_url);
    if (!client) return std::unexpected(client.error());
    auto evaluation = evaluation_context(args.targeting_key, args.context);
    if (!evaluation) return std::unexpected(evaluation.error());
    // The key becomes a path segment: refuse one the client would rewrite.
    if (auto ok = check_path_segment(args.flag, "flag key"); !ok) return std::unexpected(ok.error());

    PathSegments path = evaluate_path();
    path.push_back(args.flag);
    auto answer = client->post_json(path, evaluation_body(std::move(*evaluation)));
    if (!answer) return std::unexpected(answer.error());

    return evaluation_outcome(std::move(*answer), args.flag, args.exit_code);
}

Result<CommandOutcome> run_edge_evaluate_all(const CommandContext& context,
                                             const std::optional<std::string>& edge_url, const EdgeEvaluateAll& args) {
    auto client = connect_edge(context, edge_url);
    if (!client) return std::unexpected(client.error());
    auto evaluation = evaluation_context(args.targeting_key, args.context);
    if (!evaluation) return std::unexpected(evaluation.error());
    auto answer = client->post_json(evaluate_path(), evaluation_body(std::move(*evaluation)));
    if (!answer) return std::unexpected(answer.error());

    Json output;
    if (answer->is_object() && answer->contains("flags")) output = std::move((*answer)["flags"]);
    else output = std::move(*answer);
    return CommandOutcome{RenderKind::rows(), {}, std::move(output), 0};
}

}  // namespace kestrune
