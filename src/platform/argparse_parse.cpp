// The parser: walks the argument list against a prepared grammar.
#include <algorithm>

#include "platform/argparse.hpp"
#include "platform/argparse_detail.hpp"
#include "platform/unicode.hpp"

namespace kestrune::argparse {

namespace {

// The state of one command level while its arguments are read.
struct Level {
    const Command* cmd = nullptr;
    Matches* matches = nullptr;
    std::vector<std::string> path;   // subcommand words below the root
    std::vector<std::string> given;  // ids given at this level, in order of first occurrence
    std::size_t positional_index = 0;
};

bool looks_like_option(std::string_view token) { return token.size() > 1 && token[0] == '-'; }

// Whether `word` after `arg` is its value, by the argument's own rule for
// words that start with "-".
bool takes_as_value(const Arg& arg, std::string_view word) {
    if (!looks_like_option(word)) return true;
    switch (arg.hyphen_value) {
    case HyphenValue::None:
        return false;
    case HyphenValue::NegativeNumber:
        return word.size() > 1 && std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
    case HyphenValue::SingleHyphen:
        return word[1] != '-';
    }
    return false;
}

std::string quoted(std::string_view text) { return "'" + unicode::lossy_utf8(text) + "'"; }

// A value within a command line that a tip shows: an empty one can only be
// typed quoted.
std::string typed(std::string_view value) { return value.empty() ? quoted(value) : unicode::lossy_utf8(value); }

std::vector<const Arg*> positionals_of(const Command& cmd) {
    std::vector<const Arg*> out;
    for (const Arg& a : cmd.args)
        if (a.positional) out.push_back(&a);
    return out;
}

const Arg* find_long(const Command& cmd, std::string_view name) {
    for (const Arg& a : cmd.args) {
        if (a.positional) continue;
        if (a.long_name == name) return &a;
        for (const std::string& alias : a.hidden_aliases)
            if (alias == name) return &a;
    }
    return nullptr;
}

const Arg* find_short(const Command& cmd, char c) {
    for (const Arg& a : cmd.args)
        if (!a.positional && a.short_name != 0 && a.short_name == c) return &a;
    return nullptr;
}

std::string possible_values_line(const Arg& arg) {
    std::string line = "  [possible values: ";
    bool first = true;
    for (const PossibleValue& v : arg.possible_values) {
        if (v.hidden) continue;
        if (!first) line += ", ";
        line += v.name;
        first = false;
    }
    return line + "]";
}

class Parser {
public:
    Parser(const Command& root, std::string bin, HelpWidths widths)
        : root_(root), bin_(std::move(bin)), widths_(widths) {}

    ParseOutcome run(const std::vector<std::string>& args);

private:
    ParseError error(const Level& level, ErrorKind kind, std::string message, std::vector<std::string> tips = {},
                     bool with_usage = true) const {
        return ParseError{kind, std::move(message), std::move(tips), with_usage, level.path};
    }
    ParseOutcome fail(const ParseError& e) const {
        ParseOutcome out;
        out.kind = ParseOutcome::Kind::Error;
        out.text = render_error(root_, e, bin_);
        return out;
    }
    ParseOutcome help(const std::vector<std::string>& path) const {
        ParseOutcome out;
        out.kind = ParseOutcome::Kind::Help;
        out.text = render_help(root_, path, bin_, widths_.out);
        return out;
    }

    std::optional<ParseError> check_value(const Level& level, const Arg& arg, const std::string& value) const;
    std::optional<ParseError> record(Level& level, const Arg& arg, std::string value) const;
    std::optional<ParseError> unknown_long(const Level& level, std::string_view name,
                                           const std::optional<std::string>& attached,
                                           const std::vector<std::string>& args, std::size_t next) const;
    // The words of `args` but those from `option_at` up to `rest`, with
    // `moved` after the word before `after_command`, each quoted for a shell.
    std::string moved_line(const std::vector<std::string>& args, std::size_t option_at, std::size_t rest,
                           std::size_t after_command, const std::string& moved) const;
    std::optional<ParseOutcome> finish(std::vector<Level>& levels) const;
    ParseOutcome help_subcommand(const Level& level, const std::vector<std::string>& args, std::size_t next) const;

