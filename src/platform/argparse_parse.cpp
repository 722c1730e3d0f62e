// The parser: walks the argument list against a prepared grammar.
#include <algorithm>

#include "platform/argparse.hpp"
#include "platform/argparse_detail.hpp"
#include "platform/unicode.hpp"

namespace kestrune::argparse {

namespace {

// The state of one command level while its arguments are read.
struct Level {
    // The command being read at this level, with its matches. The matches point into the tree
    // rooted at the outcome's matches.
    const Command* cmd = nullptr;
    Matches* matches = nullptr;
    std::vector<std::string> path;   // subcommand words below the root
    // Each id is listed once. This list decides repeated options in record, conflicts in finish,
    // and whether a command was given bare.
    std::vector<std::string> given;  // ids given at this level, in order of first occurrence
    // Which of the command's positionals the next bare word fills. A repeatable positional never
    // moves it on.
    std::size_t positional_index = 0;
};

using detail::find_long;
using detail::find_short;
using detail::looks_like_option;
using detail::positionals_of;
using detail::takes_as_value;

// Words are made lossy UTF-8 first, so that invalid bytes can still be quoted in a message.
std::string quoted(std::string_view text) { return "'" + unicode::lossy_utf8(text) + "'"; }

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

// Keeps the root by reference. parse holds the prepared root as a local for the parser's whole
// life.
class Parser {
public:
    Parser(const Command& root, std::string bin, HelpWidths widths)
        : root_(root), bin_(std::move(bin)), widths_(widths) {}

    ParseOutcome run(const std::vector<std::string>& args);

private:
    // The error carries the level's path, so its usage line shows the command where the error
    // arose.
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
    // Help goes to standard output, so it is wrapped to the stdout width.
    ParseOutcome help(const std::vector<std::string>& path) const {
        ParseOutcome out;
        out.kind = ParseOutcome::Kind::Help;
        out.text = render_help(root_, path, bin_, widths_.out);
        return out;
    }

    std::optional<ParseError> check_value(const Level& level, const Arg& arg, const std::string& value) const;
    std::optional<ParseError> record(Level& level, const Arg& arg, std::string value) const;
    ParseError unknown_long(const Level& level, std::string_view name, const std::optional<std::string>& attached,
                            const std::vector<std::string>& args, std::size_t next) const;
    std::optional<ParseOutcome> finish(std::vector<Level>& levels) const;
    ParseOutcome help_subcommand(const Level& level, const std::vector<std::string>& args, std::size_t next) const;

