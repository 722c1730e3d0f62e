// `audit`: the team's audit analytics, one GET whose answer is shown as it
// comes, with the user's --query pairs passed on unchanged.
#pragma once

#include <string_view>

#include "commands/arg_groups.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct AuditArgs {
    QueryArgs query;

    static constexpr std::string_view word = "audit";
    static constexpr std::string_view about = "Audit analytics";
    static void grammar(argparse::Command& cmd) { augment_query_args(cmd); }
    static argparse::ParseResult<AuditArgs> read(const argparse::Matches& matches) {
        return AuditArgs{query_args_from_matches(matches)};
    }
};

Result<CommandOutcome> run(CommandContext& context, AuditArgs args);

}  // namespace kestrune
