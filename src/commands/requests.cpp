/*
 * Turns list requests and single requests into command results. list_with_page_args either fetches
 * every page into one envelope or forwards --limit and --offset for a single page. list_outcome
 * does the same but returns an outcome, and in the every-page case keeps the items apart from
 * output. send_as_outcome sends any method and renders the answer as rows. send_for_typed_id
 * checks the typed id before connecting and then sends the request through send_as_outcome.
 */
#include "commands/requests.hpp"

namespace kestrune {

Result<Json> list_with_page_args(const ApiClient& client, const PathSegments& segments, const QueryPairs& query,
                                 const PageArgs& page) {
    if (page.all) {
        auto items = client.get_all_pages(segments, query);
        if (!items) return items;
        std::size_t n = items->size();
        Json envelope = Json::object();
        envelope["items"] = std::move(*items);
        // With every page fetched, offset is 0 and limit and total both equal the item count. For
        // example, 57 items give offset 0, limit 57, total 57.
        envelope["meta"] = Json{{"offset", 0}, {"limit", n}, {"total", n}};
        return envelope;
    }
    // The caller's query is copied, so limit and offset are appended after its pairs without
    // changing the caller's list.
    QueryPairs pairs = query;
    if (page.limit) pairs.emplace_back("limit", std::to_string(*page.limit));
    if (page.offset) pairs.emplace_back("offset", std::to_string(*page.offset));
    return client.get_json(segments, pairs);
}

Result<CommandOutcome> list_outcome(const ApiClient& client, const PathSegments& segments, const QueryPairs& query,
                                    const PageArgs& page, RenderKind render) {
    CommandOutcome outcome;
    outcome.render = std::move(render);
    if (page.all) {
        // The compact items go into outcome.items while output holds only meta, so in this case
        // the items are not inside output.
        auto items = client.get_all_compact(segments, query);
        if (!items) return std::unexpected(items.error());
        std::size_t n = items->size();
        outcome.output = Json::object();
        outcome.output["meta"] = Json{{"offset", 0}, {"limit", n}, {"total", n}};
        outcome.items = std::move(*items);
        return outcome;
    }
    auto answer = list_with_page_args(client, segments, query, page);
    if (!answer) return std::unexpected(answer.error());
    outcome.output = std::move(*answer);
    return outcome;
}

Result<CommandOutcome> send_as_outcome(const ApiClient& client, const HttpMethod& method,
                                       const PathSegments& segments, const QueryPairs& query,
                                       const std::optional<Json>& body) {
    auto answer = client.send_json(method, segments, query, body);
    if (!answer) return std::unexpected(answer.error());
    CommandOutcome outcome;
    outcome.render = RenderKind::rows();
    outcome.output = std::move(*answer);
    outcome.exit_code = 0;
    return outcome;
}

Result<CommandOutcome> send_for_typed_id(const CommandContext& context, const TypedIdRequest& request,
                                         std::string_view id, std::string_view what) {
    // A bad id fails before any connection, so rejecting it needs no credentials or network. The
    // request then goes out with no query pairs.
    if (auto ok = check_path_segment(id, what); !ok) return fail(ok.error());
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());
    return send_as_outcome(connection->client, request.method, request.segments, {}, request.body);
}

}  // namespace kestrune