    const Command& root_;
    std::string bin_;
    HelpWidths widths_;
};

std::optional<ParseError> Parser::check_value(const Level& level, const Arg& arg, const std::string& value) const {
    // Path values skip the UTF-8, value-list and number checks entirely. Their only check is that
    // they are not empty.
    if (arg.type == ValueType::Path) {
        if (value.empty())
            return error(level, ErrorKind::MissingValue,
                         "a value is required for '" + arg_display(arg) + "' but none was supplied", {}, false);
        return std::nullopt;
    }
    if (!unicode::is_valid_utf8(value))
        return error(level, ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments");
    if (!arg.possible_values.empty()) {
        // Every value is accepted, hidden ones too. Hidden values are left out only of the list
        // shown and of the suggestions.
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
        // For example, with signed_range(1, 10) the value "12" fails with "12 is not in 1..=10".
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
    // A repeated non-repeatable argument is rejected before its value is checked. Either failure
    // returns before anything is recorded.
    bool seen = std::find(level.given.begin(), level.given.end(), arg.id) != level.given.end();
    if (seen && !arg.repeatable)
        return error(level, ErrorKind::RepeatedOption,
                     "the argument '" + arg_display(arg) + "' cannot be used multiple times");
    if (arg.action == ArgAction::Set) {
        if (auto e = check_value(level, arg, value)) return e;
    }
    // A repeatable option or positional adds one value per occurrence under the same id.
    if (!seen) level.given.push_back(arg.id);
    level.matches->add_value(arg.id, std::move(value));
    return std::nullopt;
}

ParseError Parser::unknown_long(const Level& level, std::string_view name, const std::optional<std::string>& attached,
                                const std::vector<std::string>& args, std::size_t next) const {
    const detail::TipPlace place{level.cmd, level.path, level.positional_index, bin_};
    return error(level, ErrorKind::UnknownArgument, "unexpected argument '--" + unicode::lossy_utf8(name) + "' found",
                 detail::unknown_option_tips(place, name, attached, args, next));
}

// Every word after `help` is read as a subcommand name, even one that looks like an option. The
// help of the command those words reach is printed; the first unknown word is an error instead.
ParseOutcome Parser::help_subcommand(const Level& level, const std::vector<std::string>& args,
                                     std::size_t next) const {
    std::vector<std::string> path = level.path;
    const Command* cmd = level.cmd;
    for (std::size_t i = next; i < args.size(); ++i) {
        // This level has no matches. It only supplies the path for the error's usage line.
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
    // Counts n down from the deepest level to the root. Defaults are filled in before the required
    // check, so a required argument that has a default is never reported missing.
    for (std::size_t n = levels.size(); n-- > 0;) {
        Level& level = levels[n];
        const Command& cmd = *level.cmd;
        for (const Arg& a : cmd.args)
            if (a.default_value && !level.matches->contains(a.id))
                level.matches->set(a.id, ArgValues{{*a.default_value}, true});
        bool has_subcommand = n + 1 < levels.size();
        if (!has_subcommand) {
            // Only the deepest level is checked here. A command that needs a subcommand and was
            // given nothing at all shows its help as the error. If anything was given at that
            // level, the missing-subcommand error follows instead.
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
        // Every pair of given ids is tested, in both directions, so declaring the conflict on one
        // side is enough. Only the first clash found is reported. find_arg can be dereferenced
        // here because the ids in `given` come from this command's own arguments.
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
        // Every missing required argument is collected, so one error names them all.
        for (const Arg& a : cmd.args)
            if (a.required && !level.matches->contains(a.id)) missing += "\n  " + arg_display(a);
        if (!missing.empty())
            return fail(error(level, ErrorKind::MissingRequired,
                              "the following required arguments were not provided:" + missing));
    }
    // Globals are taken from the root's arguments. The loop keeps the last level, the deepest,
    // that has values that were actually given and not defaulted. Those values are then copied to
    // every level, replacing their defaults.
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

// Each level's matches live in the tree under result.matches. set_subcommand hands out a reference
// inside its shared_ptr, so the pointers stay valid while `levels` grows.
ParseOutcome Parser::run(const std::vector<std::string>& args) {
    ParseOutcome result;
    result.kind = ParseOutcome::Kind::Matched;
    std::vector<Level> levels;
    levels.push_back(Level{&root_, &result.matches, {}, {}, 0});
    bool options_ended = false;

    // Starts at 1 to skip the program path.
    for (std::size_t i = 1; i < args.size(); ++i) {
        Level& level = levels.back();
        const Command& cmd = *level.cmd;
        const std::string& token = args[i];

        // Only the first "--" ends the options. A later "--" is read as a positional.
        if (!options_ended && token == "--") {
            options_ended = true;
            continue;
        }
        // A bare "--" was handled above, so this branch needs a name after the dashes. Once the
        // options have ended, "--x" falls through to the positionals.
        if (!options_ended && token.size() > 2 && token[0] == '-' && token[1] == '-') {
            std::string_view body = std::string_view(token).substr(2);
            auto eq = body.find('=');
            std::string_view name = body.substr(0, eq);
            std::optional<std::string> attached;
            if (eq != std::string_view::npos) attached = std::string(body.substr(eq + 1));
            const Arg* arg = find_long(cmd, name);
            // For "--=x" the name is empty, so the error names the whole body instead.
            if (!arg) return fail(unknown_long(level, name.empty() ? body : name, attached, args, i + 1));
            // Help and version return at once, with no check of later words or of required
            // arguments.
            if (arg->action == ArgAction::Help) return help(level.path);
            if (arg->action == ArgAction::Version) {
                result.kind = ParseOutcome::Kind::Version;
                result.text = root_.name + " " + root_.version + "\n";
                return result;
            }
            if (arg->action == ArgAction::Flag) {
                // A flag rejects an attached value such as "--verbose=1".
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
        // A lone "-" does not look like an option, so it goes on to the positionals.
        if (!options_ended && looks_like_option(token)) {
            // A cluster of short options; only the built-in -h and -V exist.
            for (std::size_t k = 1; k < token.size(); ++k) {
                const Arg* arg = find_short(cmd, token[k]);
                if (!arg) {
                    std::size_t at = k;
                    // An unknown character is decoded as a whole scalar, so a multi-byte letter
                    // appears whole in the message.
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
                // A short option's value is the rest of the cluster. If nothing follows it, the
                // next word is used unless that word looks like an option; the long options'
                // hyphen rule does not apply here. break ends the cluster once the value is taken.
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
        // A bare word is matched against subcommands only before "--" and before any positional at
        // this level.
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
                // `level` may dangle after this push_back, so the loop continues at once and takes
                // a fresh reference.
                levels.push_back(std::move(next));
                continue;
            }
            // When the command also has positionals, an unknown word is taken as the first
            // positional instead of failing.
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
        // A repeatable positional stays current and takes every remaining bare word.
        if (!arg.repeatable) ++level.positional_index;
    }

    if (auto stop = finish(levels)) return *stop;
    return result;
}

}  // namespace

ParseOutcome parse(Command grammar, const std::vector<std::string>& args, HelpWidths widths) {
    // The prepared copy stays alive for the whole parse. With no arguments at all, the program
    // name is built from an empty path.
    const Command root = prepared(std::move(grammar));
    std::string bin = program_name(args.empty() ? std::string() : args[0], root);
    Parser parser(root, bin, widths);
    return parser.run(args);
}

}  // namespace kestrune::argparse