    const Command& root_;
    std::string bin_;
    HelpWidths widths_;
};

std::optional<ParseError> Parser::check_value(const Level& level, const Arg& arg, const std::string& value) const {
    if (arg.type == ValueType::Path) {
        if (value.empty())
            return error(level, ErrorKind::MissingValue,
                         "a value is required for '" + arg_display(arg) + "' but none was supplied", {}, false);
        return std::nullopt;
    }
    if (!unicode::is_valid_utf8(value))
        return error(level, ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments");
    if (!arg.possible_values.empty()) {
        bool ok = std::any_of(arg.possible_values.begin(), arg.possible_values.end(), [&](const PossibleValue& v) {
            return arg.ignore_case ? unicode::ascii_iequals(v.name, value) : v.name == value;
        });
        if (!ok) {
            std::vector<std::string> names;
            for (const PossibleValue& v : arg.possible_values)
                if (!v.hidden) names.push_back(v.name);
            std::vector<std::string> tips;
            std::string near = detail::closest(value, names);
            if (!near.empty()) tips.push_back("a similar value exists: '" + near + "'");
            return error(level, ErrorKind::InvalidValue,
                         "invalid value " + quoted(value) + " for '" + arg_display(arg) + "'\n" +
                             possible_values_line(arg),
                         std::move(tips), false);
        }
    }
    auto invalid = [&](const std::string& reason) {
        return error(level, ErrorKind::ValueValidation,
                     "invalid value " + quoted(value) + " for '" + arg_display(arg) + "': " + reason, {}, false);
    };
    if (arg.type == ValueType::Signed) {
        auto n = detail::parse_signed(value);
        if (!n) return invalid(n.error());
        if (*n < arg.signed_min || *n > arg.signed_max)
            return invalid(std::to_string(*n) + " is not in " + std::to_string(arg.signed_min) +
                           "..=" + std::to_string(arg.signed_max));
    } else if (arg.type == ValueType::Unsigned) {
        auto n = detail::parse_unsigned(value);
        if (!n) return invalid(n.error());
        if (*n > arg.unsigned_max)
            return invalid(std::to_string(*n) + " is not in 0..=" + std::to_string(arg.unsigned_max));
    }
    return std::nullopt;
}

std::optional<ParseError> Parser::record(Level& level, const Arg& arg, std::string value) const {
    bool seen = std::find(level.given.begin(), level.given.end(), arg.id) != level.given.end();
    if (seen && !arg.repeatable)
        return error(level, ErrorKind::RepeatedOption,
                     "the argument '" + arg_display(arg) + "' cannot be used multiple times");
    if (arg.action == ArgAction::Set) {
        if (auto e = check_value(level, arg, value)) return e;
    }
    if (!seen) level.given.push_back(arg.id);
    level.matches->add_value(arg.id, std::move(value));
    return std::nullopt;
}

namespace {

// The commands below `cmd` that have an option `--name` of their own,
// nearest first: their paths (as words after `cmd`) and the options.
struct Owner {
    std::vector<std::string> path;
    const Arg* arg = nullptr;
};

std::vector<Owner> commands_with_option(const Command& cmd, std::string_view name) {
    std::vector<Owner> found;
    std::vector<std::pair<const Command*, std::vector<std::string>>> queue{{&cmd, {}}};
    for (std::size_t next = 0; next < queue.size(); ++next) {
        auto [at, words] = queue[next];
        for (const Command& sub : at->subcommands) {
            if (sub.hidden || sub.is_help_command) continue;
            std::vector<std::string> path = words;
            path.push_back(sub.name);
            for (const Arg& a : sub.args)
                if (!a.positional && !a.hidden && !a.global && a.long_name == name) found.push_back({path, &a});
            queue.emplace_back(&sub, std::move(path));
        }
    }
    return found;
}

// The command that the words from `args[from]` on name below `level`, read as
// the parser reads them: options with the values they take, positionals, and
// subcommand words, up to "--" or a word that is none of these.
struct Reading {
    const Command* cmd = nullptr;
    std::vector<std::string> path;
    std::size_t after_command = 0;  // index after the last word naming a command; 0 when none does
    bool whole = true;              // the command takes every word read
};

Reading read_command(const Level& level, const std::vector<std::string>& args, std::size_t from) {
    Reading reading{level.cmd, level.path};
    std::size_t positional_index = level.positional_index;
    for (std::size_t i = from; i < args.size() && args[i] != "--"; ++i) {
        const Command& cmd = *reading.cmd;
        const std::string& word = args[i];
        if (word.starts_with("--")) {
            // An option this command does not know is passed over as a flag.
            std::string_view body = std::string_view(word).substr(2);
            if (body.find('=') != std::string_view::npos) continue;
            const Arg* arg = find_long(cmd, body);
            if (arg && arg->action == ArgAction::Set && i + 1 < args.size() && takes_as_value(*arg, args[i + 1])) ++i;
            continue;
        }
        if (looks_like_option(word)) continue;  // the built-in -h and -V
        auto positionals = positionals_of(cmd);
        if (!cmd.subcommands.empty() && positional_index == 0) {
            const Command* sub = cmd.find_subcommand(word);
            if (sub && sub->is_help_command) break;
            if (sub) {
                reading.cmd = sub;
                reading.path.push_back(sub->name);
                reading.after_command = i + 1;
                positional_index = 0;
                continue;
            }
            if (positionals.empty()) {
                reading.whole = false;
                break;
            }
        }
        if (positional_index >= positionals.size()) reading.whole = false;
        else if (!positionals[positional_index]->repeatable) ++positional_index;
    }
    return reading;
}

// A word of a command line as a POSIX shell reads it back: bare when every
// character is literal to any shell, else in single quotes, a quote inside
// written '\''. Non-ASCII text is quoted too, as shells differ on it. Control
// characters are shown escaped, so that a tip cannot drive the terminal.
std::string shell_word(std::string_view word) {
    auto literal = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    };
    std::string text = unicode::lossy_utf8(word);
    // A leading "=" names a program's path in zsh.
    if (!text.empty() && text[0] != '=' && std::all_of(text.begin(), text.end(), literal)) return text;
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return unicode::escape_controls(out + "'");
}

// The names of commands in a tip: "'a'", "'a' and 'b'", "'a', 'b' and 'c'".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += k + 1 == names.size() ? " and " : ", ";
        out += "'" + names[k] + "'";
    }
    return out;
}

// A positional that `--name` seems to mean: its id or value name holds the
// name as a word ("--key" for <ID_OR_KEY>).
const Arg* positional_named(const Command& cmd, std::string_view name) {
    const std::string wanted = unicode::ascii_lower(name);
    for (const Arg& a : cmd.args) {
        if (!a.positional || a.hidden) continue;
        std::string id = unicode::ascii_lower(a.id) + "_";
        for (std::size_t start = 0, end; (end = id.find('_', start)) != std::string::npos; start = end + 1)
            if (id.compare(start, end - start, wanted) == 0) return &a;
    }
    return nullptr;
}

}  // namespace

