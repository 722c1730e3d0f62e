// Grammar of the `system-clients` family: a system client's tokens.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

    static constexpr std::string_view word = "system-clients";
    static constexpr std::string_view about = "System-client tokens";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<SystemClientsArgs> read(const argparse::Matches& matches);
};


}  // namespace kestrune
