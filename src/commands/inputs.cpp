/*
 * Turns command-line inputs into request data. read_data_arg takes JSON text from standard input,
 * a file or the argument itself, requires UTF-8 and parses it. The query helpers split KEY=VALUE
 * texts into pairs. A broken standard input is reported as an error of its own kind, while bad
 * files, bad JSON and bad pairs are usage errors.
 */
#include "commands/inputs.hpp"

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "platform/stdin_reader.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// Shared by the stdin and file branches, so both report invalid UTF-8 with the same wording.
constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";



}  // namespace

Result<Json> read_data_arg(std::string_view data) {
    std::string text;
    // Only the exact text "-" means standard input; "-x" is taken as inline JSON.
    if (data == "-") {
        auto input = read_standard_input();
        if (!input) return fail(error_from_io(input.error()));
        if (!unicode::is_valid_utf8(*input)) return fail(CliError::other(kNotUtf8));
        text = std::move(*input);
    } else if (data.starts_with('@')) {
        // Only the first '@' is dropped, so "@@a" names the file "@a".
        std::string path(data.substr(1));
        auto content = read_file(path);
        if (!content)
            return fail(CliError::usage(
                fmt::format("cannot read --data file {}: {}", path, error_from_errno(content.error()).message())));
        if (!unicode::is_valid_utf8(*content))
            return fail(CliError::usage(fmt::format("cannot read --data file {}: {}", path, kNotUtf8)));
        text = std::move(*content);
    } else {
        text = std::string(data);
    }
    auto value = json::parse(text);
    if (!value) return fail(CliError::usage(fmt::format("--data is not valid JSON: {}", value.error())));
    return std::move(*value);
}

Result<Json> read_optional_data_arg(const std::optional<std::string>& data) {
    if (!data) return Json::object();
    return read_data_arg(*data);
}

Result<QueryPair> parse_query_pair(std::string_view text) {
    std::size_t eq = text.find('=');
    // Text without '=' keeps an empty key and is rejected. For example, " a =b" gives key "a" and
    // value "b", while "=x" fails.
    std::string_view key = eq == std::string_view::npos ? std::string_view() : unicode::trim(text.substr(0, eq));
    if (key.empty()) return fail(CliError::usage(fmt::format("--query {}: expected KEY=VALUE", text)));
    // A non-empty key implies that '=' was found, so eq + 1 stays within the text.
    return QueryPair{std::string(key), std::string(text.substr(eq + 1))};
}

Result<std::vector<QueryPair>> parse_query_pairs(const std::vector<std::string>& texts) {
    std::vector<QueryPair> pairs;
    for (const auto& t : texts) {
        auto pair = parse_query_pair(t);
        if (!pair) return std::unexpected(pair.error());
        pairs.push_back(std::move(*pair));
    }
    return pairs;
}

QueryPairs copy_query_pairs(const std::vector<QueryPair>& pairs) { return QueryPairs(pairs.begin(), pairs.end()); }

}  // namespace kestrune
