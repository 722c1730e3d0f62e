// `health`: asks the backend whether it is up, without any credentials.
#pragma once

#include <string_view>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct HealthCommand {
    static constexpr std::string_view word = "health";
    static constexpr std::string_view about = "Check that the backend is up";
    static void grammar(argparse::Command&) {}
    static argparse::ParseResult<HealthCommand> read(const argparse::Matches&) { return HealthCommand{}; }
};

Result<CommandOutcome> run(CommandContext& context, HealthCommand command);

}  // namespace kestrune
