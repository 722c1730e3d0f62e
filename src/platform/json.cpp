/*
 * Parses JSON text into Json values by two routes. FastReader reads well-formed input in place,
 * and whenever it gives up, nlohmann's parser reads the text again from the start. That parser
 * feeds the Builder through TrackingIterator, so each error can name a line and column. The
 * overload that takes ElementTexts also keeps the raw text of each element of one array, and marks
 * it complete only when the fast route succeeded. CompactArray stores values as one string of
 * compact texts with end offsets, and Record reads typed fields from an object or a positional
 * array, with worded errors.
 */
#include "platform/json.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "platform/unicode.hpp"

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

    // p is the read position; cursor points at a variable shared by both iterators and updated on
    // each increment, which Builder reads to place its own errors.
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
            // 9 is the length of ", column ".
            std::string column = s.substr(comma + 9, colon - comma - 9);
            return fmt::format("{} at line {} column {}", s.substr(colon + 2), line, column);
        }
    }
    return s;
}

// Builds the value from the library's SAX events. stack_ holds the open containers, innermost
// last, and each new value goes into the innermost one: appended to an array, or stored under the
// last key of an object. Returning false from any event stops the parse, with the reason left in
// error.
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
    // The library's string buffer is moved from, not copied.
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
    // A repeated key either ends the parse, under reject_duplicate_keys, or keeps its first place
    // in the object with its value cleared for the new one.
    bool key(string_t& k) override {
        auto& members = stack_.back()->get_ref<Json::object_t&>();
        auto [slot, inserted] = members.try_emplace(std::move(k));
        if (!inserted) {
            if (options_.reject_duplicate_keys) return fail(fmt::format("duplicate key `{}`", slot->first));
            slot->second = nullptr;  // the last of equal keys wins
        }
        slot_ = &slot->second;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        error = reword_parse_error(ex.what());
        // When the library's message carries no line and column, they are computed from the byte
        // offset it passed.
        if (error.find(" at line ") == std::string::npos) error += " " + at_position(text_, position);
        return false;
    }

private:
    // These events get no position from the library, so the offset is taken from how far the
    // tracking iterator has read.
    bool fail(const std::string& what) {
        error = fmt::format("{} {}", what, at_position(text_, static_cast<std::size_t>(*cursor_ - text_.data())));
        return false;
    }
    // The first value becomes root; later ones are appended to an open array or stored in the slot
    // of the last key. The returned address lets open push the new container.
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
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        // With max_depth 2, the third "[" of "[[[" fails here, as it does in FastReader's depth
        // check.
        if (stack_.size() + 1 > options_.max_depth) return fail("recursion limit exceeded");
        stack_.push_back(place(std::move(container)));
        return true;
    }

    std::string_view text_;
    const ParseOptions& options_;
    const char** cursor_;
    // Each pointer is pushed when its container opens and popped when it closes; its parent gets
    // no new element while it is open.
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;  // the member whose key was read last
};


// A reader for the common case: well-formed input within the limits. It reads
// the bytes in place and gives up (nullopt) at anything unusual, a duplicate
// key, excess depth or any syntax error, so that the reader built on the
// library's parser, which words every error with its position, has the last
// word. What it accepts it reads to the same value as that reader.
class FastReader {
public:
    // With no elements given, nothing is collected.
    FastReader(std::string_view text, const ParseOptions& options, ElementTexts* elements = nullptr)
        : p_(text.data()), end_(text.data() + text.size()), options_(options), elements_(elements) {}

