// The PowerShell script: a native argument completer that walks the command
// elements before the cursor to the command they name (skipping option
// values) and offers that command's completions, or the values of the
// option before the cursor.
#include <fmt/format.h>

#include "platform/completion_detail.hpp"

namespace kestrune::argparse::completion {

namespace {

// Single quotes; PowerShell also closes such a string at the typographic quotes.
std::string quoted(std::string_view text) {
    // Plain quotes are doubled, so "it's" becomes 'it''s'.
    std::string out = "'";
    std::string line = one_line(text);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\'') {
            out += "''";
            continue;
        }
        // U+2018..U+201B are E2 80 98..9B in UTF-8.
        if (static_cast<unsigned char>(line[i]) == 0xE2 && i + 2 < line.size() &&
            static_cast<unsigned char>(line[i + 1]) == 0x80 && static_cast<unsigned char>(line[i + 2]) >= 0x98 &&
            static_cast<unsigned char>(line[i + 2]) <= 0x9B) {
            // Each typographic quote is written twice, as a plain quote is doubled, so ‘ becomes
            // ‘‘; i then skips the two continuation bytes.
            out += line.substr(i, 3);
            out += line.substr(i, 3);
            i += 2;
            continue;
        }
        out += line[i];
    }
    return out + "'";
}

// A tooltip must not be empty.
std::string tooltip(std::string_view help, std::string_view fallback) {
    // An option "--team" without help, for example, gets '--team' as its tooltip.
    return quoted(help.empty() ? fallback : help);
}

}  // namespace

std::string powershell_script(const Command& view, std::string_view bin_name) {
    std::vector<Node> nodes = all_nodes(view, bin_name);
    std::string s;
    s += "using namespace System.Management.Automation\n";
    s += "using namespace System.Management.Automation.Language\n\n";
    s += fmt::format("Register-ArgumentCompleter -Native -CommandName {} -ScriptBlock {{\n", quoted(bin_name));
    s += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
    // Every command gets an entry, even an empty list; the walk also uses these keys to test
    // whether a word names a subcommand.
    s += "    $valueOptions = @{\n";
    for (const Node& node : nodes) {
        std::vector<std::string> names;
        for (const std::string& name : value_option_names(*node.command)) names.push_back(quoted(name));
        s += fmt::format("        {} = @({})\n", quoted(node_key(node)), fmt::join(names, ", "));
    }
    s += "    }\n";
    s += "    $optionValues = @{\n";
    for (const OptionValues& list : option_value_lists(nodes)) {
        std::vector<std::string> values;
        for (const std::string& v : list.values) values.push_back(quoted(v));
        // Keyed by command key and option name, e.g. "kt;team;--output", the string the walk
        // builds from $command and $lastOption.
        std::string key = quoted(node_key(*list.node) + ";" + list.option);
        s += fmt::format("        {} = @({})\n", key, fmt::join(values, ", "));
    }
    s += "    }\n\n";
    s += fmt::format("    $command = {}\n", quoted(bin_name));
    s += "    $skip = $false\n";
    s += "    $lastOption = ''\n";
    s += "    $elements = $commandAst.CommandElements\n";
    // Element 0 is the program name.
    s += "    for ($i = 1; $i -lt $elements.Count; $i++) {\n";
    s += "        $element = $elements[$i]\n";
    // Stops at the element that reaches the cursor, the word being completed, so only finished
    // words decide the command.
    s += "        if ($element.Extent.EndOffset -ge $cursorPosition) { break }\n";
    s += "        $word = $element.Extent.Text\n";
    s += "        if ($skip) { $skip = $false; continue }\n";
    s += "        if ($word.StartsWith('-')) {\n";
    // Options without a value are passed over; one with a value sets skip for the next element.
    s += "            if ($valueOptions[$command] -contains $word) { $skip = $true; $lastOption = $word }\n";
    s += "            continue\n";
    s += "        }\n";
    // Any other word moves to a subcommand when "$command;$word" is a known command key;
    // positional words change nothing.
    s += "        if ($valueOptions.ContainsKey(\"$command;$word\")) { $command = \"$command;$word\" }\n";
    s += "    }\n\n";
    // skip still set means the cursor is on that option's value; each value serves as text, list
    // text and tooltip.
    s += "    if ($skip) {\n";
    s += "        $values = $optionValues[\"$command;$lastOption\"]\n";
    s += "        $completions = @(foreach ($value in $values) {\n";
    s += "            [CompletionResult]::new($value, $value, [CompletionResultType]::ParameterValue, $value)\n";
    s += "        })\n";
    s += "    } else {\n";
    // Each block ends with break, so evaluation leaves the switch after the matching command's
    // block.
    s += "        $completions = @(switch ($command) {\n";
    for (const Node& node : nodes) {
        const Command& cmd = *node.command;
        s += fmt::format("            {} {{\n", quoted(node_key(node)));
        for (const Arg* arg : options_of(cmd))
            for (const std::string& name : option_names(*arg))
                s += fmt::format(
                    "                [CompletionResult]::new({0}, {0}, [CompletionResultType]::ParameterName, {1})\n",
                    quoted(name), tooltip(arg->help, name));
        for (const Command& sub : cmd.subcommands)
            s += fmt::format(
                "                [CompletionResult]::new({0}, {0}, [CompletionResultType]::ParameterValue, {1})\n",
                quoted(sub.name), tooltip(sub.about, sub.name));
        for (const Arg* arg : positionals_of(cmd))
            for (const PossibleValue& v : arg->possible_values)
                s += fmt::format(
                    "                [CompletionResult]::new({0}, {0}, [CompletionResultType]::ParameterValue, {1})\n",
                    quoted(v.name), tooltip(v.help, v.name));
        s += "                break\n";
        s += "            }\n";
    }
    s += "        })\n";
    s += "    }\n\n";
    // -like keeps only results starting with the typed text, compared case-insensitively, and the
    // rest are sorted by their list text.
    s += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n";
    s += "        Sort-Object -Property ListItemText\n";
    s += "}\n";
    return s;
}

}  // namespace kestrune::argparse::completion
