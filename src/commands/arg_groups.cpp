#include "commands/arg_groups.hpp"

namespace kestrune {

using argparse::flag;
using argparse::option;

// The range admits every 64-bit signed value, negatives included; --all conflicts with both, so
// whole-list fetching cannot be mixed with one page's bounds.
void augment_page_args(argparse::Command& cmd) {
    cmd.arg(option("limit", "limit", "LIMIT", "Page size (server maximum 200)").signed_range(INT64_MIN, INT64_MAX));
    cmd.arg(option("offset", "offset", "OFFSET", "Number of items to skip").signed_range(INT64_MIN, INT64_MAX));
    cmd.arg(flag("all", "all", "Fetch every page").conflicts("limit").conflicts("offset"));
}

PageArgs page_args_from_matches(const argparse::Matches& matches) {
    // Both numbers stay empty when not given; `all` is false unless the flag was set.
    return PageArgs{matches.get_signed("limit"), matches.get_signed("offset"), matches.get_flag("all")};
}

void augment_query_args(argparse::Command& cmd) {
    cmd.arg(option("query", "query", "KEY=VALUE", "Query parameter; repeat for several").repeat());
}

// Values keep command-line order; they are not split into KEY and VALUE here.
QueryArgs query_args_from_matches(const argparse::Matches& matches) { return QueryArgs{matches.get_many("query")}; }

}  // namespace kestrune
