// Strict JSON reading on top of nlohmann::json.
//
// nlohmann's own parser accepts a leading byte-order mark, silently keeps the
// last of two equal keys and has no nesting limit. `parse` refuses the mark,
// limits nesting (128 levels by default) and can refuse duplicate keys; its
// messages end in "at line L column C". Numbers keep their kind: unsigned and
// negative integers and floats stay apart.
//
// `Record` reads one record (a fixed list of fields) from a parsed value. A
// record is an object whose unknown keys are ignored, or an array holding the
// field values in declaration order. Messages name the record and the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::json {

using Json = nlohmann::json;

struct ParseOptions {
    bool reject_duplicate_keys = false;  // otherwise the last of equal keys wins
    std::size_t max_depth = 128;         // arrays and objects nested deeper fail
};

// One JSON value with optional JSON white space around it, nothing else.
std::expected<Json, std::string> parse(std::string_view text, const ParseOptions& options = {});

// The source text of each element of a list within a document: of the
// document itself when it is an array, else of the array at its top-level
// member `member` (the last of equal keys). When `complete`, those elements
// are checked but left null in the parsed value, for the caller reads them
// from their texts; else the texts could not be told and the value is whole.
struct ElementTexts {
    std::string_view member;
    std::vector<std::string_view> texts;  // views into the parsed text
    bool complete = false;
};

// parse(), also filling `elements`.
std::expected<Json, std::string> parse(std::string_view text, const ParseOptions& options, ElementTexts& elements);

// "at line L column C" for the byte offset into `text` (columns count bytes
// before it on its line), the form every parse error ends with.
std::string at_position(std::string_view text, std::size_t offset);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "array", "object": the found value in type messages.
std::string describe(const Json& value);

// Compact text with no white space; invalid UTF-8 in strings is replaced.
std::string dump_compact(const Json& value);

// Values kept as their JSON text, one after another: about a fifth of the
// memory the parsed values take. `at` parses one back to an equal value.
class CompactArray {
public:
    void push_back(const Json& value);
    void push_back_text(std::string_view json_text);  // one value's JSON text, as it stands
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view text(std::size_t i) const;
    Json at(std::size_t i) const;

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

class Record {
public:
    // `value` must be an object, or an array of at most `fields.size()`
    // values (missing trailing values count as absent fields).
    static std::expected<Record, std::string> open(const Json& value, std::string name,
                                                   std::vector<std::string> fields);

    // The field's value, or nullptr when absent. Null is returned as is.
    const Json* get(std::string_view field) const;

    // Required fields: absent is "missing field", null is a type error.
    std::expected<std::string, std::string> string(std::string_view field) const;
    std::expected<bool, std::string> boolean(std::string_view field) const;
    std::expected<std::int64_t, std::string> int64(std::string_view field) const;
    std::expected<std::uint64_t, std::string> uint64(std::string_view field) const;
    std::expected<Json, std::string> any(std::string_view field) const;

    // Optional fields: absent or null give std::nullopt.
    std::expected<std::optional<std::string>, std::string> optional_string(std::string_view field) const;
    std::expected<std::optional<bool>, std::string> optional_boolean(std::string_view field) const;
    std::expected<std::optional<std::int64_t>, std::string> optional_int64(std::string_view field) const;
    std::expected<std::optional<std::uint64_t>, std::string> optional_uint64(std::string_view field) const;

    const std::string& name() const { return name_; }

private:
    Record(std::string name, std::vector<std::string> fields, std::vector<const Json*> values)
        : name_(std::move(name)), fields_(std::move(fields)), values_(std::move(values)) {}
    std::string missing(std::string_view field) const;
    std::string wrong_type(std::string_view field, const Json& found, std::string_view expected) const;
    std::string wrong_value(std::string_view field, const Json& found, std::string_view expected) const;

    std::string name_;
    std::vector<std::string> fields_;
    std::vector<const Json*> values_;  // parallel to fields_
};

}  // namespace kestrune::json
