// The bash script: one function that walks the typed words to the command
// they name (skipping option values and counting positional words), then
// offers that command's option names, subcommands, the values of the
// positional at the cursor's place, or the values of the option that the
// word under the cursor belongs to.
#include <fmt/format.h>

#include "platform/completion_detail.hpp"

namespace kestrune::argparse::completion {

namespace {

// A single-quoted bash word.
std::string quoted(std::string_view text) { return "'" + replace_all(text, "'", "'\\''") + "'"; }

// Joins the path with "__", so {"kt", "team"} gives "kt__team"; this id is what the script keeps
// in ${cmd} and the left half of every case label.
std::string node_id(const Node& node) { return fmt::format("{}", fmt::join(node.path, "__")); }

// COMPREPLY set to those of `words` that match the variable `var`.
std::string compgen(const std::vector<std::string>& words, std::string_view var = "cur") {
    // The words go to compgen -W as one single-quoted list that compgen splits again; {"--team",
    // "-h"} gives COMPREPLY=( $(compgen -W '--team -h' -- "${cur}") ).
    std::string list = fmt::format("{}", fmt::join(words, " "));
    return fmt::format("COMPREPLY=( $(compgen -W {} -- \"${{{}}}\") )", quoted(list), var);
}

std::vector<std::string> names_of(const std::vector<PossibleValue>& values) {
    std::vector<std::string> names;
    for (const PossibleValue& v : values) names.push_back(v.name);
    return names;
}

// COMPREPLY for a value of `arg` matching "${value}".
std::string value_reply(const Arg& arg) {
    // Matches against ${value} rather than ${cur}: with the cursor on the "=" of "--team =", the
    // script empties value, so every listed value is offered.
    switch (value_completion(arg)) {
        case ValueCompletion::Values:
            return compgen(names_of(arg.possible_values), "value");
        case ValueCompletion::Files:
            // compopt -o filenames makes bash treat the replies as file names; its error output is
            // discarded when compopt fails.
            return "compopt -o filenames 2>/dev/null; COMPREPLY=( $(compgen -f -- \"${value}\") )";
        case ValueCompletion::Nothing:
            break;
    }
    return "COMPREPLY=()";
}

}  // namespace

std::string bash_script(const Command& view, std::string_view bin_name) {
    std::vector<Node> nodes = all_nodes(view, bin_name);
    std::string fn = "_" + replace_all(bin_name, "-", "_");
    std::string s;
    s += fmt::format("{}() {{\n", fn);
    s += "    local cur prev cmd word skip opt value i npos\n";
    s += "    COMPREPLY=()\n";
    s += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
    s += "    prev=\"\"\n";
    // With the cursor on the first word there is no previous word, so prev stays empty.
    s += "    if (( COMP_CWORD > 0 )); then prev=\"${COMP_WORDS[COMP_CWORD-1]}\"; fi\n";
    s += fmt::format("    cmd={}\n", quoted(bin_name));
    s += "    skip=\"\"\n";
    s += "    npos=0\n";
    // Walks only finished words, from the first after the program name to the one before the
    // cursor; a value option as the last of them leaves skip set for the step below.
    s += "    for (( i = 1; i < COMP_CWORD; i++ )); do\n";
    s += "        word=\"${COMP_WORDS[i]}\"\n";
    // "--team=x" arrives as "--team" "=" "x": the word after "=" is a value.
    s += "        if [[ \"${word}\" == \"=\" ]]; then skip=1; continue; fi\n";
    // skip swallows exactly one word, the value of the option before it.
    s += "        if [[ -n \"${skip}\" ]]; then skip=\"\"; continue; fi\n";
    // The key pairs the current command with the word, e.g. "kt,team"; a subcommand label moves
    // cmd to "kt__team" and restarts npos, which counts positionals per command.
    s += "        case \"${cmd},${word}\" in\n";
    for (const Node& node : nodes) {
        std::string id = node_id(node);
        for (const Command& sub : node.command->subcommands)
            s += fmt::format("            {}) cmd={}; npos=0 ;;\n", quoted(id + "," + sub.name),
                             quoted(id + "__" + sub.name));
        // All names of this command's value-taking options form one pattern list, e.g.
        // 'kt,--team'|'kt,-t', that sets skip.
        std::vector<std::string> patterns;
        for (const Arg* arg : options_of(*node.command))
            if (takes_value(*arg))
                for (const std::string& name : option_names(*arg)) patterns.push_back(quoted(id + "," + name));
        if (!patterns.empty()) s += fmt::format("            {}) skip=1 ;;\n", fmt::join(patterns, "|"));
    }
    // Any other word that does not start with "-" counts as a positional; flags leave cmd and npos
    // as they are.
    s += "            *) if [[ \"${word}\" != -* ]]; then npos=$(( npos + 1 )); fi ;;\n";
    s += "        esac\n";
    s += "    done\n";
    s += "\n";
    // The word under the cursor is an option's value.
    s += "    opt=\"${prev}\"\n";
    s += "    value=\"${cur}\"\n";
    s += "    if [[ \"${cur}\" == \"=\" ]]; then\n";
    s += "        skip=1\n";
    s += "        value=\"\"\n";
    s += "    elif [[ \"${prev}\" == \"=\" ]] && (( COMP_CWORD >= 2 )); then\n";
    s += "        opt=\"${COMP_WORDS[COMP_CWORD-2]}\"\n";
    s += "    fi\n";
    // skip still set means the cursor word belongs to an option; the reply comes from that option
    // alone and the return keeps command words out.
    s += "    if [[ -n \"${skip}\" ]]; then\n";
    s += "        case \"${cmd},${opt}\" in\n";
    for (const Node& node : nodes) {
        std::string id = node_id(node);
        for (const Arg* arg : options_of(*node.command)) {
            // Every Set option gets a label, including one with an optional value that never sets
            // skip in the walk, so "--sso=" still completes its values.
            if (arg->action != ArgAction::Set) continue;
            std::vector<std::string> patterns;
            for (const std::string& name : option_names(*arg)) patterns.push_back(quoted(id + "," + name));
            s += fmt::format("            {}) {} ;;\n", fmt::join(patterns, "|"), value_reply(*arg));
        }
    }
    s += "        esac\n";
    s += "        return 0\n";
    s += "    fi\n";
    s += "\n";
    s += "    case \"${cmd}\" in\n";
    for (const Node& node : nodes) {
        const Command& cmd = *node.command;
        std::vector<std::string> options;
        for (const Arg* arg : options_of(cmd))
            for (const std::string& name : option_names(*arg)) options.push_back(name);
        const std::string options_reply = compgen(options);
        std::vector<std::string> subcommands;
        for (const Command& sub : cmd.subcommands) subcommands.push_back(sub.name);
        std::vector<const Arg*> positionals = positionals_of(cmd);
        s += fmt::format("        {})\n", quoted(node_id(node)));
        s += "            if [[ \"${cur}\" == -* ]]; then\n";
        s += fmt::format("                {}\n", options_reply);
        s += "            else\n";
        if (positionals.empty()) {
            if (subcommands.empty())
                s += fmt::format("                {}\n", options_reply);
            else
                s += fmt::format("                {}\n", compgen(subcommands));
        } else {
            // The positional at the cursor's place; past the last, the options.
            s += "                case \"${npos}\" in\n";
            bool open_ended = false;
            for (std::size_t k = 0; k < positionals.size(); ++k) {
                const Arg& arg = *positionals[k];
                // The first positional shares its place with the subcommand names, so both are
                // offered there.
                std::vector<std::string> words = k == 0 ? subcommands : std::vector<std::string>{};
                for (const PossibleValue& v : arg.possible_values) words.push_back(v.name);
                bool files = value_completion(arg) == ValueCompletion::Files;
                std::string reply;
                if (!words.empty())
                    reply = compgen(words);
                // File names are appended with += so the listed words stay in the reply.
                if (files)
                    reply += std::string(reply.empty() ? "" : "; ") +
                             "compopt -o filenames 2>/dev/null; COMPREPLY+=( $(compgen -f -- \"${cur}\") )";
                // A positional with nothing to complete falls back to the options.
                if (reply.empty()) reply = options_reply;
                // A repeatable last positional takes the label "*", covering its index and every
                // later one; with two positionals, the second repeatable, npos 1 and npos 5 both
                // land there.
                open_ended = arg.repeatable && k + 1 == positionals.size();
                s += fmt::format("                    {}) {} ;;\n", open_ended ? "*" : std::to_string(k), reply);
            }
            if (!open_ended) s += fmt::format("                    *) {} ;;\n", options_reply);
            s += "                esac\n";
        }
        s += "            fi\n";
        s += "            ;;\n";
    }
    s += "    esac\n";
    s += "    return 0\n";
    s += "}\n";
    s += "\n";
    s += fmt::format("complete -F {} {}\n", fn, quoted(bin_name));
    return s;
}

}  // namespace kestrune::argparse::completion
