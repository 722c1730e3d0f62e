// Command outcomes and their rendering as JSON, a table or text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/json.hpp"

namespace kestrune {

enum class OutputFormat { Json, Table, Text };

struct Column {
    std::string header;   // e.g. "NAME"
    std::string pointer;  // RFC 6901 pointer into one item, e.g. "/name"
};

struct RenderKind {
    enum class Tag { KeyValue, Json, Message, Field, Columns, Rows, Text };
    Tag tag = Tag::KeyValue;
    std::string field;            // Field: a JSON pointer
    std::vector<Column> columns;  // Columns

    static RenderKind key_value() { return {Tag::KeyValue, {}, {}}; }
    static RenderKind json() { return {Tag::Json, {}, {}}; }
    static RenderKind message() { return {Tag::Message, {}, {}}; }
    static RenderKind field_at(std::string pointer) { return {Tag::Field, std::move(pointer), {}}; }
    static RenderKind columns_of(std::vector<Column> cols) { return {Tag::Columns, {}, std::move(cols)}; }
    static RenderKind rows() { return {Tag::Rows, {}, {}}; }
    static RenderKind text() { return {Tag::Text, {}, {}}; }
};

struct CommandOutcome {
    RenderKind render;
    std::vector<std::string> notices;  // written to stderr before the output
    Json output;
    std::int32_t exit_code = 0;
    // A long list kept compact: its items, which render as the array
    // "items" of `output` (then an object without that member).
    std::optional<json::CompactArray> items = std::nullopt;
};

// {"message": text}, rendered as a message, exit code 0.
CommandOutcome message_outcome(std::string text);

// The text run prints (without the final line break); never fails.
std::string render_output(const Json& output, const RenderKind& kind, OutputFormat format);

// The text run prints for an outcome, its compact items included.
std::string render_outcome(const CommandOutcome& outcome, OutputFormat format);

// That text and a line break, or nothing when it is empty; a long list's
// text goes out in pieces instead of whole.
void print_outcome(std::ostream& out, const CommandOutcome& outcome, OutputFormat format);

// "-" for absent/null, a string unchanged, arrays joined with ", ", else compact JSON.
std::string value_text(const Json* value);
inline std::string value_text(const Json& value) { return value_text(&value); }

// The two-space-indented JSON text the program prints everywhere, keys in byte order.
std::string pretty_json(const Json& value);

// The program's one table style: rules above, below and between rows, a double
// rule under the header, cells padded by one space and joined by one space.
// Cells may hold line breaks. No line break after the last line.
std::string layout_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows);

// The column header for a member name: "featureKey" -> "FEATURE KEY", "team_id" -> "TEAM ID".
std::string header_from_key(std::string_view key);

// The member names a list of items is shown with, chosen from its first item.
std::vector<std::string> row_columns(const Json& first_item);

}  // namespace kestrune
