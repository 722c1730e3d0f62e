// The `flags` family's body: the checks it makes before connecting, the
// connection, and the dispatch to each subcommand's body (list, get, create,
// update and impact-preview here; the others in flags_bodies.hpp).
#pragma once

#include "api.hpp"
#include "commands/flags_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

Result<CommandOutcome> run(CommandContext& context, FlagsArgs args);

// The query pairs of `flags list`: one per filter that is set, in a fixed
// order (not the order typed), each value as typed.
QueryPairs flag_filter_query(const FlagFilters& filters);

// The columns of the `flags list` table.
const std::vector<Column>& flag_list_columns();

}  // namespace kestrune
