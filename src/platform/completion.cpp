// The completion view of a grammar and the pieces every generator shares.
#include "platform/completion.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/completion_detail.hpp"

namespace kestrune::argparse {

namespace {

// `help a b` walks the same words as the commands it explains.
Command help_mirror(const Command& command) {
    // The mirror keeps only the name, the about text and the visible non-help subcommands,
    // recursively. It carries no args, so completing after help offers command words only.
    Command mirror(command.name, command.about);
    for (const Command& sub : command.subcommands)
        if (!sub.hidden && !sub.is_help_command) mirror.subcommands.push_back(help_mirror(sub));
    return mirror;
}

Command visible_part(const Command& command) {
    // Copied whole; args and subcommands are then rebuilt from the original with hidden parts left
    // out.
    Command view = command;
    view.args.clear();
    for (const Arg& arg : command.args) {
        if (arg.hidden) continue;
        Arg shown = arg;
        shown.hidden_aliases.clear();
        std::erase_if(shown.possible_values, [](const PossibleValue& v) { return v.hidden; });
        view.args.push_back(std::move(shown));
    }
    view.subcommands.clear();
    for (const Command& sub : command.subcommands) {
        if (sub.hidden) continue;
        // The help command's own subcommands are replaced by mirrors of its visible, non-help
        // siblings, at every level where a help command appears.
        if (sub.is_help_command) {
            Command help(sub.name, sub.about);
            help.is_help_command = true;
            for (const Command& sibling : command.subcommands)
                if (!sibling.hidden && !sibling.is_help_command) help.subcommands.push_back(help_mirror(sibling));
            view.subcommands.push_back(std::move(help));
        } else {
            view.subcommands.push_back(visible_part(sub));
        }
    }
    return view;
}

}  // namespace

// prepared runs on the grammar first, and the hidden parts are removed from its result.
Command completion_view(const Command& grammar) { return visible_part(prepared(grammar)); }

std::string completion_script(Shell shell, const Command& grammar, std::string_view bin_name) {
    Command view = completion_view(grammar);
    switch (shell) {
        case Shell::Bash: return completion::bash_script(view, bin_name);
        case Shell::Elvish: return completion::elvish_script(view, bin_name);
        case Shell::Fish: return completion::fish_script(view, bin_name);
        case Shell::PowerShell: return completion::powershell_script(view, bin_name);
        case Shell::Zsh: return completion::zsh_script(view, bin_name);
    }
    // Reached only for a value outside the enumerators, giving an empty script.
    return {};
}

namespace completion {

namespace {

// Pre-order: each command comes before its subcommands. Each Node points into the command tree, so
// the tree given to all_nodes must outlive the nodes.
void collect(const Command& command, std::vector<std::string> path, std::vector<Node>& out) {
    out.push_back(Node{&command, path});
    for (const Command& sub : command.subcommands) {
        std::vector<std::string> below = path;
        below.push_back(sub.name);
        collect(sub, std::move(below), out);
    }
}

}  // namespace

std::vector<Node> all_nodes(const Command& root, std::string_view bin_name) {
    std::vector<Node> nodes;
    // Example: bin "kt" with a subcommand "scan" gives paths ["kt"] and ["kt", "scan"], whose
    // node_key values are "kt" and "kt;scan".
    collect(root, {std::string(bin_name)}, nodes);
    return nodes;
}

std::vector<std::string> option_names(const Arg& arg) {
    std::vector<std::string> names;
    // Example: short 'v' and long "verbose" give "-v" and "--verbose"; either may be absent.
    if (arg.short_name) names.push_back(std::string("-") + arg.short_name);
    if (!arg.long_name.empty()) names.push_back("--" + arg.long_name);
    return names;
}

std::vector<const Arg*> options_of(const Command& command) {
    std::vector<const Arg*> list;
    for (const Arg& arg : command.args)
        if (!arg.positional) list.push_back(&arg);
    return list;
}

// Only a required value counts: a Set option whose value is optional, or an option with any other
// action, takes none here.
bool takes_value(const Arg& arg) { return !arg.positional && arg.action == ArgAction::Set && !arg.value_optional; }

std::string node_key(const Node& node) { return fmt::format("{}", fmt::join(node.path, ";")); }

std::vector<std::string> value_option_names(const Command& command) {
    std::vector<std::string> names;
    for (const Arg* arg : options_of(command))
        if (takes_value(*arg))
            for (const std::string& name : option_names(*arg)) names.push_back(name);
    return names;
}

std::vector<OptionValues> option_value_lists(const std::vector<Node>& nodes) {
    std::vector<OptionValues> lists;
    for (const Node& node : nodes)
        for (const Arg* arg : options_of(*node.command)) {
            // Only Set options with listed values get entries, one per name. Each entry points at
            // its Node inside `nodes`, which must not be resized or freed while the lists are in
            // use.
            if (arg->action != ArgAction::Set || arg->possible_values.empty()) continue;
            std::vector<std::string> values;
            for (const PossibleValue& v : arg->possible_values) values.push_back(v.name);
            for (const std::string& name : option_names(*arg)) lists.push_back({&node, name, values});
        }
    return lists;
}

ValueCompletion value_completion(const Arg& arg) {
    // Listed values come first, so a numeric option with possible values still completes them.
    // Other numbers complete nothing, and anything else completes file names.
    if (!arg.possible_values.empty()) return ValueCompletion::Values;
    if (arg.type == ValueType::Signed || arg.type == ValueType::Unsigned) return ValueCompletion::Nothing;
    return ValueCompletion::Files;
}

std::string one_line(std::string_view text) {
    std::string line;
    // Each newline, carriage return or tab becomes one space, so "\r\n" gives two.
    for (char c : text) line += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    return line;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        // Scans left to right without overlap, so replacing "aa" in "aaa" by "b" gives "ba".
        std::size_t found = text.find(from, at);
        if (found == std::string_view::npos) break;
        out.append(text.substr(at, found - at));
        out.append(to);
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace completion

}  // namespace kestrune::argparse
