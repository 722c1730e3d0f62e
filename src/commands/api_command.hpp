// `api METHOD PATH`: one request of the user's choosing, with `{team}` and
// `{env}` in the path replaced by the resolved ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct ApiArgs {
    std::string method;
    std::string path;
    std::optional<std::string> data;
    std::vector<std::string> query;

    static constexpr std::string_view word = "api";
    static constexpr std::string_view about = "Call any API endpoint";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<ApiArgs> read(const argparse::Matches& matches);
};

// METHOD trimmed and upper-cased; nullopt when that is not an HTTP token.
std::optional<std::string> normalize_method(std::string_view method);

Result<CommandOutcome> run(CommandContext& context, ApiArgs args);

}  // namespace kestrune
