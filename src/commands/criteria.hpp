// `criteria`: show and replace a stage's targeting criteria and a criterion's
// variant allocations. Each subcommand sends one request and shows the answer
// as it comes.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct CriteriaGet {
    std::string stage_id;
};
struct CriteriaSet {
    std::string stage_id;
    std::string data;  // a DATA argument: inline JSON, @FILE or -
};
struct CriteriaVariants {
    std::string criteria_id;
    std::string data;
};

struct CriteriaArgs {
    std::variant<CriteriaGet, CriteriaSet, CriteriaVariants> command;

    static constexpr std::string_view word = "criteria";
    static constexpr std::string_view about = "Stage targeting criteria";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<CriteriaArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, CriteriaArgs args);

}  // namespace kestrune
