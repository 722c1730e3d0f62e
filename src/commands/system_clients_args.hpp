// Grammar of the `system-clients` family: a system client's tokens.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/argparse.hpp"

namespace kestrune {

struct SystemClientsArgs {
    struct Tokens {
        std::string client_id;
    };
    struct CreateToken {
        std::string client_id;
        std::optional<std::string> data;  // DATA as typed; read by the body
    };
    struct RevokeToken {
        std::string token_id;
    };
    struct RotateToken {
        std::string client_id;
    };
    std::variant<Tokens, CreateToken, RevokeToken, RotateToken> command;
};

void augment_system_clients_args(argparse::Command& cmd);
argparse::ParseResult<SystemClientsArgs> system_clients_args_from_matches(const argparse::Matches& matches);

}  // namespace kestrune
