// Turns a command's JSON result into the text printed on standard output.
#include "render.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// row_columns stops adding keys once it holds this many; the preferred keys come first and count
// toward the limit.
constexpr std::size_t kMaxRowColumns = 6;
// When present in the first item with a row-column value, these become the first columns, in this
// order, before any other member.
constexpr const char* kPreferredKeys[] = {"id", "key", "name", "slug"};

// The library escapes C0 but writes DEL and C1 raw, and U+009B is a
// terminal's CSI: written as "\u007f" and "\u009b" they decode the same.
// Outside strings JSON is ASCII, so every such byte lies in a string.
std::string escape_del_and_c1(std::string text) {
    // True for a DEL byte, or for 0xC2 followed by a byte in 0x80..0x9F, which is the UTF-8 form
    // of U+0080..U+009F. The second byte is checked to be in range before it is read.
    auto special = [&](std::size_t i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0x7f) return true;
        return c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    };
    // Candidates that are not special, such as 0xC2 0xA0 (U+00A0), are skipped, so text without
    // any special byte is returned as it is, with no copy made.
    std::size_t first = text.find_first_of("\x7f\xc2");
    while (first != std::string::npos && !special(first)) first = text.find_first_of("\x7f\xc2", first + 1);
    if (first == std::string::npos) return text;
    // Everything before the first special byte is copied verbatim, and the loop scans only the
    // rest.
    std::string out(text, 0, first);
    for (std::size_t i = first; i < text.size(); ++i) {
        if (!special(i)) {
            out += text[i];
            continue;
        }
        unsigned code = static_cast<unsigned char>(text[i]);
        if (code == 0xc2) code = static_cast<unsigned char>(text[++i]);
        out += fmt::format("\\u{:04x}", code);
    }
    return out;
}

std::string compact_json(const Json& value) {
    // An indent of -1 gives no whitespace, and ensure_ascii is false so non-ASCII text stays
    // UTF-8. Invalid UTF-8 is replaced with U+FFFD instead of throwing.
    return escape_del_and_c1(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The value at an RFC 6901 pointer, or null when the pointer is malformed or finds nothing.
const Json* find_pointer(const Json& doc, const std::string& pointer) {
    // A malformed pointer and a missing value both throw types derived from Json::exception, so
    // either one gives null.
    try {
        return &doc.at(Json::json_pointer(pointer));
    } catch (const Json::exception&) {
        return nullptr;
    }
}

// `end` is the byte offset just past the last scalar that is not white space, so trailing white
// space of any width is cut. Text that is empty or all white space gives "".
std::string trim_end(std::string_view s) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = unicode::next_scalar(s, i);
        if (!unicode::is_white_space(c)) end = i;
    }
    return std::string(s.substr(0, end));
}

// Nested arrays are flattened depth first. For example, [1,[2,"a"]] adds "1", "2", "a", and
// value_text joins these as "1, 2, a".
void append_value_texts(const Json& array, std::vector<std::string>& texts) {
    for (const Json& element : array) {
        if (element.is_array()) append_value_texts(element, texts);
        else texts.push_back(value_text(&element));
    }
}

// A value as a table or text shows it: control characters from the server
// escaped, before any width is measured.
std::string shown_text(const Json* value) {
    // A string is escaped straight from the stored text, without the copy that value_text makes.
    // Null or missing becomes "-".
    if (value && value->is_string()) return unicode::escape_controls(value->get_ref<const std::string&>());
    return unicode::escape_controls(value_text(value));
}

// An object gives one row per member, in the object's iteration order, with both key and value
// escaped. Any other value gives a single row keyed "value".
std::vector<std::pair<std::string, std::string>> key_value_rows(const Json& output) {
    std::vector<std::pair<std::string, std::string>> rows;
    if (output.is_object()) {
        for (const auto& [key, value] : output.items())
            rows.emplace_back(unicode::escape_controls(key), shown_text(&value));
    } else {
        rows.emplace_back("value", shown_text(&output));
    }
    return rows;
}

// Text gives "key: value" lines. Every other format gets a two-column table.
std::string render_key_value(const Json& output, OutputFormat format) {
    auto rows = key_value_rows(output);
    if (format == OutputFormat::Text) {
        std::vector<std::string> lines;
        for (const auto& [key, text] : rows) lines.push_back(fmt::format("{}: {}", key, text));
        return fmt::format("{}", fmt::join(lines, "\n"));
    }
    std::vector<std::vector<std::string>> cells;
    for (auto& [key, text] : rows) cells.push_back({std::move(key), std::move(text)});
    return layout_table({"KEY", "VALUE"}, cells);
}

