// Reading and checking the scanner configuration file; each problem is
// described with its line, column and a caret mark under the place.
#include "code_refs/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <toml++/toml.h>
#include <unicode/uchar.h>

#include "platform/beneath.hpp"
#include "platform/unicode.hpp"

namespace kestrune::code_refs {

namespace {

// One structural or syntax problem of the file, with where it lies.
struct Problem {
    // A region with a zero line or column has no place, and describe then prints only the reason.
    std::string reason;
    toml::source_region where;
};

// toml++ positions are 1-based, so a zero line or column means no known place.
bool has_place(const toml::source_region& r) { return r.begin.line > 0 && r.begin.column > 0; }

// A string in double quotes with the escapes a debug print uses.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    bool first = true;
    // first limits the grapheme-extend test to the first scalar, where such a mark would otherwise
    // combine with the opening quote.
    while (i < s.size()) {
        char32_t c = unicode::next_scalar(s, i);
        switch (c) {
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\\': out += "\\\\"; break;
        case U'"': out += "\\\""; break;
        case U'\0': out += "\\0"; break;
        default: {
            auto cat = u_charType(static_cast<UChar32>(c));
            bool hidden = cat == U_CONTROL_CHAR || cat == U_FORMAT_CHAR || cat == U_SURROGATE ||
                          cat == U_PRIVATE_USE_CHAR || cat == U_UNASSIGNED || cat == U_LINE_SEPARATOR ||
                          cat == U_PARAGRAPH_SEPARATOR || (cat == U_SPACE_SEPARATOR && c != U' ') ||
                          (first && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND));
            if (hidden) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            else unicode::append_utf8(out, c);
        }
        }
        first = false;
    }
    return out + "\"";
}

// A float the way the file's reader prints it: shortest digits, never an
// exponent, and always a decimal point.
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    // Works from the exponent form: the digits without their point, and the exponent, which gives
    // how many digits come before the decimal point.
    std::string e = fmt::format("{:e}", v);  // d.ddde±x, shortest digits
    bool negative = e.front() == '-';
    if (negative) e.erase(0, 1);
    std::size_t epos = e.find('e');
    int exponent = std::stoi(e.substr(epos + 1));
    std::string digits = e.substr(0, epos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string out;
    int point = exponent + 1;  // digits before the decimal point
    // For 1234.5 the exponent is 3, so 4 digits come before the point, giving "1234.5". For 0.05
    // the exponent is -2, so "0." and one '0' come before the digits, giving "0.05".
    if (point <= 0) out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    else if (static_cast<std::size_t>(point) >= digits.size())
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    else out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    while (out.find('.') != std::string::npos && out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    // -0.0 keeps its sign: its zeros strip down to "0", which becomes "-0" and then "-0.0".
    if (out == "0" && negative) out = "-0";
    else if (negative) out = "-" + out;
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

// Dates and times are read as the text they were written as.
bool string_like(const toml::node& node, std::string& out) {
    if (auto s = node.as_string()) {
        out = s->get();
        return true;
    }
    std::ostringstream text;
    // Dates and times are written with toml++'s stream output.
    if (auto d = node.as_date()) text << d->get();
    else if (auto t = node.as_time()) text << t->get();
    else if (auto dt = node.as_date_time()) text << dt->get();
    else return false;
    out = text.str();
    return true;
}

// Describes the offending value for an invalid-type message, such as string "abc" or integer `7`.
// Tables and anything else not matched are called a map.
std::string found(const toml::node& node) {
    std::string s;
    if (string_like(node, s)) return "string " + debug_quoted(s);
    if (auto i = node.as_integer()) return fmt::format("integer `{}`", i->get());
    if (auto f = node.as_floating_point()) return fmt::format("floating point `{}`", float_text(f->get()));
    if (auto b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
    if (node.is_array()) return "sequence";
    return "map";
}

// The problem points at the value itself, so the caret lands under it.
Problem invalid_type(const toml::node& node, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", found(node), expected), node.source()};
}

bool before(const toml::source_position& a, const toml::source_position& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// A table's entries in the order the file gives them.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table) {
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [k, v] : table) entries.emplace_back(&k, &v);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return before(a.first->source().begin, b.first->source().begin); });
    return entries;
}

// Appends to out rather than replacing it, and stops at the first element that is not a string,
// date or time.
std::optional<Problem> read_strings(const toml::node& value, std::vector<std::string>& out) {
    const toml::array* array = value.as_array();
    if (!array) return invalid_type(value, "a sequence");
    for (const auto& element : *array) {
        std::string s;
        if (!string_like(element, s)) return invalid_type(element, "a string");
        out.push_back(std::move(s));
    }
    return std::nullopt;
}

