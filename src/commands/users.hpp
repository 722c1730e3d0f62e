// `users`: a user's roles, teams and temporary password; one request each.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// Each alternative holds USER_ID as typed. The three setters also hold DATA as typed, which
// plan_users passes to data_request.
struct UsersArgs {
    struct Roles {
        std::string user_id;
    };
    struct SetRoles {
        std::string user_id;
        std::string data;
    };
    struct SetTeams {
        std::string user_id;
        std::string data;
    };
    struct TemporaryPassword {
        std::string user_id;
        std::string data;
    };
    // Roles is the first alternative, so a default-constructed UsersArgs holds Roles with an empty
    // user id.
    std::variant<Roles, SetRoles, SetTeams, TemporaryPassword> command;

    static constexpr std::string_view word = "users";
    static constexpr std::string_view about = "User roles, teams and passwords";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<UsersArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, UsersArgs args);

}  // namespace kestrune