// "/meta/total" when it is an integer that fits a signed 64-bit number.
std::optional<std::int64_t> list_total(const Json& output) {
    // A negative integer is returned as it is. An unsigned value above INT64_MAX, a float or any
    // other type gives nullopt, and so no footer.
    const Json* total = find_pointer(output, "/meta/total");
    if (!total) return std::nullopt;
    if (total->is_number_unsigned()) {
        auto value = total->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (total->is_number_integer()) return total->get<std::int64_t>();
    return std::nullopt;
}

// The line under a table that shows part of a list, with its line break; or nothing.
std::string footer(const Json& output, std::size_t shown) {
    // Shown only when the total is positive and exceeds the rows shown. For example, 25 rows with
    // total 100 gives "\n25 of 100 shown; use --all or --offset for more". The cast is safe
    // because total > 0 here.
    auto total = list_total(output);
    if (total && *total > 0 && shown < static_cast<std::uint64_t>(*total))
        return fmt::format("\n{} of {} shown; use --all or --offset for more", shown, *total);
    return {};
}

std::string with_footer(std::string table, const Json& output, std::size_t shown) {
    table += footer(output, shown);
    return table;
}

// Null unless `output` is an object whose "items" member is an array.
const Json* items_array(const Json& output) {
    if (!output.is_object()) return nullptr;
    auto it = output.find("items");
    if (it == output.end() || !it->is_array()) return nullptr;
    return &*it;
}

// A column's pointer, parsed once for all the items.
class ColumnPointer {
public:
    // A pointer that fails to parse leaves valid_ false, so every item's cell becomes "-". "/name"
    // sets member_ to "name". The root pointer "" is empty and takes the general path.
    explicit ColumnPointer(const std::string& text) {
        try {
            pointer_ = Json::json_pointer(text);
            valid_ = true;
            // One member name, the usual case: looked up without the exceptions
            // the general lookup reports a missing member with.
            if (!pointer_.empty() && pointer_.parent_pointer().empty()) member_ = pointer_.back();
        } catch (const Json::exception&) {
        }
    }

    const Json* find(const Json& item) const {
        if (!valid_) return nullptr;
        // The fast path applies only to objects. For an array item, a pointer such as "/0" still
        // goes through at().
        if (member_ && item.is_object()) {
            auto it = item.find(*member_);
            return it == item.end() ? nullptr : &*it;
        }
        // The general lookup covers nested pointers and non-object items. A missing value throws,
        // and that becomes null.
        try {
            return &item.at(pointer_);
        } catch (const Json::exception&) {
            return nullptr;
        }
    }

private:
    Json::json_pointer pointer_;
    bool valid_ = false;
    std::optional<std::string> member_;
};

// The cells of the columns for each item; `compact`, when given, holds the
// items in place of the output's "items".
std::vector<std::vector<std::string>> column_rows(const Json& output, const json::CompactArray* compact,
                                                 const std::vector<Column>& columns) {
    // When `compact` is given, the output's own "items" is not read. With neither, the result has
    // no rows.
    const Json* items = compact ? nullptr : items_array(output);
    std::vector<std::vector<std::string>> rows;
    std::vector<ColumnPointer> pointers;
    pointers.reserve(columns.size());
    for (const Column& column : columns) pointers.emplace_back(column.pointer);
    auto add_row = [&](const Json& item) {
        std::vector<std::string> cells;
        cells.reserve(pointers.size());
        // A value the pointer does not find becomes "-" through shown_text.
        for (const ColumnPointer& pointer : pointers) cells.push_back(shown_text(pointer.find(item)));
        rows.push_back(std::move(cells));
    };
    if (items) {
        rows.reserve(items->size());
        for (const Json& item : *items) add_row(item);
    } else if (compact) {
        rows.reserve(compact->size());
        for (std::size_t i = 0; i < compact->size(); ++i) add_row(compact->at(i));
    }
    return rows;
}

std::vector<std::string> column_headers(const std::vector<Column>& columns) {
    std::vector<std::string> headers;
    for (const Column& column : columns) headers.push_back(column.header);
    return headers;
}

// Text gives one tab-separated line per item, with no header and no footer. The table gets the
// footer when "/meta/total" exceeds the rows.
std::string render_columns(const Json& output, const json::CompactArray* compact, const std::vector<Column>& columns,
                           OutputFormat format) {
    std::vector<std::vector<std::string>> rows = column_rows(output, compact, columns);
    if (format == OutputFormat::Text) {
        std::vector<std::string> lines;
        for (const auto& cells : rows) lines.push_back(fmt::format("{}", fmt::join(cells, "\t")));
        return fmt::format("{}", fmt::join(lines, "\n"));
    }
    return with_footer(layout_table(column_headers(columns), rows), output, rows.size());
}

bool is_scalar(const Json& value) {
    return value.is_null() || value.is_boolean() || value.is_number() || value.is_string();
}

// Scalars, or arrays holding only scalars (an empty array counts). Objects and nested arrays are
// never made columns.
bool is_row_column_value(const Json& value) {
    if (is_scalar(value)) return true;
    if (!value.is_array()) return false;
    return std::all_of(value.begin(), value.end(), is_scalar);
}

// The list is `output` itself when it is an array, or else its "items" array. Anything else falls
// back to key/value rendering.
std::string render_rows(const Json& output, OutputFormat format) {
    const Json* list = output.is_array() ? &output : items_array(output);
    if (!list) return render_key_value(output, format);
    // An empty list, or one whose first element is not an object, shows "(no items)" in a table
    // and nothing otherwise.
    if (list->empty() || !list->front().is_object()) return format == OutputFormat::Table ? "(no items)" : "";

    // Columns come from the first item only. Later items that lack a key, or are not objects, get
    // "-" in that cell.
    std::vector<std::string> keys = row_columns(list->front());
    std::vector<std::vector<std::string>> rows;
    for (const Json& item : *list) {
        std::vector<std::string> cells;
        for (const std::string& key : keys) {
            const Json* value = nullptr;
            if (item.is_object()) {
                auto it = item.find(key);
                if (it != item.end()) value = &*it;
            }
            cells.push_back(shown_text(value));
        }
        rows.push_back(std::move(cells));
    }
    if (format == OutputFormat::Text) {
        std::vector<std::string> lines;
        for (const auto& cells : rows) lines.push_back(fmt::format("{}", fmt::join(cells, "\t")));
        return fmt::format("{}", fmt::join(lines, "\n"));
    }
    std::vector<std::string> headers;
    for (const std::string& key : keys) headers.push_back(unicode::escape_controls(header_from_key(key)));
    return with_footer(layout_table(headers, rows), output, rows.size());
}

}  // namespace

