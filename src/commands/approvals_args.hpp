// Grammar of the `approvals` family: list, the three decisions and preview,
// and the ApprovalsArgs the reader builds from a parse result. Texts stay as
// typed; the body decides what is trimmed.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "commands/arg_groups.hpp"
#include "platform/argparse.hpp"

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
};

void augment_approvals_args(argparse::Command& approvals);
argparse::ParseResult<ApprovalsArgs> approvals_args_from_matches(const argparse::Matches& matches);

}  // namespace kestrune
