// Grammar of the `users` family: roles, teams and temporary passwords.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/argparse.hpp"

namespace kestrune {

// Each alternative keeps USER_ID exactly as typed. SetRoles, SetTeams and TemporaryPassword also
// keep the DATA text.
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
    // Roles comes first, so a default-constructed value holds Roles with an empty id.
    std::variant<Roles, SetRoles, SetTeams, TemporaryPassword> command;

    static constexpr std::string_view word = "users";
    static constexpr std::string_view about = "User roles, teams and passwords";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<UsersArgs> read(const argparse::Matches& matches);
};


}  // namespace kestrune
