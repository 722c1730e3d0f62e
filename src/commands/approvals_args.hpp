// Grammar of the `approvals` family: list, the three decisions and preview,
// and the ApprovalsArgs the reader builds from a parse result. Texts stay as
// typed; the body decides what is trimmed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

    static constexpr std::string_view word = "approvals";
    static constexpr std::string_view about = "Approval requests";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<ApprovalsArgs> read(const argparse::Matches& matches);
};


}  // namespace kestrune
