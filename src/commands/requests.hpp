// Requests as command bodies send them: a list with the paging options, and
// one request whose answer is the command's output.
#pragma once

#include <optional>
#include <string_view>

#include "api.hpp"
#include "commands/arg_groups.hpp"
#include "context.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// One page as the backend sends it, or with `all` every page in the envelope
// {"items": [...], "meta": {"offset": 0, "limit": n, "total": n}}.
Result<Json> list_with_page_args(const ApiClient& client, const PathSegments& segments, const QueryPairs& query,
                                 const PageArgs& page);

// The same list as a command's outcome rendered as `render`; with `all` the
// items are kept compact, since they are only printed.
Result<CommandOutcome> list_outcome(const ApiClient& client, const PathSegments& segments, const QueryPairs& query,
                                    const PageArgs& page, RenderKind render);

// One request whose answer is the command's output, rendered as rows.
Result<CommandOutcome> send_as_outcome(const ApiClient& client, const HttpMethod& method,
                                       const PathSegments& segments, const QueryPairs& query,
                                       const std::optional<Json>& body);

// One request whose target is named by an id the user typed. The id is
// checked before connecting, so an id that cannot stay one path segment never
// needs credentials; `what` names it in the message ("stage id").
struct TypedIdRequest {
    HttpMethod method;
    PathSegments segments;
    std::optional<Json> body;
};
Result<CommandOutcome> send_for_typed_id(const CommandContext& context, const TypedIdRequest& request,
                                         std::string_view id, std::string_view what);

}  // namespace kestrune
