// `ai`: the backend's AI features: availability, the team's AI settings and
// the checks and suggestions the backend makes. Every subcommand sends one
// request and shows the answer as it comes; all but `status` work on the
// configured team.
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

struct AiStatus {};
struct AiSettings {};
struct AiSetSettings {
    std::string data;  // a DATA argument: inline JSON, @FILE or -
};
struct AiJustify {
    std::string data;
};
struct AiSuggest {
    std::string data;
};
struct AiBackfillKinds {
    std::optional<std::string> data;  // absent: the empty object
};

struct AiArgs {
    std::variant<AiStatus, AiSettings, AiSetSettings, AiJustify, AiSuggest, AiBackfillKinds> command;

    static constexpr std::string_view word = "ai";
    static constexpr std::string_view about = "AI features";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<AiArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, AiArgs args);

}  // namespace kestrune
