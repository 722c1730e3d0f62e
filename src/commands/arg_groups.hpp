// Argument groups shared by several commands: paging and extra query pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/argparse.hpp"

namespace kestrune {

// --limit, --offset, --all of a list request.
struct PageArgs {
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    bool all = false;
};

// Repeatable --query KEY=VALUE texts, in command-line order, as typed.
struct QueryArgs {
    std::vector<std::string> query;
};

void augment_page_args(argparse::Command& cmd);
PageArgs page_args_from_matches(const argparse::Matches& matches);

// Adds `--query KEY=VALUE` (id `query`, help "Query parameter; repeat for several").
void augment_query_args(argparse::Command& cmd);
QueryArgs query_args_from_matches(const argparse::Matches& matches);

}  // namespace kestrune
