// `approvals`: a team's approval requests, the decisions on one request and
// the preview of the policy a change would get. One request per subcommand.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/approvals_args.hpp"
#include "errors.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// ID, FEATURE, CHANGE, STATUS, REQUESTED BY, CREATED.
const std::vector<Column>& approval_list_columns();

// {"comment": text} when a comment was given (even an empty one), else {}.
Json decision_body(const std::optional<std::string>& comment);

Result<CommandOutcome> run(CommandContext& context, ApprovalsArgs args);

}  // namespace kestrune