std::string Parser::moved_line(const std::vector<std::string>& args, std::size_t option_at, std::size_t rest,
                               std::size_t after_command, const std::string& moved) const {
    std::string line = shell_word(bin_);
    for (std::size_t k = 1; k < args.size(); ++k) {
        if (k >= option_at && k < rest) continue;
        line += " " + shell_word(args[k]);
        if (k + 1 == after_command) line += " " + moved;
    }
    return line;
}

std::optional<ParseError> Parser::unknown_long(const Level& level, std::string_view name,
                                               const std::optional<std::string>& attached,
                                               const std::vector<std::string>& args, std::size_t next) const {
    std::string lossy = unicode::lossy_utf8(name);
    const std::string shown = "--" + lossy;
    auto unexpected = [&](std::vector<std::string> tips) {
        return error(level, ErrorKind::UnknownArgument, "unexpected argument '" + shown + "' found", std::move(tips));
    };
    // An option typed before the command that takes it: the whole line again,
    // with the option moved after the command's words. The command is read as
    // the parser would read the moved line: first with the option's value, by
    // the option's own rule, then without one. A reading that leaves a word
    // its command cannot take gives way to one that does not.
    const std::size_t option_at = next - 1;
    const bool has_value_word = attached || next < args.size();
    const std::size_t value_rest = attached ? next : next + 1;
    const Reading with_value = has_value_word ? read_command(level, args, value_rest) : Reading{level.cmd, level.path};
    const Reading without_value = attached ? with_value : read_command(level, args, next);
    // Read with a value, the option must take it there; a flag given "=value"
    // is answered there too.
    const Arg* value_arg = with_value.cmd != level.cmd ? find_long(*with_value.cmd, name) : nullptr;
    if (value_arg) {
        const bool takes_it = value_arg->action == ArgAction::Set
                                  ? attached || takes_as_value(*value_arg, args[next])
                                  : attached && value_arg->action == ArgAction::Flag;
        if (!takes_it) value_arg = nullptr;
    }
    const Arg* bare_arg =
        !attached && without_value.cmd != level.cmd ? find_long(*without_value.cmd, name) : nullptr;
    for (bool whole : {true, false}) {
        if (value_arg && (with_value.whole || !whole)) {
            if (value_arg->action == ArgAction::Flag)
                return unexpected({"'" + shown + "' belongs after the command '" +
                                   detail::command_line(bin_, with_value.path) + "' and takes no value"});
            std::string moved = attached ? shown + "=" + shell_word(*attached) : shown + " " + shell_word(args[next]);
            return unexpected({"'" + shown + "' belongs after the command: '" +
                               moved_line(args, option_at, value_rest, with_value.after_command, moved) + "'"});
        }
        if (bare_arg && (without_value.whole || !whole)) {
            const bool value_missing = bare_arg->action == ArgAction::Set && !bare_arg->value_optional;
            std::string moved = value_missing ? shown + " <" + bare_arg->value_name + ">" : shown;
            return unexpected({"'" + shown + "' belongs after the command" +
                               (value_missing ? " and needs a value" : "") + ": '" +
                               moved_line(args, option_at, next, without_value.after_command, moved) + "'"});
        }
    }

    std::optional<std::string> value = attached;
    if (!value && next < args.size() && !looks_like_option(args[next])) value = args[next];
    std::vector<std::string> names;
    for (const Arg& a : level.cmd->args)
        if (!a.positional && !a.hidden && !a.long_name.empty()) names.push_back(a.long_name);
    std::vector<std::string> tips;
    const std::string here = detail::command_line(bin_, level.path);
    auto elsewhere = commands_with_option(*level.cmd, lossy);
    const Arg* positional = positional_named(*level.cmd, lossy);
    std::string near = detail::closest(lossy, names);
    if (!elsewhere.empty()) {
        // The command the words name, read as above: with a value when the
        // option takes one there.
        const bool value_reading =
            has_value_word && std::any_of(elsewhere.begin(), elsewhere.end(), [&](const Owner& o) {
                return o.arg->action == ArgAction::Set && (attached || takes_as_value(*o.arg, args[next]));
            });
        const Reading& typed_command = value_reading ? with_value : without_value;
        if (typed_command.cmd != level.cmd) {
            // Those sharing most words with the command typed first.
            auto shared = [&](const Owner& o) {
                std::size_t n = 0;
                const std::size_t depth = level.path.size();
                while (n < o.path.size() && depth + n < typed_command.path.size() &&
                       o.path[n] == typed_command.path[depth + n])
                    ++n;
                return n;
            };
            std::stable_sort(elsewhere.begin(), elsewhere.end(),
                             [&](const Owner& a, const Owner& b) { return shared(a) > shared(b); });
            constexpr std::size_t kShown = 3;
            std::vector<std::string> owners;
            for (std::size_t k = 0; k < elsewhere.size() && k < kShown; ++k)
                owners.push_back(detail::command_line(here, elsewhere[k].path));
            tips.push_back("'" + shown + "' is not an option of '" + detail::command_line(bin_, typed_command.path) +
                           "'; it belongs to " + (elsewhere.size() > kShown ? "commands such as " : "") +
                           listed(owners));
        } else {
            const std::string owner = detail::command_line(here, elsewhere.front().path);
            tips.push_back("'" + shown + "' belongs to " + (elsewhere.size() > 1 ? "commands such as '" : "'") +
                           owner + "': put it after the command");
        }
    } else if (positional && value) {
        tips.push_back(arg_display(*positional) + " is given without an option name: '" + here + " " + typed(*value) +
                       "'");
    } else if (!near.empty()) {
        tips.push_back("a similar argument exists: '--" + near + "'");
    } else if (!positionals_of(*level.cmd).empty()) {
        tips.push_back("to pass '" + shown + "' as a value, use '-- " + shown + "'");
    }
    return unexpected(std::move(tips));
}

