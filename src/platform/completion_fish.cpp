// The fish script: a helper that walks the typed tokens to the command they
// name (skipping option values, counting positional words), and one
// `complete` line per option, subcommand and value list, each guarded by that
// command (and a positional's values by its place).
#include <fmt/format.h>

#include "platform/completion_detail.hpp"

namespace kestrune::argparse::completion {

namespace {

// Backslashes are doubled before quotes are escaped; in the other order the backslash added before
// each quote would be doubled too. "a'b" becomes 'a\'b'.
std::string quoted(std::string_view text) {
    return "'" + replace_all(replace_all(one_line(text), "\\", "\\\\"), "'", "\\'") + "'";
}

std::string node_id(const Node& node) { return fmt::format("{}", fmt::join(node.path, "__")); }

// One space-separated string, which fish splits into separate candidates when it evaluates the -a
// argument.
std::string names_of(const std::vector<PossibleValue>& values) {
    std::vector<std::string> names;
    for (const PossibleValue& v : values) names.push_back(v.name);
    return fmt::format("{}", fmt::join(names, " "));
}

}  // namespace

std::string fish_script(const Command& view, std::string_view bin_name) {
    std::vector<Node> nodes = all_nodes(view, bin_name);
    // Dashes become underscores, so every helper for "kt-dev" starts with __fish_kt_dev.
    std::string prefix = "__fish_" + replace_all(bin_name, "-", "_");
    std::string bin = quoted(bin_name);
    std::string s;
    // The step from a command and one typed word: the subcommand it names,
    // "skip" when the word is an option whose value follows, else nothing.
    s += fmt::format("function {}_step\n", prefix);
    // Both arguments are matched as one string, e.g. "kt team", which a subcommand case turns into
    // the id "kt__team"; an unmatched pair prints nothing.
    s += "    switch \"$argv[1] $argv[2]\"\n";
    for (const Node& node : nodes) {
        std::string id = node_id(node);
        for (const Command& sub : node.command->subcommands)
            s += fmt::format("        case {}\n            echo {}\n", quoted(id + " " + sub.name),
                             quoted(id + "__" + sub.name));
        std::vector<std::string> patterns;
        for (const Arg* arg : options_of(*node.command))
            if (takes_value(*arg))
                for (const std::string& name : option_names(*arg)) patterns.push_back(quoted(id + " " + name));
        if (!patterns.empty()) s += fmt::format("        case {}\n            echo skip\n", fmt::join(patterns, " "));
    }
    s += "    end\n";
    s += "end\n\n";
    s += fmt::format("function {}_command\n", prefix);
    // commandline -opc lists the tokens before the cursor without the one being completed; erasing
    // the first removes the program name.
    s += "    set -l tokens (commandline -opc)\n";
    s += "    set -e tokens[1]\n";
    s += fmt::format("    set -l command {}\n", bin);
    s += "    set -l skip 0\n";
    s += "    set -l position 0\n";
    s += "    for token in $tokens\n";
    s += "        if test $skip = 1\n";
    s += "            set skip 0\n";
    s += "            continue\n";
    s += "        end\n";
    // A --name=value token carries its own value, so it neither sets skip nor counts as a
    // positional.
    s += "        if string match -q -- '--*=*' $token\n";
    s += "            continue\n";
    s += "        end\n";
    s += fmt::format("        set -l next ({}_step $command $token)\n", prefix);
    s += "        if test \"$next\" = skip\n";
    s += "            set skip 1\n";
    s += "        else if test -n \"$next\"\n";
    s += "            set command $next\n";
    // Positions are counted per command, so entering a subcommand restarts them.
    s += "            set position 0\n";
    s += "        else if not string match -q -- '-*' $token\n";
    s += "            set position (math $position + 1)\n";
    s += "        end\n";
    s += "    end\n";
    // Two lines of output, read by callers as a list: [1] the command id, [2] the positional
    // count.
    s += "    echo $command\n";
    s += "    echo $position\n";
    s += "end\n\n";
    s += fmt::format("function {}_at\n", prefix);
    s += fmt::format("    test ({}_command)[1] = $argv[1]\n", prefix);
    s += "end\n\n";
    // At a command with this many positional words before the cursor; a
    // third argument "+" means at least that many.
    s += fmt::format("function {}_at_position\n", prefix);
    s += fmt::format("    set -l at ({}_command)\n", prefix);
    s += "    test \"$at[1]\" = $argv[1]; or return 1\n";
    s += "    if test \"$argv[3]\" = +\n";
    s += "        test $at[2] -ge $argv[2]\n";
    s += "    else\n";
    s += "        test $at[2] -eq $argv[2]\n";
    s += "    end\n";
    s += "end\n\n";
    // No file names unless a value asks for them.
    s += fmt::format("complete -c {} -f\n", bin);
    for (const Node& node : nodes) {
        const Command& cmd = *node.command;
        std::string guard = fmt::format("-n {}", quoted(fmt::format("{}_at {}", prefix, node_id(node))));
        for (const Arg* arg : options_of(cmd)) {
            std::string line = fmt::format("complete -c {} {}", bin, guard);
            // -s for a short name and -l for a long one; an option with both gets both on one
            // line.
            if (arg->short_name) line += fmt::format(" -s {}", arg->short_name);
            if (!arg->long_name.empty()) line += fmt::format(" -l {}", quoted(arg->long_name));
            if (!arg->help.empty()) line += fmt::format(" -d {}", quoted(arg->help));
            if (arg->action == ArgAction::Set) {
                // -r makes fish expect the value as the next word; an optional value leaves it
                // out, matching the walk, which treats such an option as a flag.
                if (!arg->value_optional) line += " -r";
                switch (value_completion(*arg)) {
                    case ValueCompletion::Values:
                        line += fmt::format(" -f -a {}", quoted(names_of(arg->possible_values)));
                        break;
                    case ValueCompletion::Files: line += " -F"; break;
                    case ValueCompletion::Nothing: line += " -f"; break;
                }
            }
            s += line + "\n";
        }
        // Subcommands are offered whenever the walk ends at this command, whatever the positional
        // count.
        for (const Command& sub : cmd.subcommands) {
            std::string line = fmt::format("complete -c {} {} -a {}", bin, guard, quoted(sub.name));
            if (!sub.about.empty()) line += fmt::format(" -d {}", quoted(sub.about));
            s += line + "\n";
        }
        std::vector<const Arg*> positionals = positionals_of(cmd);
        for (std::size_t k = 0; k < positionals.size(); ++k) {
            const Arg* arg = positionals[k];
            // A repeatable last positional matches its index or any higher one through "+"; with a
            // single repeatable positional, counts 0, 1 and 2 all match.
            bool open_ended = arg->repeatable && k + 1 == positionals.size();
            std::string at = fmt::format("-n {}", quoted(fmt::format("{}_at_position {} {}{}", prefix, node_id(node), k,
                                                                    open_ended ? " +" : "")));
            // A value list wins over file names; a positional with neither gets no line.
            if (!arg->possible_values.empty()) {
                for (const PossibleValue& v : arg->possible_values) {
                    std::string line = fmt::format("complete -c {} {} -a {}", bin, at, quoted(v.name));
                    if (!v.help.empty()) line += fmt::format(" -d {}", quoted(v.help));
                    s += line + "\n";
                }
            } else if (value_completion(*arg) == ValueCompletion::Files) {
                s += fmt::format("complete -c {} {} -F\n", bin, at);
            }
        }
    }
    return s;
}

}  // namespace kestrune::argparse::completion
