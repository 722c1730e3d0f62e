// Help, usage and error texts generated from the grammar.
#include <algorithm>
#include <optional>

#include "platform/argparse.hpp"
#include "platform/argparse_detail.hpp"
#include "platform/unicode.hpp"

namespace kestrune::argparse {

namespace {

constexpr std::size_t kNextLineIndent = 10;

// Follows the path words down from the root and stops at the first word that names no subcommand,
// so the command returned is the deepest one the path reaches. Callers still print the whole path
// in the usage line, because usage_of builds it with command_line from the path as given.
const Command* walk(const Command& root, const std::vector<std::string>& path) {
    const Command* cmd = &root;
    for (const std::string& word : path) {
        const Command* sub = cmd->find_subcommand(word);
        if (!sub) break;
        cmd = sub;
    }
    return cmd;
}

// The grammar itself when it is prepared (the parser's own), else a prepared
// copy kept in `own`.
const Command& prepared_view(const Command& grammar, std::optional<Command>& own) {
    // A grammar that is already prepared is used as it is. Otherwise the prepared copy lives in
    // `own`, which must outlive the returned reference, so each caller declares `own` in its own
    // scope.
    if (grammar.is_prepared) return grammar;
    return own.emplace(prepared(grammar));
}

bool is_builtin(const Arg& a) { return a.action == ArgAction::Help || a.action == ArgAction::Version; }

std::string usage_of(const Command& cmd, const std::vector<std::string>& path, std::string_view bin) {
    std::string line = detail::command_line(bin, path);
    if (cmd.is_help_command) return line + " [COMMAND]...";
    // The "[OPTIONS]" tag appears only for a visible, optional option that is not -h or -V. A
    // command whose only options are those two gets no tag. Required options are named one by one
    // after the tag instead.
    bool options_tag = std::any_of(cmd.args.begin(), cmd.args.end(), [](const Arg& a) {
        return !a.positional && !a.hidden && !a.required && !is_builtin(a);
    });
    if (options_tag) line += " [OPTIONS]";
    for (const Arg& a : cmd.args)
        if (!a.positional && !a.hidden && a.required) line += " " + arg_display(a);
    for (const Arg& a : cmd.args)
        if (a.positional && !a.hidden) line += " " + arg_display(a);
    // A required subcommand shows as "<COMMAND>" and an optional one as "[COMMAND]".
    if (!cmd.subcommands.empty() || cmd.subcommand_required) line += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return line;
}

// Words laid out from column `indent` up to the page width, one space
// between them; the first line continues after whatever already stands on it.
std::string wrapped_words(const std::vector<std::string>& words, std::size_t indent, std::size_t start_column,
                          std::size_t page_width) {
    std::string out;
    std::size_t column = start_column;
    bool line_empty = true;
    for (const std::string& word : words) {
        // Columns are counted in display width, not bytes, so wide characters wrap at the right
        // place.
        std::size_t width = unicode::display_width(word);
        // A word is never split. The first word on a line is always placed, even when it runs past
        // the page, so a word wider than the page stands alone on its own line.
        if (!line_empty && column + 1 + width > page_width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += width;
        line_empty = false;
    }
    return out;
}

// The words of `text` between single spaces, laid out as wrapped_words does.
std::string wrapped(const std::string& text, std::size_t indent, std::size_t start_column, std::size_t page_width) {
    // The text is split at each single space, so two spaces in a row give an empty word, and that
    // empty word keeps the extra space on the line. A trailing space adds no word.
    std::vector<std::string> words;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return wrapped_words(words, indent, start_column, page_width);
}

// Prose of a closing section (see HelpText).
std::string prose_laid_out(const std::string& text, std::size_t page_width) {
    bool fits = true;
    // The loop runs while `pos <= size`, so the part after a final newline is checked too, even
    // when it is empty.
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t end = std::min(text.find('\n', pos), text.size());
        fits = fits && unicode::display_width(std::string_view(text).substr(pos, end - pos)) <= page_width;
        pos = end + 1;
    }
    if (fits) return text;
    // An all-blank text has no non-space character, so the indentation is clamped to the text's
    // length.
    const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
    // Words split at blanks, but a span in backquotes stays one word.
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (std::size_t k = indent; k < text.size(); ++k) {
        const char c = text[k];
        if ((c == ' ' || c == '\n') && !quoted) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            continue;
        }
        // A backquote toggles `quoted`. Blanks inside backquotes stay in the word, and a newline
        // inside them becomes a space.
        if (c == '`') quoted = !quoted;
        word += c == '\n' ? ' ' : c;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return std::string(indent, ' ') + wrapped_words(words, indent, indent, page_width);
}

// When any visible value has its own help, the values are listed under the row (see write_rows)
// instead of inline after the help.
bool values_have_help(const Arg& a) {
    return std::any_of(a.possible_values.begin(), a.possible_values.end(),
                       [](const PossibleValue& v) { return !v.hidden && !v.help.empty(); });
}

// The help text of one argument with its default and plain value list.
std::string arg_help_text(const Arg& a) {
    std::string text = a.help;
    auto append = [&](const std::string& part) {
        if (!text.empty()) text += ' ';
        text += part;
    };
    // Only an argument that takes a value shows its default. A flag's default is not shown.
    if (a.default_value && a.action == ArgAction::Set) append("[default: " + *a.default_value + "]");
    if (!a.possible_values.empty() && !values_have_help(a)) {
        std::string list;
        for (const PossibleValue& v : a.possible_values) {
            if (v.hidden) continue;
            if (!list.empty()) list += ", ";
            list += v.name;
        }
        append("[possible values: " + list + "]");
    }
    return text;
}

std::string arg_spec(const Arg& a) {
    if (a.positional) return arg_display(a);
    // Options without a short name are indented four spaces, so "--name" lines up with the
    // "--help" in "-h, --help".
    std::string label = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
    return label + arg_display(a);
}

struct Row {
    std::string label;
    std::string help;
    const Arg* arg = nullptr;
};

void write_rows(std::string& out, const std::string& heading, const std::vector<Row>& rows, std::size_t page_width,
                std::size_t min_label_width = 0) {
    if (rows.empty()) return;
    std::size_t longest = min_label_width;
    for (const Row& r : rows) longest = std::max(longest, unicode::display_width(r.label));
    // With a very long name the help moves below it, as a narrow column of
    // text beside it would be hard to read.
    bool next_line = 2 + longest + 2 > page_width / 2;
    out += "\n" + heading + ":\n";
    for (const Row& r : rows) {
        std::string line = "  " + r.label;
        if (!r.help.empty() && next_line) {
            line += "\n" + std::string(kNextLineIndent, ' ') + wrapped(r.help, kNextLineIndent, kNextLineIndent, page_width);
        } else if (!r.help.empty()) {
            std::size_t column = 2 + longest + 2;
            // The padding makes every row's help start at the same column, whatever the length of
            // its own label.
            line += std::string(column - 2 - unicode::display_width(r.label), ' ');
            line += wrapped(r.help, column, column, page_width);
        }
        out += line + "\n";
        if (r.arg && values_have_help(*r.arg)) {
            // The value names are measured in bytes, not display width.
            std::size_t name_width = 0;
            for (const PossibleValue& v : r.arg->possible_values)
                if (!v.hidden) name_width = std::max(name_width, v.name.size());
            out += std::string(kNextLineIndent, ' ') + "Possible values:\n";
            for (const PossibleValue& v : r.arg->possible_values) {
                if (v.hidden) continue;
                std::string item = std::string(kNextLineIndent, ' ') + "- " + v.name;
                if (!v.help.empty()) {
                    std::size_t column = kNextLineIndent + 2 + name_width + 2;
                    // The colon and the padding align the value helps. For example, with the names
                    // "on" and "auto", name_width is 4, "on:" is followed by 3 spaces, and the
                    // help starts at column 10+2+4+2 = 18.
                    item += ":" + std::string(name_width - v.name.size() + 1, ' ') +
                            wrapped(v.help, column, column, page_width);
                }
                out += item + "\n";
            }
        }
    }
}

}  // namespace

std::string arg_display(const Arg& arg) {
    if (arg.positional) {
        // A required positional shows as "<NAME>" and an optional one as "[NAME]". A repeatable
        // one adds "..." after either form.
        std::string shown = arg.required ? "<" + arg.value_name + ">" : "[" + arg.value_name + "]";
        return arg.repeatable ? shown + "..." : shown;
    }
    std::string shown = "--" + arg.long_name;
    // Flags and the built-in help and version options take no value, so only their long name is
    // shown.
    if (arg.action != ArgAction::Set) return shown;
    return arg.value_optional ? shown + " [<" + arg.value_name + ">]" : shown + " <" + arg.value_name + ">";
}

std::string render_usage(const Command& grammar, const std::vector<std::string>& path, std::string_view bin_name) {
    std::optional<Command> own;
    const Command& root = prepared_view(grammar, own);
    return usage_of(*walk(root, path), path, bin_name);
}

std::string render_help(const Command& grammar, const std::vector<std::string>& path, std::string_view bin_name,
                        std::size_t width) {
    std::optional<Command> own;
    const Command& root = prepared_view(grammar, own);
    const Command& cmd = *walk(root, path);
    std::string out;
    // The about text is wrapped from column 0 with no indentation.
    if (!cmd.about.empty()) out += wrapped(cmd.about, 0, 0, width) + "\n\n";
    out += "Usage: " + usage_of(cmd, path, bin_name) + "\n";

    std::vector<Row> commands;
    for (const Command& sub : cmd.subcommands)
        if (!sub.hidden) commands.push_back(Row{sub.name, sub.about, nullptr});
    // Below the root the global options are the same everywhere: apart from
    // the command's own they are easier to skip.
    const bool split_globals = &cmd != &root;
    std::vector<Row> arguments, options, globals;
    for (const Arg& a : cmd.args) {
        if (a.hidden) continue;
        Row row{arg_spec(a), arg_help_text(a), &a};
        if (a.positional) arguments.push_back(std::move(row));
        else if (split_globals && a.global) globals.push_back(std::move(row));
        else options.push_back(std::move(row));
    }
    write_rows(out, "Commands", commands, width);
    write_rows(out, "Arguments", arguments, width);
    write_rows(out, "Options", options, width);
    write_rows(out, "Global Options", globals, width);
    std::vector<Row> closing;
    for (const HelpTerm& t : cmd.closing_list.terms) closing.push_back(Row{t.term, t.meaning, nullptr});
    // An empty closing list writes nothing, because write_rows skips a list without rows, heading
    // included.
    write_rows(out, cmd.closing_list.heading, closing, width, cmd.closing_list.term_width);
    if (!cmd.after_help.empty()) {
        out += "\n";
        for (const HelpText& part : cmd.after_help)
            out += (part.prose ? prose_laid_out(part.text, width) : part.text) + "\n";
    }
    return out;
}

// Words typed by the user reach the error escaped, so that they cannot
// drive the terminal (the program's name comes escaped by program_name). A tip is one line: a tab
// or line feed in it is escaped too.
std::string render_error(const Command& grammar, const ParseError& error, std::string_view bin_name) {
    // The usage line is added only when `with_usage` is set. Value errors clear it, so their
    // message stands alone.
    std::string out = "error: " + unicode::escape_controls(error.message) + "\n";
    if (!error.tips.empty()) {
        out += "\n";
        for (const std::string& tip : error.tips) out += "  tip: " + unicode::escape_controls_on_one_line(tip) + "\n";
    }
    if (error.with_usage)
        out += "\nUsage: " + render_usage(grammar, error.command_path, bin_name) + "\n";
    out += "\nFor more information, try '--help'.\n";
    return out;
}

}  // namespace kestrune::argparse