std::optional<Problem> read_string(const toml::node& value, std::string& out) {
    if (!string_like(value, out)) return invalid_type(value, "a string");
    return std::nullopt;
}

std::optional<Problem> read_pattern(const toml::node& node, PatternConfig& out) {
    const toml::table* table = node.as_table();
    if (!table) return invalid_type(node, "struct PatternConfig");
    bool files = false, regex = false;
    // Keys are read in file order and the first problem wins. An unknown key or a bad value is
    // reported before a missing field, and missing fields are checked only after every key.
    // `{files = "*.go"}` gives "missing field `regex`" at the table.
    for (auto [key, value] : in_file_order(*table)) {
        std::optional<Problem> p;
        if (key->str() == "files") { p = read_string(*value, out.files); files = true; }
        else if (key->str() == "regex") { p = read_string(*value, out.regex); regex = true; }
        else return Problem{fmt::format("unknown field `{}`, expected `files` or `regex`", key->str()), key->source()};
        if (p) return p;
    }
    if (!files) return Problem{"missing field `files`", node.source()};
    if (!regex) return Problem{"missing field `regex`", node.source()};
    return std::nullopt;
}

// Follows the same rules as read_pattern, with name and paths as the two required fields.
std::optional<Problem> read_project(const toml::node& node, ProjectConfig& out) {
    const toml::table* table = node.as_table();
    if (!table) return invalid_type(node, "struct ProjectConfig");
    bool name = false, paths = false;
    for (auto [key, value] : in_file_order(*table)) {
        std::optional<Problem> p;
        if (key->str() == "name") { p = read_string(*value, out.name); name = true; }
        else if (key->str() == "paths") { p = read_strings(*value, out.paths); paths = true; }
        else return Problem{fmt::format("unknown field `{}`, expected `name` or `paths`", key->str()), key->source()};
        if (p) return p;
    }
    if (!name) return Problem{"missing field `name`", node.source()};
    if (!paths) return Problem{"missing field `paths`", node.source()};
    return std::nullopt;
}

// Each element is read into a fresh T and kept only when it reads without a problem. The first bad
// element ends the read.
template <class T>
std::optional<Problem> read_tables(const toml::node& value, std::vector<T>& out,
                                   std::optional<Problem> (*read_one)(const toml::node&, T&)) {
    const toml::array* array = value.as_array();
    if (!array) return invalid_type(value, "a sequence");
    for (const auto& element : *array) {
        T item;
        if (auto p = read_one(element, item)) return p;
        out.push_back(std::move(item));
    }
    return std::nullopt;
}

// Each string must equal one of the four names exactly as alias_style_name spells them. Repeated
// styles are kept.
std::optional<Problem> read_alias_styles(const toml::node& value, std::vector<AliasStyle>& out) {
    const toml::array* array = value.as_array();
    if (!array) return invalid_type(value, "a sequence");
    for (const auto& element : *array) {
        std::string s;
        if (!string_like(element, s)) return invalid_type(element, "a string");
        bool known = false;
        for (auto style : {AliasStyle::ScreamingSnake, AliasStyle::CamelCase, AliasStyle::PascalCase, AliasStyle::SnakeCase}) {
            if (alias_style_name(style) == s) {
                out.push_back(style);
                known = true;
            }
        }
        if (!known)
            return Problem{fmt::format("unknown variant `{}`, expected one of `SCREAMING_SNAKE`, `camelCase`, "
                                       "`PascalCase`, `snake_case`",
                                       s),
                           element.source()};
    }
    return std::nullopt;
}

// Only the listed top-level keys are accepted. Absent ones keep ScannerConfig's defaults.
std::optional<Problem> read_config(const toml::table& root, ScannerConfig& out) {
    for (auto [key, value] : in_file_order(root)) {
        const std::string_view k = key->str();
        std::optional<Problem> p;
        if (k == "exclude") p = read_strings(*value, out.exclude);
        else if (k == "stoplist") p = read_strings(*value, out.stoplist);
        else if (k == "redact") p = read_strings(*value, out.redact);
        else if (k == "patterns") p = read_tables<PatternConfig>(*value, out.patterns, read_pattern);
        else if (k == "projects") p = read_tables<ProjectConfig>(*value, out.projects, read_project);
        else if (k == "alias_styles") p = read_alias_styles(*value, out.alias_styles);
        else if (k == "context_lines") {
            if (auto i = value->as_integer()) {
                // Here the value only has to fit a u8 (0 to 255): 300 gives "invalid value:
                // integer `300`, expected u8". load_scanner_config narrows it to 0 to 5
                // afterwards.
                if (i->get() < 0 || i->get() > 255)
                    p = Problem{fmt::format("invalid value: integer `{}`, expected u8", i->get()), value->source()};
                else out.context_lines = static_cast<std::uint8_t>(i->get());
            } else {
                // A float, string or any other non-integer is an invalid type.
                p = invalid_type(*value, "u8");
            }
        } else {
            return Problem{fmt::format("unknown field `{}`, expected one of `exclude`, `stoplist`, `context_lines`, "
                                       "`redact`, `patterns`, `projects`, `alias_styles`",
                                       k),
                           key->source()};
        }
        if (p) return p;
    }
    return std::nullopt;
}

