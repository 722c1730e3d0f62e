// The zsh script: nested _arguments calls, one per command level, with a
// state per level that hands the remaining words to the chosen subcommand,
// and a _describe function per level for the subcommand words.
#include <fmt/format.h>

#include "platform/completion_detail.hpp"

namespace kestrune::argparse::completion {

namespace {

// Inside single quotes.
std::string sq(std::string_view text) { return replace_all(text, "'", "'\\''"); }

// A text inside an _arguments item: brackets and colons are syntax there.
std::string spec_text(std::string_view text) {
    // Backslash, brackets and colons get a backslash, so "a[b]:c" becomes a\[b\]\:c.
    std::string out;
    for (char c : one_line(text)) {
        if (c == '\\' || c == '[' || c == ']' || c == ':') out += '\\';
        out += c;
    }
    return out;
}

// A word inside the "(a b c)" action.
std::string action_word(std::string_view text) {
    // Spaces, parentheses and shell-special characters are escaped so each value stays one word of
    // the list.
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == ' ' || c == '(' || c == ')' || c == ':' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

std::string value_action(const Arg& arg) {
    switch (value_completion(arg)) {
        case ValueCompletion::Values: {
            std::vector<std::string> words;
            for (const PossibleValue& v : arg.possible_values) words.push_back(action_word(v.name));
            return "(" + fmt::format("{}", fmt::join(words, " ")) + ")";
        }
        // Path values complete with _files; other values asking for files use _default.
        case ValueCompletion::Files: return arg.type == ValueType::Path ? "_files" : "_default";
        case ValueCompletion::Nothing: break;
    }
    // A single space as action makes _arguments show the message without offering completions,
    // which is what integer values get.
    return " ";
}

// Path {"kt", "set-up"} gives "kt__set_up", the middle of the name _kt__set_up_commands.
std::string function_id(const Node& node) { return replace_all(fmt::format("{}", fmt::join(node.path, "__")), "-", "_"); }

std::string option_specs(const Command& cmd) {
    std::string s;
    for (const Arg* arg : options_of(cmd)) {
        std::string repeat = arg->repeatable ? "*" : "";
        std::string help = spec_text(arg->help);
        for (const std::string& name : option_names(*arg)) {
            if (arg->action != ArgAction::Set) {
                s += fmt::format("'{}{}[{}]' \\\n", repeat, sq(name), sq(help));
                continue;
            }
            // A doubled colon marks the value as optional; the name= form lets the value be
            // attached or follow. A required FILE path gives '--output=[help]:FILE:_files'.
            std::string colons = arg->value_optional ? "::" : ":";
            s += fmt::format("'{}{}=[{}]{}{}:{}' \\\n", repeat, sq(name), sq(help), colons,
                             sq(spec_text(arg->value_name)), sq(value_action(*arg)));
        }
    }
    for (const Arg* arg : positionals_of(cmd)) {
        std::string lead = arg->repeatable ? (arg->required ? "*:" : "*::") : (arg->required ? ":" : "::");
        // The message falls back to the id without a value name, with the help after " -- ".
        std::string message = arg->value_name.empty() ? arg->id : arg->value_name;
        if (!arg->help.empty()) message += " -- " + one_line(arg->help);
        s += fmt::format("'{}{}:{}' \\\n", lead, sq(spec_text(message)), sq(value_action(*arg)));
    }
    return s;
}

void write_level(std::string& s, const Node& node, const std::vector<Node>& nodes, int depth) {
    const Command& cmd = *node.command;
    std::string id = function_id(node);
    // The state name joins the path with dashes, e.g. "kt-team".
    std::string state = fmt::format("{}", fmt::join(node.path, "-"));
    s += "_arguments \"${_arguments_options[@]}\" : \\\n";
    s += option_specs(cmd);
    if (!cmd.subcommands.empty()) {
        // The first word completes from this level's _describe function; all later words go to the
        // state handled below.
        s += fmt::format("\":: :_{}_commands\" \\\n", id);
        s += fmt::format("\"*::: :->{}\" \\\n", state);
    }
    s += "&& ret=0\n";
    if (cmd.subcommands.empty()) return;
    std::string pad(static_cast<std::size_t>(depth) * 4, ' ');
    s += pad + "case $state in\n";
    s += fmt::format("{}({})\n", pad, state);
    // The subcommand's name is put back as the first word and CURRENT moved by one, so the nested
    // _arguments sees it as the command word.
    s += pad + "    words=($line[1] \"${words[@]}\")\n";
    s += pad + "    (( CURRENT += 1 ))\n";
    s += fmt::format("{}    curcontext=\"${{curcontext%:*:*}}:{}-command-$line[1]:\"\n", pad, state);
    s += pad + "    case $line[1] in\n";
    for (const Command& sub : cmd.subcommands) {
        std::vector<std::string> path = node.path;
        path.push_back(sub.name);
        s += fmt::format("{}        ({})\n", pad, sub.name);
        // Two steps deeper means eight more spaces, so the nested case sits under its label.
        write_level(s, Node{&sub, path}, nodes, depth + 2);
        s += pad + "        ;;\n";
    }
    s += pad + "    esac\n";
    s += pad + "    ;;\n";
    s += pad + "esac\n";
}

}  // namespace

std::string zsh_script(const Command& view, std::string_view bin_name) {
    std::vector<Node> nodes = all_nodes(view, bin_name);
    std::string root_fn = "_" + replace_all(bin_name, "-", "_");
    std::string s;
    s += fmt::format("#compdef {}\n\n", bin_name);
    s += "autoload -U is-at-least\n\n";
    s += fmt::format("{}() {{\n", root_fn);
    s += "    typeset -A opt_args\n";
    s += "    typeset -a _arguments_options\n";
    s += "    local ret=1\n\n";
    // -S is passed only on zsh 5.2 or newer.
    s += "    if is-at-least 5.2; then\n";
    s += "        _arguments_options=(-s -S -C)\n";
    s += "    else\n";
    s += "        _arguments_options=(-s -C)\n";
    s += "    fi\n\n";
    s += "    local context curcontext=\"$curcontext\" state line\n";
    // The first node is the program itself, since all_nodes lists parents before children.
    write_level(s, nodes.front(), nodes, 1);
    s += "}\n\n";
    for (const Node& node : nodes) {
        // Only commands with subcommands get a _commands function, the same ones write_level
        // refers to.
        if (node.command->subcommands.empty()) continue;
        std::string id = function_id(node);
        s += fmt::format("(( $+functions[_{}_commands] )) ||\n", id);
        s += fmt::format("_{}_commands() {{\n", id);
        s += "    local commands; commands=(\n";
        for (const Command& sub : node.command->subcommands)
            s += fmt::format("'{}:{}' \\\n", sq(replace_all(sub.name, ":", "\\:")), sq(one_line(sub.about)));
        s += "    )\n";
        s += fmt::format("    _describe -t commands '{} commands' commands \"$@\"\n", sq(fmt::format("{}", fmt::join(node.path, " "))));
        s += "}\n\n";
    }
    // Runs the function when the file executes as it, as when autoloaded through #compdef; when
    // sourced, it registers the function with compdef instead.
    s += fmt::format("if [ \"$funcstack[1]\" = \"{}\" ]; then\n", root_fn);
    s += fmt::format("    {} \"$@\"\n", root_fn);
    s += "else\n";
    s += fmt::format("    compdef {} {}\n", root_fn, bin_name);
    s += "fi\n";
    return s;
}

}  // namespace kestrune::argparse::completion
