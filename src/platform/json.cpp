#include "platform/json.hpp"

#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace kestrune::json {

namespace {

// A char pointer that reports how far the parser has read, so that errors
// raised by the builder below (which nlohmann gives no position) can name one.
struct TrackingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    const char** cursor = nullptr;

    reference operator*() const { return *p; }
    TrackingIterator& operator++() {
        ++p;
        *cursor = p;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIterator& o) const { return p == o.p; }
    bool operator!=(const TrackingIterator& o) const { return p != o.p; }
};


// nlohmann words its errors "[json.exception.parse_error.101] parse error at
// line 1, column 4: syntax error ..."; keep the reason and put the position last.
std::string reword_parse_error(const std::string& what) {
    std::string s = what;
    if (s.starts_with("[json.exception.")) {
        std::size_t close = s.find("] ");
        if (close != std::string::npos) s = s.substr(close + 2);
    }
    const std::string lead = "parse error at line ";
    if (s.starts_with(lead)) {
        std::size_t comma = s.find(", column ", lead.size());
        std::size_t colon = s.find(": ", lead.size());
        if (comma != std::string::npos && colon != std::string::npos && comma < colon) {
            std::string line = s.substr(lead.size(), comma - lead.size());
            std::string column = s.substr(comma + 9, colon - comma - 9);
            return fmt::format("{} at line {} column {}", s.substr(colon + 2), line, column);
        }
    }
    return s;
}

class Builder : public nlohmann::json_sax<Json> {
public:
    Builder(std::string_view text, const ParseOptions& options, const char** cursor)
        : text_(text), options_(options), cursor_(cursor) {}

    Json root;
    std::string error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool key(string_t& k) override {
        Json& object = *stack_.back();
        if (object.contains(k)) {
            if (options_.reject_duplicate_keys) return fail(fmt::format("duplicate key `{}`", k));
            object.erase(k);  // the last of equal keys wins, in its own place
        }
        key_ = std::move(k);
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        error = reword_parse_error(ex.what());
        if (error.find(" at line ") == std::string::npos) error += " " + at_position(text_, position);
        return false;
    }

private:
    bool fail(const std::string& what) {
        error = fmt::format("{} {}", what, at_position(text_, static_cast<std::size_t>(*cursor_ - text_.data())));
        return false;
    }
    Json* place(Json&& value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        if (stack_.size() + 1 > options_.max_depth) return fail("recursion limit exceeded");
        stack_.push_back(place(std::move(container)));
        return true;
    }

    std::string_view text_;
    const ParseOptions& options_;
    const char** cursor_;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace

std::expected<Json, std::string> parse(std::string_view text, const ParseOptions& options) {
    // nlohmann skips a byte-order mark; JSON has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("unexpected byte-order mark at line 1 column 1");
    const char* cursor = text.data();
    Builder builder(text, options, &cursor);
    TrackingIterator first{text.data(), &cursor};
    TrackingIterator last{text.data() + text.size(), &cursor};
    bool ok = false;
    try {
        ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return std::unexpected(reword_parse_error(e.what()));
    }
    if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return std::move(builder.root);
}

std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", dump_compact(value));
    case Json::value_t::number_float: return fmt::format("floating point `{}`", dump_compact(value));
    case Json::value_t::string: return fmt::format("string {}", dump_compact(value));
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    default: return "value";
    }
}

std::expected<Record, std::string> Record::open(const Json& value, std::string name, std::vector<std::string> fields) {
    std::vector<const Json*> values(fields.size(), nullptr);
    if (value.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto it = value.find(fields[i]);
            if (it != value.end()) values[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() > fields.size())
            return std::unexpected(
                fmt::format("invalid length {}, expected {} with {} fields", value.size(), name, fields.size()));
        for (std::size_t i = 0; i < value.size(); ++i) values[i] = &value[i];
    } else {
        return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), name));
    }
    return Record(std::move(name), std::move(fields), std::move(values));
}

const Json* Record::get(std::string_view field) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == field) return values_[i];
    return nullptr;
}

std::string Record::missing(std::string_view field) const {
    return fmt::format("missing field `{}` in {}", field, name_);
}
std::string Record::wrong_type(std::string_view field, const Json& found, std::string_view expected) const {
    return fmt::format("invalid type: {}, expected {} for `{}` in {}", describe(found), expected, field, name_);
}
std::string Record::wrong_value(std::string_view field, const Json& found, std::string_view expected) const {
    return fmt::format("invalid value: {}, expected {} for `{}` in {}", describe(found), expected, field, name_);
}

std::expected<std::optional<std::string>, std::string> Record::optional_string(std::string_view field) const {
    const Json* v = get(field);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) return std::unexpected(wrong_type(field, *v, "a string"));
    return v->get<std::string>();
}

std::expected<std::optional<bool>, std::string> Record::optional_boolean(std::string_view field) const {
    const Json* v = get(field);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) return std::unexpected(wrong_type(field, *v, "a boolean"));
    return v->get<bool>();
}

std::expected<std::optional<std::int64_t>, std::string> Record::optional_int64(std::string_view field) const {
    const Json* v = get(field);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(wrong_value(field, *v, "i64"));
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::unexpected(wrong_type(field, *v, "i64"));
}

std::expected<std::optional<std::uint64_t>, std::string> Record::optional_uint64(std::string_view field) const {
    const Json* v = get(field);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v->is_number_integer()) {
        auto i = v->get<std::int64_t>();
        if (i < 0) return std::unexpected(wrong_value(field, *v, "u64"));
        return static_cast<std::uint64_t>(i);
    }
    return std::unexpected(wrong_type(field, *v, "u64"));
}

std::expected<std::string, std::string> Record::string(std::string_view field) const {
    const Json* v = get(field);
    if (!v) return std::unexpected(missing(field));
    if (!v->is_string()) return std::unexpected(wrong_type(field, *v, "a string"));
    return v->get<std::string>();
}

std::expected<bool, std::string> Record::boolean(std::string_view field) const {
    const Json* v = get(field);
    if (!v) return std::unexpected(missing(field));
    if (!v->is_boolean()) return std::unexpected(wrong_type(field, *v, "a boolean"));
    return v->get<bool>();
}

std::expected<std::int64_t, std::string> Record::int64(std::string_view field) const {
    const Json* v = get(field);
    if (!v) return std::unexpected(missing(field));
    if (v->is_null()) return std::unexpected(wrong_type(field, *v, "i64"));
    auto r = optional_int64(field);
    if (!r) return std::unexpected(r.error());
    return **r;
}

std::expected<std::uint64_t, std::string> Record::uint64(std::string_view field) const {
    const Json* v = get(field);
    if (!v) return std::unexpected(missing(field));
    if (v->is_null()) return std::unexpected(wrong_type(field, *v, "u64"));
    auto r = optional_uint64(field);
    if (!r) return std::unexpected(r.error());
    return **r;
}

std::expected<Json, std::string> Record::any(std::string_view field) const {
    const Json* v = get(field);
    if (!v) return std::unexpected(missing(field));
    return *v;
}

std::string at_position(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format("at line {} column {}", line, column);
}

}  // namespace kestrune::json