// Renders as the escaped "message" member, through the Message case of render_output.
CommandOutcome message_outcome(std::string text) {
    return CommandOutcome{RenderKind::message(), {}, Json{{"message", std::move(text)}}, 0};
}

// Same settings as compact_json, but with an indent of two spaces per level.
std::string pretty_json(const Json& value) {
    return escape_del_and_c1(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Null or missing gives "-", a string gives its raw text, and an array gives its flattened
// elements joined by ", ". Anything else gives compact JSON, for example true gives "true".
std::string value_text(const Json* value) {
    if (!value || value->is_null()) return "-";
    if (value->is_string()) return value->get<std::string>();
    if (value->is_array()) {
        std::vector<std::string> texts;
        append_value_texts(*value, texts);
        return fmt::format("{}", fmt::join(texts, ", "));
    }
    return compact_json(*value);
}

// `position` counts scalars, not bytes. "_" becomes a space, an uppercase scalar after the first
// gets a space before it, and each scalar is upper-cased. For example, "createdAt" gives "CREATED
// AT" and "user_id" gives "USER ID".
std::string header_from_key(std::string_view key) {
    std::string header;
    std::size_t position = 0;
    for (std::size_t i = 0; i < key.size(); ++position) {
        char32_t c = unicode::next_scalar(key, i);
        if (c == U'_') {
            header += ' ';
            continue;
        }
        if (position > 0 && u_isUUppercase(static_cast<UChar32>(c))) header += ' ';
        std::string one;
        unicode::append_utf8(one, c);
        header += unicode::to_upper(one);
    }
    return header;
}

// The preferred keys come first, then the other members in iteration order, with duplicates and
// non-row values skipped. At most four keys are preferred, so the limit is checked only in the
// second loop.
std::vector<std::string> row_columns(const Json& first_item) {
    std::vector<std::string> keys;
    if (!first_item.is_object()) return keys;
    for (const char* preferred : kPreferredKeys) {
        auto it = first_item.find(preferred);
        if (it != first_item.end() && is_row_column_value(*it)) keys.emplace_back(preferred);
    }
    for (const auto& [key, value] : first_item.items()) {
        if (keys.size() >= kMaxRowColumns) break;
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
        if (is_row_column_value(value)) keys.push_back(key);
    }
    return keys;
}

namespace {

// The table into `out`, sized in one step when `reserve`; `cut()` is called
// after each row, where the text may be passed on.
template <class Cut>
void write_table(std::string& out, const std::vector<std::string>& headers,
                 const std::vector<std::vector<std::string>>& rows, bool reserve, Cut&& cut) {
    const std::size_t column_count = headers.size();
    static const std::string empty;
    // Row 0 is the header and data row r is rows[r - 1]. Missing cells read as empty, and cells
    // beyond the header count are never shown.
    auto cell_at = [&](std::size_t r, std::size_t c) -> const std::string& {
        const std::vector<std::string>& cells = r == 0 ? headers : rows[r - 1];
        return c < cells.size() ? cells[c] : empty;
    };
    const std::size_t row_count = rows.size() + 1;  // the header first

    // Every line of every cell is measured once; cells are walked in order
    // below, so a flat list of line widths and one line count per cell do.
    std::vector<std::size_t> line_widths;
    std::vector<std::uint32_t> line_counts;
    line_widths.reserve(row_count * column_count);
    line_counts.reserve(row_count * column_count);
    std::vector<std::size_t> widths(column_count, 0);
    std::vector<std::size_t> heights(row_count, 1);
    for (std::size_t r = 0; r < row_count; ++r) {
        for (std::size_t c = 0; c < column_count; ++c) {
            std::string_view text = cell_at(r, c);
            std::uint32_t count = 0;
            // A cell with n line breaks has n + 1 lines. For example, "a\nbc" records widths 1 and
            // 2 and a count of 2, and an empty cell is one line of width 0.
            for (std::size_t start = 0;; ++count) {
                std::size_t nl = text.find('\n', start);
                std::string_view one = nl == std::string_view::npos ? text.substr(start) : text.substr(start, nl - start);
                std::size_t width = unicode::display_width(one);
                line_widths.push_back(width);
                widths[c] = std::max(widths[c], width);
                if (nl == std::string_view::npos) break;
                start = nl + 1;
            }
            ++count;
            line_counts.push_back(count);
            heights[r] = std::max<std::size_t>(heights[r], count);
        }
    }

    // Each column takes its width plus a space on each side, with one separator space between
    // columns. For example, widths 3 and 5 give 1 + 5 + 7 = 13.
    std::size_t rule_width = column_count == 0 ? 0 : column_count - 1;
    for (std::size_t width : widths) rule_width += width + 2;
    // Both pieces are three bytes in UTF-8, so thin.size() serves for the thick rule too.
    constexpr std::string_view thin = "\u2500", thick = "\u2550";

    // The size, so that the text is written once into one buffer: every
    // content line takes the rule's width in columns, plus the bytes its
    // cells' text has beyond their display width.
    std::size_t content_lines = 0, cell_lines = 0, text_bytes = 0, shown_width = 0;
    for (std::size_t h : heights) content_lines += h;
    for (std::uint32_t n : line_counts) cell_lines += n;
    for (std::size_t w : line_widths) shown_width += w;
    for (std::size_t r = 0; r < row_count; ++r)
        for (std::size_t c = 0; c < column_count; ++c) text_bytes += cell_at(r, c).size();
    // Each cell of k lines holds k - 1 breaks, which are replaced by padding and are not written.
    text_bytes -= cell_lines - line_counts.size();  // the line breaks inside cells are not written
    // The rules are the top rule, the thick rule under the header, the bottom rule, and one rule
    // between each pair of data rows. With no rows this leaves 3.
    std::size_t rules = 3 + (rows.empty() ? 0 : rows.size() - 1);
    // The rule bytes, the content lines at the rule's column width plus their text's extra bytes,
    // and one line break before every line except the first rule.
    std::size_t total = rules * rule_width * thin.size() + content_lines * rule_width + text_bytes - shown_width +
                        content_lines + rules - 1;

    // When streaming, the buffer is emptied as pieces are passed on, so reserving the whole size
    // is skipped.
    if (reserve) out.reserve(out.size() + total);
    auto add_rule = [&](std::string_view piece) {
        for (std::size_t i = 0; i < rule_width; ++i) out += piece;
    };
    // Rows are written in the order they were measured, so these indexes consume line_counts and
    // line_widths in step.
    std::size_t cell = 0, line = 0;  // walk line_counts and line_widths in step
    auto add_row = [&](std::size_t r) {
        std::vector<std::string_view> rest(column_count);
        for (std::size_t c = 0; c < column_count; ++c) rest[c] = cell_at(r, c);
        // next_line[c] is where cell c's line widths start in line_widths, found by adding up the
        // line counts of the cells before it.
        std::size_t first_cell = cell, first_line = line;
        std::vector<std::size_t> next_line(column_count);
        for (std::size_t c = 0; c < column_count; ++c) {
            next_line[c] = first_line;
            first_line += line_counts[first_cell + c];
        }
        for (std::size_t l = 0; l < heights[r]; ++l) {
            out += '\n';
            for (std::size_t c = 0; c < column_count; ++c) {
                if (c) out += ' ';
                out += ' ';
                std::size_t width = 0;
                // A cell with fewer lines than its row's height is padded with blank lines of
                // width 0.
                if (l < line_counts[first_cell + c]) {
                    std::size_t nl = rest[c].find('\n');
                    out += rest[c].substr(0, nl);
                    rest[c] = nl == std::string_view::npos ? std::string_view() : rest[c].substr(nl + 1);
                    width = line_widths[next_line[c]++];
                }
                // Pads by display width rather than bytes, so each column spans its width plus one
                // trailing space.
                out.append(widths[c] - width + 1, ' ');
            }
        }
        cell += column_count;
        line = first_line;
    };

    // No line break follows the bottom rule; callers add it. cut() runs only after data rows, so
    // the header leaves together with the first row.
    add_rule(thin);
    add_row(0);
    out += '\n';
    add_rule(thick);
    for (std::size_t r = 1; r < row_count; ++r) {
        if (r > 1) {
            out += '\n';
            add_rule(thin);
        }
        add_row(r);
        cut();
    }
    out += '\n';
    add_rule(thin);
}

}  // namespace

std::string layout_table(const std::vector<std::string>& headers,
                         const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    write_table(out, headers, rows, true, [] {});
    return out;
}

// Text kind ignores the format and gives a string trimmed at the end, or "" for a non-string.
// Every other kind in Json format is pretty-printed.
std::string render_output(const Json& output, const RenderKind& kind, OutputFormat format) {
    using Tag = RenderKind::Tag;
    if (kind.tag == Tag::Text) return output.is_string() ? trim_end(output.get_ref<const std::string&>()) : "";
    if (format == OutputFormat::Json) return pretty_json(output);
    switch (kind.tag) {
    case Tag::KeyValue:
        return render_key_value(output, format);
    case Tag::Json:
        return pretty_json(output);
    case Tag::Message: {
        if (!output.is_object()) return "";
        auto it = output.find("message");
        return it != output.end() && it->is_string() ? unicode::escape_controls(it->get_ref<const std::string&>()) : "";
    }
    case Tag::Field:
        // A pointer that is malformed or finds nothing shows "-".
        return shown_text(find_pointer(output, kind.field));
    case Tag::Columns:
        return render_columns(output, nullptr, kind.columns, format);
    case Tag::Rows:
        return render_rows(output, format);
    // Already returned above; listed so that the switch names every tag.
    case Tag::Text:
        break;
    }
    return "";
}

namespace {

// `output` with its compact items as the member "items", as the library
// prints the whole with an indent of two, into `out` (before the escapes of
// DEL and C1); each value is written straight in at the indent of its place,
// and `cut()` is called after each item.
template <class Cut>
void write_json_with_items(std::string& out, const Json& output, const json::CompactArray& items, Cut&& cut) {
    // The library's serializer writes straight into `out`. The arguments to dump are: value,
    // pretty, ensure_ascii, indent step and current indent.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                              Json::error_handler_t::replace);
    out += "{";
    bool first = true;
    bool items_written = false;
    // Writes the separator and the key as a JSON string, at an indent of two.
    auto member = [&](const std::string& key) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        writer.dump(Json(key), false, false, 0);
        out += ": ";
    };
    auto write_items = [&] {
        member("items");
        items_written = true;
        if (items.empty()) {
            out += "[]";
            return;
        }
        out += "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            out += i ? ",\n    " : "\n    ";
            // Each item is indented as an element two levels deep, with inner levels two spaces
            // further in.
            writer.dump(items.at(i), true, false, 2, 4);
            cut();
        }
        out += "\n  ]";
    };
    for (const auto& [key, value] : output.items()) {
        // "items" goes before the first key that sorts after it, or at the end, so with keys in
        // sorted order it lands where a real member would. For example, "count", "meta" gives
        // count, items, meta.
        if (!items_written && key > std::string_view("items")) write_items();
        member(key);
        writer.dump(value, true, false, 2, 2);
    }
    if (!items_written) write_items();
    out += "\n}";
}

// Escaped once over the whole text, after it is complete.
std::string pretty_json_with_items(const Json& output, const json::CompactArray& items) {
    std::string out;
    write_json_with_items(out, output, items, [] {});
    return escape_del_and_c1(std::move(out));
}

// Text passed on to a stream in pieces of about kPiece bytes, so that a long
// list's output is never held whole. Pieces end only where the writer cuts:
// between rows or items, never inside a character or an escape.
class PieceWriter {
public:
    // Room for a piece plus the row or item that carries it past kPiece.
    PieceWriter(std::ostream& out, bool json) : out_(out), json_(json) { buffer_.reserve(kPiece * 2); }
    std::string& buffer() { return buffer_; }
    // Called only at row or item boundaries, so a piece never splits a character or an escape.
    void cut() {
        if (buffer_.size() >= kPiece) pass_on();
    }
    // The rest, and the final line break when anything was written.
    void finish() {
        pass_on();
        if (wrote_) out_ << '\n';
    }

private:
    static constexpr std::size_t kPiece = 64 * 1024;
    // Escaping each piece on its own is sound because a 0xC2 and the byte after it never straddle
    // a cut.
    void pass_on() {
        if (buffer_.empty()) return;
        if (json_) {
            std::string piece = escape_del_and_c1(std::move(buffer_));
            out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            // Keeps the capacity for the next piece.
            buffer_ = std::move(piece);  // keeps its capacity for the next piece
        } else {
            out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        }
        buffer_.clear();
        wrote_ = true;
    }

    std::ostream& out_;
    bool json_;
    bool wrote_ = false;
    std::string buffer_;
};

}  // namespace

