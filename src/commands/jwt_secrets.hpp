// `jwt-secrets`: list, rotate and deactivate the backend's JWT signing
// secrets, one request each, the answer shown as it comes.
#pragma once

#include <string_view>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct JwtSecretsArgs {
    enum class Command { List, Rotate, DeactivateAll };
    Command command = Command::List;

    static constexpr std::string_view word = "jwt-secrets";
    static constexpr std::string_view about = "JWT signing secrets";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<JwtSecretsArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, JwtSecretsArgs args);

}  // namespace kestrune
