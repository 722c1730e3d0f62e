// The elvish script: an argument completer that walks the typed words to the
// command they name (skipping option values) and offers that command's
// candidates, or the values of the option before the cursor.
#include <fmt/format.h>

#include "platform/completion_detail.hpp"

namespace kestrune::argparse::completion {

namespace {

// Elvish single-quoted strings escape a quote by doubling it, so "it's" becomes 'it''s'; one_line
// first keeps the text on one line.
std::string quoted(std::string_view text) { return "'" + replace_all(one_line(text), "'", "''") + "'"; }

}  // namespace

std::string elvish_script(const Command& view, std::string_view bin_name) {
    std::vector<Node> nodes = all_nodes(view, bin_name);
    std::string s;
    s += "use builtin;\n";
    s += "use str;\n\n";
    s += fmt::format("set edit:completion:arg-completer[{}] = {{|@words|\n", quoted(bin_name));
    s += "    fn spaces {|n|\n";
    s += "        builtin:repeat $n ' ' | str:join ''\n";
    s += "    }\n";
    s += "    fn cand {|text desc|\n";
    // The display pads the name to 14 columns, measured by wcswidth so wide characters count by
    // their width, then puts the description after it.
    s += "        edit:complex-candidate $text &display=$text' '(spaces (- 14 (wcswidth $text)))$desc\n";
    s += "    }\n";
    // Options whose value is the next word, per command.
    s += "    var value-options = [\n";
    // Every command gets an entry, even an empty list, so the lookup by the current command in the
    // walk below always finds a key.
    for (const Node& node : nodes) {
        std::vector<std::string> names;
        for (const std::string& name : value_option_names(*node.command)) names.push_back(quoted(name));
        s += fmt::format("        &{}= [{}]\n", quoted(node_key(node)), fmt::join(names, " "));
    }
    s += "    ]\n";
    // Candidates for the value of an option, keyed by command and option.
    std::string option_values;
    for (const OptionValues& list : option_value_lists(nodes)) {
        std::vector<std::string> values;
        for (const std::string& v : list.values) values.push_back(quoted(v));
        // Keys join the command key and the option name, e.g. "kt;team;--output", the same string
        // the script builds from $command and $last-option.
        std::string key = quoted(node_key(*list.node) + ";" + list.option);
        option_values += fmt::format("        &{}= [{}]\n", key, fmt::join(values, " "));
    }
    // "[&]" is the empty map; "[]" would be a list.
    s += option_values.empty() ? std::string("    var option-values = [&]\n")
                               : "    var option-values = [\n" + option_values + "    ]\n";
    s += "    var completions = [\n";
    // Each command maps to a closure that emits its candidates: option names, then subcommands,
    // then the possible values of its positionals.
    for (const Node& node : nodes) {
        const Command& cmd = *node.command;
        s += fmt::format("        &{}= {{\n", quoted(node_key(node)));
        for (const Arg* arg : options_of(cmd))
            for (const std::string& name : option_names(*arg))
                s += fmt::format("            cand {} {}\n", quoted(name), quoted(arg->help));
        for (const Command& sub : cmd.subcommands)
            s += fmt::format("            cand {} {}\n", quoted(sub.name), quoted(sub.about));
        for (const Arg* arg : positionals_of(cmd))
            for (const PossibleValue& v : arg->possible_values)
                s += fmt::format("            cand {} {}\n", quoted(v.name), quoted(v.help));
        s += "        }\n";
    }
    s += "    ]\n";
    s += fmt::format("    var command = {}\n", quoted(bin_name));
    s += "    var skip = $false\n";
    s += "    var last-option = ''\n";
    // The slice drops the program name and the word under the cursor, so only finished words are
    // walked.
    s += "    for word $words[1..-1] {\n";
    s += "        if $skip {\n";
    s += "            set skip = $false\n";
    s += "        } elif (str:has-prefix $word '-') {\n";
    s += "            if (has-value $value-options[$command] $word) {\n";
    s += "                set skip = $true\n";
    s += "                set last-option = $word\n";
    s += "            }\n";
    // A word is a subcommand when the extended key exists in completions; positional words leave
    // the command unchanged.
    s += "        } elif (has-key $completions $command';'$word) {\n";
    s += "            set command = $command';'$word\n";
    s += "        }\n";
    s += "    }\n";
    // skip still set means the cursor is on an option's value: its list when it has one, otherwise
    // nothing, since the last branch needs skip to be false.
    s += "    if (and $skip (has-key $option-values $command';'$last-option)) {\n";
    s += "        all $option-values[$command';'$last-option]\n";
    s += "    } elif (not $skip) {\n";
    s += "        $completions[$command]\n";
    s += "    }\n";
    s += "}\n";
    return s;
}

}  // namespace kestrune::argparse::completion