void print_outcome(std::ostream& out, const CommandOutcome& outcome, OutputFormat format) {
    using Tag = RenderKind::Tag;
    const RenderKind& kind = outcome.render;
    // True when the items come separately and the output has no "items" of its own to conflict
    // with them.
    bool compact = outcome.items && outcome.output.is_object() && !outcome.output.contains("items");
    // The same case in which render_outcome pretty-prints with items, but streamed in pieces.
    if (compact && kind.tag != Tag::Text && (format == OutputFormat::Json || kind.tag == Tag::Json)) {
        PieceWriter writer(out, true);
        write_json_with_items(writer.buffer(), outcome.output, *outcome.items, [&] { writer.cut(); });
        writer.finish();
        return;
    }
    // A column table can be streamed, since the rows are built without copying the items into a
    // Json array.
    if (compact && kind.tag == Tag::Columns && format == OutputFormat::Table) {
        auto rows = column_rows(outcome.output, &*outcome.items, kind.columns);
        PieceWriter writer(out, false);
        write_table(writer.buffer(), column_headers(kind.columns), rows, false, [&] { writer.cut(); });
        writer.buffer() += footer(outcome.output, rows.size());
        writer.finish();
        return;
    }
    // Every other case is rendered whole. Empty text prints nothing, not even a line break.
    std::string text = render_outcome(outcome, format);
    if (!text.empty()) out << text << '\n';
}

std::string render_outcome(const CommandOutcome& outcome, OutputFormat format) {
    // When no separate items are given, or the output already has "items", the output is rendered
    // as it is.
    if (!outcome.items || !outcome.output.is_object() || outcome.output.contains("items"))
        return render_output(outcome.output, outcome.render, format);
    using Tag = RenderKind::Tag;
    const RenderKind& kind = outcome.render;
    if (kind.tag != Tag::Text && (format == OutputFormat::Json || kind.tag == Tag::Json))
        return pretty_json_with_items(outcome.output, *outcome.items);
    if (kind.tag == Tag::Columns) return render_columns(outcome.output, &*outcome.items, kind.columns, format);
    // Any other rendering sees the whole list.
    Json whole = outcome.output;
    // Each compact item is copied into a real array, so only renderings that need the whole list
    // pay this cost.
    Json& array = whole["items"] = Json::array();
    for (std::size_t i = 0; i < outcome.items->size(); ++i) array.push_back(outcome.items->at(i));
    return render_output(whole, kind, format);
}

}  // namespace kestrune
