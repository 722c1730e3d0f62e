// Grammar of the `users` family: roles, teams and temporary passwords.
#pragma once

#include <string>
#include <variant>

#include "platform/argparse.hpp"

namespace kestrune {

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
    std::variant<Roles, SetRoles, SetTeams, TemporaryPassword> command;
};

void augment_users_args(argparse::Command& cmd);
argparse::ParseResult<UsersArgs> users_args_from_matches(const argparse::Matches& matches);

}  // namespace kestrune