// Byte offset of a 1-based line and character column.
std::size_t offset_of(std::string_view text, const std::vector<std::size_t>& line_starts,
                      const toml::source_position& pos) {
    if (pos.line > line_starts.size()) return text.size();
    std::size_t i = line_starts[pos.line - 1];
    for (std::uint32_t col = 1; col < pos.column && i < text.size() && text[i] != '\n'; ++col)
        unicode::next_scalar(text, i);
    return i;
}

// The reader's description: where the problem lies, then the reason.
std::string describe(std::string_view text, const Problem& problem) {
    std::string out;
    if (has_place(problem.where)) {
        std::vector<std::size_t> starts{0};
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') starts.push_back(i + 1);
        const auto& begin = problem.where.begin;
        std::size_t line_start = begin.line <= starts.size() ? starts[begin.line - 1] : text.size();
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        std::string_view content = text.substr(line_start, line_end - line_start);
        std::size_t from = offset_of(text, starts, begin);
        std::size_t to = problem.where.end.line > 0 ? offset_of(text, starts, problem.where.end) : from;
        // A region ending on a later line is cut at the end of the first line, and an empty span
        // still gets one caret. From offset 10 to 14 gives four carets.
        std::size_t carets = std::max<std::size_t>(1, std::min(to, line_end) > from ? std::min(to, line_end) - from : 0);
        // The gutter is as wide as the line number plus one, so the bars line up with the one in
        // "12 | ".
        std::string gutter(fmt::format("{}", begin.line).size() + 1, ' ');
        out += fmt::format("TOML parse error at line {}, column {}\n", begin.line, begin.column);
        out += gutter + "|\n";
        out += fmt::format("{} | {}\n", begin.line, content);
        // begin.column spaces after the bar put the first caret under that column: column 1 gives
        // one space, matching the "| " before the line's text.
        out += gutter + "|" + std::string(begin.column, ' ') + std::string(carets, '^') + "\n";
    }
    out += problem.reason + "\n";
    return out;
}

// strerror text followed by the number, such as "No such file or directory (os error 2)".
std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace

// These spellings are the ones accepted under alias_styles in the file.
std::string_view alias_style_name(AliasStyle style) {
    switch (style) {
    case AliasStyle::ScreamingSnake: return "SCREAMING_SNAKE";
    case AliasStyle::CamelCase: return "camelCase";
    case AliasStyle::PascalCase: return "PascalCase";
    case AliasStyle::SnakeCase: return "snake_case";
    }
    return "";
}

// An absolute config, or an empty dir, is used as given. Otherwise the two are joined with one
// '/': ("src", "k.toml") gives "src/k.toml".
std::string scanner_config_path(std::string_view dir, std::string_view config) {
    if (config.starts_with('/') || dir.empty()) return std::string(config);
    std::string path(dir);
    if (path.back() != '/') path += '/';
    return path + std::string(config);
}

// Syntax errors arrive as toml::parse_error and structural ones come from read_config. Both are
// described the same way against the text.
std::expected<ScannerConfig, std::string> parse_scanner_config(std::string_view text) {
    ScannerConfig config;
    try {
        toml::table root = toml::parse(text);
        if (auto problem = read_config(root, config)) return std::unexpected(describe(text, *problem));
    } catch (const toml::parse_error& e) {
        return std::unexpected(describe(text, Problem{std::string(e.description()), e.source()}));
    }
    return config;
}

