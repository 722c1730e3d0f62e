/*
 * `jira` subcommands, each sending one request under jira-integrations/{integration}/. grammar
 * registers ten subcommands that all take INTEGRATION_ID. read maps the chosen word to one
 * alternative of the JiraArgs variant. jira_request turns that alternative into a method, a path
 * tail and a body. run checks the ids, connects and sends. Because DATA and ids are handled before
 * connecting, a bad body or id fails without any network traffic.
 */
#include "commands/jira.hpp"

#include "api.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"
#include "context.hpp"

namespace kestrune {

using argparse::Command;
using argparse::flag;
using argparse::Matches;
using argparse::option;
using argparse::ParseResult;
using argparse::positional;
using argparse::required_text;

namespace {

// Every jira subcommand starts from here, so INTEGRATION_ID is always its first positional and
// always required; callers chain further args onto the returned command.
Command jira_subcommand(const char* word, const char* about) {
    Command sub(word, about);
    sub.arg(positional("integration_id", "INTEGRATION_ID").require());
    return sub;
}

// The subcommands that name the integration alone.
template <class T>
ParseResult<JiraArgs> read_integration(const Matches& m) {
    // A missing id comes back as the parse error; T is built from the id alone.
    auto integration = required_text(m, "integration_id");
    if (!integration) return std::unexpected(integration.error());
    return JiraArgs{T{*integration}};
}

// The subcommands that name the integration and one more required text.
template <class T>
ParseResult<JiraArgs> read_integration_and(const Matches& m, const char* id) {
    auto integration = required_text(m, "integration_id");
    if (!integration) return std::unexpected(integration.error());
    // The second text fills T's second field, so `id` must name what T holds second: "data" for
    // JiraSetRules and JiraWriteback, "job_id" for JiraRetry.
    auto value = required_text(m, id);
    if (!value) return std::unexpected(value.error());
    return JiraArgs{T{*integration, *value}};
}

// A subcommand's request without the jira-integrations/{integration} prefix, which run prepends.
// The body is empty for the GETs and for the webhook-secret delete.
struct JiraRequest {
    HttpMethod method;
    PathSegments segments;  // after jira-integrations/{integration}
    std::optional<Json> body;
};

// Every POST carries a body: the empty object when the user gives none.
JiraRequest post_empty(PathSegments segments) { return {HttpMethod::post(), std::move(segments), Json::object()}; }

// Every alternative has integration_id, so the generic lambda compiles for each one; the reference
// points into args and lives as long as args does.
const std::string& integration_of(const JiraArgs& args) {
    return std::visit([](const auto& c) -> const std::string& { return c.integration_id; }, args.command);
}

// The request of a subcommand, with the DATA read already where it has one.
Result<JiraRequest> jira_request(const JiraArgs& args) {
    const auto& c = args.command;
    if (std::holds_alternative<JiraRules>(c)) return JiraRequest{HttpMethod::get(), {"rules"}, std::nullopt};
    if (auto* set = std::get_if<JiraSetRules>(&c)) {
        // set-rules and writeback are the only subcommands that take a user body, and both send it
        // with PUT.
        auto body = read_data_arg(set->data);
        if (!body) return fail(body.error());
        return JiraRequest{HttpMethod::put(), {"rules"}, std::move(*body)};
    }
    if (std::holds_alternative<JiraRotateSecret>(c)) return post_empty({"rotate-secret"});
    if (auto* webhook = std::get_if<JiraWebhookSecret>(&c)) {
        // --delete turns the same path from a POST with {} into a DELETE with no body.
        if (webhook->delete_) return JiraRequest{HttpMethod::del(), {"native-webhook-secret"}, std::nullopt};
        return post_empty({"native-webhook-secret"});
    }
    if (auto* writeback = std::get_if<JiraWriteback>(&c)) {
        auto body = read_data_arg(writeback->data);
        if (!body) return fail(body.error());
        return JiraRequest{HttpMethod::put(), {"writeback"}, std::move(*body)};
    }
    if (std::holds_alternative<JiraWritebackTest>(c)) return post_empty({"writeback", "test"});
    if (std::holds_alternative<JiraWritebackResume>(c)) return post_empty({"writeback", "resume"});
    if (std::holds_alternative<JiraEvents>(c)) return JiraRequest{HttpMethod::get(), {"events"}, std::nullopt};
    if (std::holds_alternative<JiraJobs>(c)) return JiraRequest{HttpMethod::get(), {"outbound-jobs"}, std::nullopt};
    // Every other alternative has returned above, so only JiraRetry remains. An alternative added
    // without its own branch would reach std::get and throw bad_variant_access.
    const auto& retry = std::get<JiraRetry>(c);
    // For example, job j1 gives the tail outbound-jobs/j1/retry.
    return post_empty({"outbound-jobs", retry.job_id, "retry"});
}

}  // namespace

void JiraArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(jira_subcommand("rules", "Show an integration's status rules"));
    cmd.subcommand(jira_subcommand("set-rules", "Replace an integration's status rules (JSON body)")
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(jira_subcommand("rotate-secret", "Rotate the inbound secret (shown once)"));
    cmd.subcommand(jira_subcommand("webhook-secret", "Create, or with --delete remove, the native webhook secret")
                       .arg(flag("delete", "delete")));
    cmd.subcommand(jira_subcommand("writeback", "Configure write-back to Jira (JSON body)")
                       .arg(option("data", "data", "DATA").require()));
    cmd.subcommand(jira_subcommand("writeback-test", "Test the write-back connection"));
    cmd.subcommand(jira_subcommand("writeback-resume", "Resume paused write-back"));
    cmd.subcommand(jira_subcommand("events", "Recent inbound Jira events"));
    cmd.subcommand(jira_subcommand("jobs", "Outbound write-back jobs"));
    cmd.subcommand(
        jira_subcommand("retry", "Retry a dead outbound job").arg(positional("job_id", "JOB_ID").require()));
    cmd.require_subcommand();
}

argparse::ParseResult<JiraArgs> JiraArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    const Matches& sub = *chosen->matches;
    // Only the webhook-secret branch uses r, because it pairs the required id with the --delete
    // flag instead of going through the read helpers.
    argparse::RequiredValues r(sub);
    std::string_view w = chosen->word;
    if (w == "rules") return read_integration<JiraRules>(sub);
    // "data" is the id the grammar gave the --data option.
    if (w == "set-rules") return read_integration_and<JiraSetRules>(sub, "data");
    if (w == "rotate-secret") return read_integration<JiraRotateSecret>(sub);
    if (w == "webhook-secret")
        return r.result(JiraArgs{JiraWebhookSecret{r.text("integration_id"), sub.get_flag("delete")}});
    if (w == "writeback") return read_integration_and<JiraWriteback>(sub, "data");
    if (w == "writeback-test") return read_integration<JiraWritebackTest>(sub);
    if (w == "writeback-resume") return read_integration<JiraWritebackResume>(sub);
    if (w == "events") return read_integration<JiraEvents>(sub);
    if (w == "jobs") return read_integration<JiraJobs>(sub);
    if (w == "retry") return read_integration_and<JiraRetry>(sub, "job_id");
    return std::unexpected(argparse::unknown_subcommand_error(w));
}

Result<CommandOutcome> run(CommandContext& context, JiraArgs args) {
    // DATA first, then the typed ids: nothing local may fail after connecting.
    auto request = jira_request(args);
    if (!request) return fail(request.error());
    const std::string& integration = integration_of(args);
    // The ids become URL path segments, so they are checked before connecting; only retry carries
    // a job id to check as well.
    if (auto ok = check_path_segment(integration, "integration id"); !ok) return fail(ok.error());
    if (auto* retry = std::get_if<JiraRetry>(&args.command))
        if (auto ok = check_path_segment(retry->job_id, "job id"); !ok) return fail(ok.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    // For example, `jira retry 12 j1` sends POST jira-integrations/12/outbound-jobs/j1/retry with
    // the body {}.
    PathSegments segments{"jira-integrations", integration};
    segments.insert(segments.end(), request->segments.begin(), request->segments.end());
    // No query pairs are sent; the body goes out as jira_request built it.
    return send_as_outcome(connection->client, request->method, segments, {}, request->body);
}

}  // namespace kestrune