ParseOutcome Parser::help_subcommand(const Level& level, const std::vector<std::string>& args,
                                     std::size_t next) const {
    std::vector<std::string> path = level.path;
    const Command* cmd = level.cmd;
    for (std::size_t i = next; i < args.size(); ++i) {
        Level at{cmd, nullptr, path, {}, 0};
        if (!unicode::is_valid_utf8(args[i]))
            return fail(error(at, ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments"));
        const Command* sub = cmd->find_subcommand(args[i]);
        if (!sub) {
            std::vector<std::string> names;
            for (const Command& c : cmd->subcommands)
                if (!c.hidden) names.push_back(c.name);
            std::vector<std::string> tips;
            std::string near = detail::closest(args[i], names);
            if (!near.empty()) tips.push_back("a similar subcommand exists: '" + near + "'");
            return fail(error(at, ErrorKind::InvalidSubcommand, "unrecognized subcommand " + quoted(args[i]),
                              std::move(tips)));
        }
        path.push_back(sub->name);
        cmd = sub;
    }
    return help(path);
}

// Defaults, then the checks of each level, deepest first; then the values of
// global options are gathered from the deepest level that has them.
std::optional<ParseOutcome> Parser::finish(std::vector<Level>& levels) const {
    for (std::size_t n = levels.size(); n-- > 0;) {
        Level& level = levels[n];
        const Command& cmd = *level.cmd;
        for (const Arg& a : cmd.args)
            if (a.default_value && !level.matches->contains(a.id))
                level.matches->set(a.id, ArgValues{{*a.default_value}, true});
        bool has_subcommand = n + 1 < levels.size();
        if (!has_subcommand) {
            if (cmd.help_when_bare && level.given.empty()) {
                // Shown as the usage error, on standard error.
                ParseOutcome out;
                out.kind = ParseOutcome::Kind::Error;
                out.text = render_help(root_, level.path, bin_, widths_.err);
                return out;
            }
            if (cmd.subcommand_required) {
                const std::string words = detail::command_line(bin_, level.path);
                std::string list;
                for (const Command& c : cmd.subcommands) {
                    if (c.hidden) continue;
                    if (!list.empty()) list += ", ";
                    list += c.name;
                }
                std::string message = "'" + words + "' requires a subcommand but one was not provided";
                if (!list.empty()) message += "\n  [subcommands: " + list + "]";
                return fail(error(level, ErrorKind::MissingSubcommand, message));
            }
        }
        for (const std::string& id : level.given) {
            const Arg* a = cmd.find_arg(id);
            for (const std::string& other_id : level.given) {
                if (other_id == id) continue;
                const Arg* other = cmd.find_arg(other_id);
                bool clash = std::find(a->conflicts_with.begin(), a->conflicts_with.end(), other_id) !=
                                 a->conflicts_with.end() ||
                             std::find(other->conflicts_with.begin(), other->conflicts_with.end(), id) !=
                                 other->conflicts_with.end();
                if (clash)
                    return fail(error(level, ErrorKind::Conflict,
                                      "the argument '" + arg_display(*a) + "' cannot be used with '" +
                                          arg_display(*other) + "'"));
            }
        }
        std::string missing;
        for (const Arg& a : cmd.args)
            if (a.required && !level.matches->contains(a.id)) missing += "\n  " + arg_display(a);
        if (!missing.empty())
            return fail(error(level, ErrorKind::MissingRequired,
                              "the following required arguments were not provided:" + missing));
    }
    for (const Arg& g : levels.front().cmd->args) {
        if (!g.global) continue;
        const ArgValues* deepest = nullptr;
        for (const Level& level : levels) {
            auto it = level.matches->args().find(g.id);
            if (it != level.matches->args().end() && !it->second.from_default && !it->second.values.empty())
                deepest = &it->second;
        }
        if (!deepest) continue;
        ArgValues values = *deepest;
        for (Level& level : levels) level.matches->set(g.id, values);
    }
    return std::nullopt;
}

ParseOutcome Parser::run(const std::vector<std::string>& args) {
    ParseOutcome result;
    result.kind = ParseOutcome::Kind::Matched;
    std::vector<Level> levels;
    levels.push_back(Level{&root_, &result.matches, {}, {}, 0});
    bool options_ended = false;

    for (std::size_t i = 1; i < args.size(); ++i) {
        Level& level = levels.back();
        const Command& cmd = *level.cmd;
        const std::string& token = args[i];

        if (!options_ended && token == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && token.size() > 2 && token[0] == '-' && token[1] == '-') {
            std::string_view body = std::string_view(token).substr(2);
            auto eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            std::optional<std::string> attached;
            if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));
            const Arg* arg = find_long(cmd, name);
            if (!arg) return fail(*unknown_long(level, name.empty() ? body : name, attached, args, i + 1));
            if (arg->action == ArgAction::Help) return help(level.path);
            if (arg->action == ArgAction::Version) {
                result.kind = ParseOutcome::Kind::Version;
                result.text = root_.name + " " + root_.version + "\n";
                return result;
            }
            if (arg->action == ArgAction::Flag) {
                if (attached)
                    return fail(error(level, ErrorKind::NoMoreValues,
                                      "unexpected value " + quoted(*attached) + " for '" + arg_display(*arg) +
                                          "' found; no more were expected"));
                if (auto e = record(level, *arg, "true")) return fail(*e);
                continue;
            }
            std::string value;
            if (attached) {
                value = *attached;
            } else if (i + 1 < args.size() && takes_as_value(*arg, args[i + 1])) {
                value = args[++i];
            } else if (!arg->value_optional) {
                std::string message = "a value is required for '" + arg_display(*arg) + "' but none was supplied";
                if (!arg->possible_values.empty()) message += "\n" + possible_values_line(*arg);
                return fail(error(level, ErrorKind::MissingValue, message, {}, false));
            }
            if (auto e = record(level, *arg, std::move(value))) return fail(*e);
            continue;
        }
        if (!options_ended && looks_like_option(token)) {
            // A cluster of short options; only the built-in -h and -V exist.
            for (std::size_t k = 1; k < token.size(); ++k) {
                const Arg* arg = find_short(cmd, token[k]);
                if (!arg) {
                    std::size_t at = k;
                    char32_t c = unicode::next_scalar(token, at);
                    std::string shown = "-";
                    unicode::append_utf8(shown, c);
                    std::vector<std::string> tips;
                    if (!positionals_of(cmd).empty())
                        tips.push_back("to pass " + quoted(token) + " as a value, use '-- " +
                                       unicode::lossy_utf8(token) + "'");
                    return fail(error(level, ErrorKind::UnknownArgument, "unexpected argument '" + shown + "' found",
                                      std::move(tips)));
                }
                if (arg->action == ArgAction::Help) return help(level.path);
                if (arg->action == ArgAction::Version) {
                    result.kind = ParseOutcome::Kind::Version;
                    result.text = root_.name + " " + root_.version + "\n";
                    return result;
                }
                if (arg->action == ArgAction::Flag) {
                    if (auto e = record(level, *arg, "true")) return fail(*e);
                    continue;
                }
                std::string value = token.substr(k + 1);
                if (value.empty()) {
                    if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
                        value = args[++i];
                    } else if (!arg->value_optional) {
                        return fail(error(level, ErrorKind::MissingValue,
                                          "a value is required for '" + arg_display(*arg) + "' but none was supplied",
                                          {}, false));
                    }
                }
                if (auto e = record(level, *arg, std::move(value))) return fail(*e);
                break;
            }
            continue;
        }

        auto positionals = positionals_of(cmd);
        if (!options_ended && !cmd.subcommands.empty() && level.positional_index == 0) {
            if (!unicode::is_valid_utf8(token))
                return fail(error(level, ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments"));
            if (const Command* sub = cmd.find_subcommand(token)) {
                if (sub->is_help_command) return help_subcommand(level, args, i + 1);
                Level next;
                next.cmd = sub;
                next.matches = &level.matches->set_subcommand(sub->name);
                next.path = level.path;
                next.path.push_back(sub->name);
                levels.push_back(std::move(next));
                continue;
            }
            if (positionals.empty()) {
                std::vector<std::string> names;
                for (const Command& c : cmd.subcommands)
                    if (!c.hidden) names.push_back(c.name);
                std::vector<std::string> tips;
                std::string near = detail::closest(token, names);
                if (!near.empty()) tips.push_back("a similar subcommand exists: '" + near + "'");
                return fail(error(level, ErrorKind::InvalidSubcommand, "unrecognized subcommand " + quoted(token),
                                  std::move(tips)));
            }
        }
        if (level.positional_index >= positionals.size())
            return fail(error(level, ErrorKind::UnknownArgument, "unexpected argument " + quoted(token) + " found"));
        const Arg& arg = *positionals[level.positional_index];
        if (auto e = record(level, arg, token)) return fail(*e);
        if (!arg.repeatable) ++level.positional_index;
    }

    if (auto stop = finish(levels)) return *stop;
    return result;
}

}  // namespace

ParseOutcome parse(Command grammar, const std::vector<std::string>& args, HelpWidths widths) {
    const Command root = prepared(std::move(grammar));
    std::string bin = program_name(args.empty() ? std::string() : args[0], root);
    Parser parser(root, bin, widths);
    return parser.run(args);
}

}  // namespace kestrune::argparse
