// `system-clients`: a system client's tokens, listed, created, revoked and
// rotated. A token value the backend returns once is printed with that
// answer and kept nowhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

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

Result<CommandOutcome> run(CommandContext& context, SystemClientsArgs args);

}  // namespace kestrune