    // Only whitespace may surround the single value; trailing bytes, as in "1 2", make the reader
    // give up.
    std::optional<Json> read() {
        Json value;
        skip_space();
        if (!value_into(value, 0)) return std::nullopt;
        skip_space();
        if (p_ != end_) return std::nullopt;
        return value;
    }

private:
    // Only JSON's four whitespace bytes are skipped.
    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // depth is that of the enclosing container, 0 at top level; each container passes depth + 1 to
    // its elements.
    bool value_into(Json& out, std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object_into(out, depth + 1);
        // Only an array at the top level is collected here; a member's array is chosen in
        // object_into.
        case '[': return array_into(out, depth + 1, elements_ && depth == 0);
        case '"': {
            std::string s;
            if (!string_into(&s)) return false;
            out = std::move(s);
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            out = true;
            return true;
        case 'f':
            if (!literal("false")) return false;
            out = false;
            return true;
        case 'n':
            if (!literal("null")) return false;
            out = nullptr;
            return true;
        // Any other byte goes to number_into, which rejects anything that does not start a number.
        default: return number_into(out);
        }
    }

    // An object or array from its opening bracket through `close`: element()
    // reads each element from its first byte.
    template <class Element>
    bool container(std::size_t depth, char close, Element&& element) {
        // The depth is checked before the bracket is consumed; past the limit the fast reader
        // gives up, and the library route reports the error.
        if (depth > options_.max_depth) return false;
        ++p_;
        skip_space();
        // An empty container closes at once; after a "," an element must follow, so "[1,]" fails
        // in element().
        if (p_ != end_ && *p_ == close) {
            ++p_;
            return true;
        }
        while (true) {
            skip_space();
            if (!element()) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == close) {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    // A member's name and colon, up to its value; the name goes to `name`
    // when given.
    bool member_name(std::string* name) {
        if (p_ == end_ || *p_ != '"' || !string_into(name)) return false;
        skip_space();
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        skip_space();
        return true;
    }

    bool object_into(Json& out, std::size_t depth) {
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        return container(depth, '}', [&] {
            std::string key;
            if (!member_name(&key)) return false;
            // A repeated key keeps its first place with its value cleared, unless
            // reject_duplicate_keys makes the reader give up.
            auto [slot, inserted] = members.try_emplace(std::move(key));
            if (!inserted) {
                if (options_.reject_duplicate_keys) return false;
                slot->second = nullptr;  // the last of equal keys wins
            }
            // depth 1 here means the top-level object.
            if (elements_ && depth == 1 && slot->first == elements_->member) {
                // This member's array, if it is one, is the list; an earlier one is replaced.
                elements_->texts.clear();
                // Only an array value is collected; any other value of that member is read
                // normally and leaves texts empty.
                if (p_ != end_ && *p_ == '[') return array_into(slot->second, depth + 1, true);
            }
            return value_into(slot->second, depth);
        });
    }

    // `collect`: note each element's text in elements_.
    bool array_into(Json& out, std::size_t depth, bool collect = false) {
        out = Json::array();
        auto& elements = out.get_ref<Json::array_t&>();
        return container(depth, ']', [&] {
            // When collecting, the element stays null in the returned value; the caller gets only
            // its text.
            Json& element = elements.emplace_back();
            if (!collect) return value_into(element, depth);
            // Checked, not built: the caller keeps the text and reads it later.
            const char* start = p_;
            if (!skip_value(depth)) return false;
            // The text runs from the element's first byte to just past its end, with none of the
            // whitespace that container skips on either side.
            elements_->texts.emplace_back(start, static_cast<std::size_t>(p_ - start));
            return true;
        });
    }

    // The checks of value_into without building the value.
    bool skip_value(std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return container(depth + 1, '}', [&] { return member_name(nullptr) && skip_value(depth + 1); });
        case '[': return container(depth + 1, ']', [&] { return skip_value(depth + 1); });
        case '"': return string_into(nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: {
            Json number;
            // The number is parsed into a throwaway value because its range and finiteness decide
            // acceptance as well as its syntax.
            return number_into(number);
        }
        }
    }

    static int hex_digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // p_ moves by four only after four hex digits; on failure it stays where it was.
    bool hex4(unsigned& code) {
        if (end_ - p_ < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit(p_[i]);
            if (d < 0) return false;
            code = code * 16 + static_cast<unsigned>(d);
        }
        p_ += 4;
        return true;
    }

    // The length of the well-formed UTF-8 sequence at p_, or 0.
    std::size_t utf8_length() const {
        auto byte = [&](std::ptrdiff_t i) { return static_cast<unsigned char>(p_[i]); };
        auto in = [&](std::ptrdiff_t i, unsigned lo, unsigned hi) {
            return i < end_ - p_ && byte(i) >= lo && byte(i) <= hi;
        };
        unsigned b = byte(0);
        if (b >= 0xC2 && b <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
        if (b == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if (b == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
        if (b == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (b >= 0xF1 && b <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (b == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    // A string from its opening quote: decoded into `out` when given, else
    // only checked.
    bool string_into(std::string* out) {
        ++p_;  // the opening quote
        while (true) {
            // Runs of plain ASCII are appended in one step; the inner loop stops at a quote, a
            // backslash, a control byte or a non-ASCII byte.
            const char* run = p_;
            while (p_ != end_) {
                auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            if (out) out->append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // A raw control byte inside a string is not allowed.
            if (c < 0x20) return false;
            if (c >= 0x80) {
                std::size_t n = utf8_length();
                if (n == 0) return false;
                if (out) out->append(p_, n);
                p_ += n;
                continue;
            }
            // A backslash escape.
            ++p_;
            if (p_ == end_) return false;
            char e = *p_++;
            if (e == 'u') {
                unsigned code = 0;
                if (!hex4(code)) return false;
                // A low-surrogate escape with no high one before it is refused.
                if (code >= 0xDC00 && code <= 0xDFFF) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) unicode::append_utf8(*out, static_cast<char32_t>(code));
                continue;
            }
            const char plain = unescaped(e);
            // Any escape letter outside JSON's set ends the fast read.
            if (plain == 0) return false;
            if (out) *out += plain;
        }
    }

    // What a one-letter escape stands for, or 0 when the letter is none.
    static char unescaped(char e) {
        switch (e) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
        }
    }

    // Numbers are read as the library reads them: an integer token as an
    // unsigned or signed 64-bit value, or as a double when it does not fit.
    bool number_into(Json& out) {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '-') {
            negative = true;
            ++p_;
        }
        auto digit = [&] { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; };
        if (!digit()) return false;
        // A leading 0 takes no further digits, so in "01" the "1" is left unread and the caller
        // then fails on it.
        if (*p_ == '0') {
            ++p_;
        } else {
            while (digit()) ++p_;
        }
        bool is_float = false;
        if (p_ != end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (!digit()) return false;
            while (digit()) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digit()) return false;
            while (digit()) ++p_;
        }
        std::size_t length = static_cast<std::size_t>(p_ - start);
        // strtoll, strtoull and strtod need a terminated string, so the token is copied, onto the
        // stack when it is shorter than 64 bytes.
        char small[64];
        std::string large;
        char* token = small;
        if (length < sizeof small) {
            std::memcpy(small, start, length);
            small[length] = '\0';
        } else {
            large.assign(start, length);
            token = large.data();
        }
        char* stop = nullptr;
        // An integer that overflows 64 bits sets errno and falls through to strtod:
        // "18446744073709551616" becomes the double 1.8446744073709552e19.
        if (!is_float) {
            errno = 0;
            if (negative) {
                long long v = std::strtoll(token, &stop, 10);
                if (errno == 0 && stop == token + length) {
                    out = static_cast<std::int64_t>(v);
                    return true;
                }
            } else {
                unsigned long long v = std::strtoull(token, &stop, 10);
                if (errno == 0 && stop == token + length) {
                    out = static_cast<std::uint64_t>(v);
                    return true;
                }
            }
        }
        double d = std::strtod(token, &stop);
        // A value that overflows to infinity, as "1e400" does, makes the fast reader give up.
        if (stop != token + length || !std::isfinite(d)) return false;
        out = d;
        return true;
    }

    const char* p_;
    const char* end_;
    const ParseOptions& options_;
    ElementTexts* elements_;
};

}  // namespace

std::expected<Json, std::string> parse(std::string_view text, const ParseOptions& options, ElementTexts& elements) {
    // Both fields are reset first, so nothing from an earlier call survives a failure.
    elements.texts.clear();
    elements.complete = false;
    // Input with a byte-order mark skips the fast attempt and goes to the other overload, which
    // rejects it.
    if (!text.starts_with("\xEF\xBB\xBF")) {
        if (auto value = FastReader(text, options, &elements).read()) {
            elements.complete = true;
            return std::move(*value);
        }
    }
    // A failed fast attempt may have collected some texts; they are dropped, and complete stays
    // false because the library route collects none.
    elements.texts.clear();
    return parse(text, options);
}

std::expected<Json, std::string> parse(std::string_view text, const ParseOptions& options) {
    // nlohmann skips a byte-order mark; JSON has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("unexpected byte-order mark at line 1 column 1");
    // The same fast reader without collection; only input it refuses reaches the library parser.
    if (auto value = FastReader(text, options).read()) return std::move(*value);
    // Both iterators share cursor, so it always holds the farthest position read.
    const char* cursor = text.data();
    Builder builder(text, options, &cursor);
    TrackingIterator first{text.data(), &cursor};
    TrackingIterator last{text.data() + text.size(), &cursor};
    bool ok = false;
    try {
        // Strict mode requires that only whitespace follows the value, and comments are not
        // accepted.
        ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::bad_alloc&) {
        throw;  // memory, not the text, is at fault
    } catch (const std::exception& e) {
        // Any other exception from the library is turned into the same reworded message.
        return std::unexpected(reword_parse_error(e.what()));
    }
    // A false result with no recorded reason falls back to a generic message.
    if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
    return std::move(builder.root);
}

std::string dump_compact(const Json& value) {
    // No indentation, non-ASCII text kept as it is, and invalid UTF-8 replaced with U+FFFD instead
    // of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// text_ holds all values back to back and ends_ holds each one's end offset: after pushing 1 and
// [2], text_ is "1[2]" and ends_ is {1, 4}.
void CompactArray::push_back(const Json& value) {
    text_ += dump_compact(value);
    ends_.push_back(text_.size());
}

// The text is stored as given, without being checked.
void CompactArray::push_back_text(std::string_view json_text) {
    text_ += json_text;
    ends_.push_back(text_.size());
}

std::string_view CompactArray::text(std::size_t i) const {
    // Element i starts where element i-1 ends; in the example, text(1) is "[2]".
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
}

Json CompactArray::at(std::size_t i) const {
    // The text is that of a value parsed before, or its compact form.
    auto value = parse(text(i));
    // Text that does not parse gives null.
    return value ? std::move(*value) : Json();
}

// The wording for error messages: describe(Json(5)) is "integer `5`", and a string is shown with
// its JSON quotes.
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

// An object is read by field name and an array by position; values holds pointers into value, so
// value must outlive the Record. A shorter array leaves the remaining fields absent, and a longer
// one is an error.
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

// A linear search; a name not in fields gives nullptr, just as an absent field does.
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
    // Absent and null both give nullopt; any other value that is not a string is a type error.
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
    // An unsigned value above the int64 range is a value error, while a float, even 1.0, is a type
    // error.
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
        // A negative integer is a value error for an unsigned field.
        if (i < 0) return std::unexpected(wrong_value(field, *v, "u64"));
        return static_cast<std::uint64_t>(i);
    }
    return std::unexpected(wrong_type(field, *v, "u64"));
}

std::expected<std::string, std::string> Record::string(std::string_view field) const {
    const Json* v = get(field);
    if (!v) return std::unexpected(missing(field));
    // Here null is not treated as absent: it fails the string check as a type error.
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
    // Null is refused here, so when the optional reader below succeeds it always holds a value.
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
    // Returns a copy; a null value counts as present.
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
