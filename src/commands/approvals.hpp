// `approvals`: a team's approval requests, the decisions on one request and
// the preview of the policy a change would get. One request per subcommand.
// Texts stay as typed in the record; the body decides what is trimmed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/arg_groups.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct ApprovalsArgs {
    struct List {
        std::string status = "pending";
        PageArgs page;
    };
    // approve, reject and cancel take the same arguments.
    struct Decision {
        std::string id;
        std::optional<std::string> comment;
    };
    struct Approve : Decision {};
    struct Reject : Decision {};
    struct Cancel : Decision {};
    struct Preview {
        std::string data;
    };
    std::variant<List, Approve, Reject, Cancel, Preview> command;

    static constexpr std::string_view word = "approvals";
    static constexpr std::string_view about = "Approval requests";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<ApprovalsArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, ApprovalsArgs args);

}  // namespace kestrune
