// Command inputs: a JSON body given as DATA (inline, "@file" or "-" for
// standard input) and repeatable --query KEY=VALUE pairs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.hpp"
#include "errors.hpp"

namespace kestrune {

using QueryPair = std::pair<std::string, std::string>;

// DATA "-" reads the rest of standard input through the shared reader,
// "@PATH" reads the file PATH (taken literally), anything else is the JSON
// text itself. The text must be one JSON value (any type), nested at most
// 128 levels.
Result<Json> read_data_arg(std::string_view data);
// An absent DATA is an empty object.
Result<Json> read_optional_data_arg(const std::optional<std::string>& data);

// "KEY=VALUE": the key is trimmed and must not be empty; the value is kept
// exactly, further "=" signs included.
Result<QueryPair> parse_query_pair(std::string_view text);
// Each text in order; the first failure ends the whole list.
Result<std::vector<QueryPair>> parse_query_pairs(const std::vector<std::string>& texts);
QueryPairs copy_query_pairs(const std::vector<QueryPair>& pairs);

}  // namespace kestrune