namespace {

// Same device and same inode means the same file or folder, whichever path reached it.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The configuration's path below the checkout (the folder open as
// `root_fd`), however it is spelt, or nothing when it lies outside: a
// relative `config` that does not climb out lies inside; otherwise the
// absolute path, with "." and ".." and repeated "/" resolved as text, lies
// inside when one of its leading folders is the checkout itself.
std::optional<std::string> path_below_checkout(std::string_view root, int root_fd, std::string_view config) {
    namespace fs = std::filesystem;
    const fs::path given(config);
    if (given.is_relative()) {
        const fs::path normal = given.lexically_normal();
        // A relative path whose normal form does not start with ".." is already below the
        // checkout: "./a/../k.toml" gives "k.toml".
        if (normal.empty() || *normal.begin() != "..") return normal.string();
    }
    std::error_code ec;
    // Every other path is made absolute from root and normalised as text, without following links.
    const fs::path whole = (given.is_absolute() ? given : fs::absolute(fs::path(root) / given, ec)).lexically_normal();
    struct stat checkout;
    if (ec || ::fstat(root_fd, &checkout) != 0) return std::nullopt;
    fs::path prefix;
    // Each leading folder is checked in turn. The first one that is the checkout splits the path,
    // and whatever follows it is the path below. A prefix that is missing or not a folder ends the
    // search with nothing.
    for (auto it = whole.begin(); it != whole.end(); ++it) {
        if (it->empty()) continue;
        prefix /= *it;
        struct stat st;
        // stat follows links, so a prefix that links to the checkout also counts as the checkout.
        if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        if (!same_file(st, checkout)) continue;
        fs::path below;
        for (++it; it != whole.end(); ++it) below /= *it;
        // The checkout folder itself is not a path below it.
        if (below.empty()) return std::nullopt;
        return below.string();
    }
    return std::nullopt;
}

}  // namespace

// Resolves the path, opens the file below the checkout when it lies inside, reads it whole, parses
// it and checks it. A missing file gives a default ScannerConfig. Every other problem is a usage
// error that names the path as lossy UTF-8.
Result<ScannerConfig> load_scanner_config(std::string_view dir, std::string_view config) {
    const std::string path = scanner_config_path(dir, config);
    const std::string shown = unicode::lossy_utf8(path);
    auto cannot_read = [&](std::string reason) {
        return fail(CliError::usage(fmt::format("cannot read {}: {}", shown, reason)));
    };
    // An empty dir means the current folder.
    const std::string root = dir.empty() ? std::string(".") : std::string(dir);
    int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0) {
        const int err = errno;
        // An absolute path stands alone, whatever the folder is; it may
        // still lie inside a folder that can be searched but not listed.
        if (!config.starts_with('/'))  // the folder to scan, not the file in it
            return fail(CliError::usage(fmt::format("cannot read {}: {}", unicode::lossy_utf8(dir), os_error(err))));
        // O_PATH needs no read permission on the folder. If this open fails too, root_fd stays
        // negative and the path is opened directly.
        root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    // A file inside the checkout is the checkout's: opened beneath it, links
    // that stay inside followed. One outside is the user's own.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    std::optional<std::string> below;
    if (root_fd >= 0) {
        beneath::choose_way(root_fd);
        below = path_below_checkout(root, root_fd, config);
    }
    int fd;
    // Both branches leave fd either as a descriptor or as a negative errno.
    if (below) {
        fd = beneath::open_following(root_fd, *below, flags);
    } else {
        fd = ::open(path.c_str(), flags);
        if (fd < 0) fd = -errno;
    }
    // The folder handle is closed before the file is read.
    if (root_fd >= 0) ::close(root_fd);
    if (fd < 0) {
        // A missing file is not an error: scanning goes on with the defaults.
        if (fd == -ENOENT) return ScannerConfig{};
        if (fd == -EXDEV) return cannot_read("a symbolic link that leads outside the checkout");
        return cannot_read(os_error(-fd));
    }
    std::string text;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    else if (!S_ISREG(st.st_mode)) err = EINVAL;  // never wait on a FIFO or a device
    // Reads in 64 KiB chunks. EINTR retries, any other error stops with its errno, and 0 is the
    // end of the file.
    char buffer[65536];
    while (err == 0) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // EINVAL, which the file-type check above sets for anything but a regular file, is reported as
    // "not a regular file".
    if (err == EINVAL) return cannot_read("not a regular file");
    if (err != 0) return cannot_read(os_error(err));
    // Invalid UTF-8 is refused before the TOML reader sees the text.
    if (!unicode::is_valid_utf8(text)) return cannot_read("stream did not contain valid UTF-8");

    auto parsed = parse_scanner_config(text);
    if (!parsed) return fail(CliError::usage(fmt::format("invalid {}: {}", shown, parsed.error())));
    // These checks run only after a clean parse, in order: context_lines, then patterns, then
    // projects. The first failure is reported.
    if (parsed->context_lines && *parsed->context_lines > 5)
        return fail(CliError::usage(fmt::format("invalid {}: context_lines must be 0 to 5", shown)));
    // Patterns and projects are compiled only to check them. Only the error matters here.
    if (auto p = compile_patterns(parsed->patterns); !p)
        return fail(CliError::usage(fmt::format("invalid {}: {}", shown, p.error().message())));
    if (auto p = compile_projects(parsed->projects); !p)
        return fail(CliError::usage(fmt::format("invalid {}: {}", shown, p.error().message())));
    return std::move(*parsed);
}

}  // namespace kestrune::code_refs
