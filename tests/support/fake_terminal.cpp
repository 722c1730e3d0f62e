/*
 * Answers prompts, secrets and choices from TerminalScript in order, each kind with its own
 * cursor, and records every label, message and opened URL in the public vectors.
 */
#include "fake_terminal.hpp"

#include "platform/stdin_reader.hpp"
#include "platform/unicode.hpp"

namespace kestrune::testing {

FakeTerminal::FakeTerminal(TerminalScript script) : script_(std::move(script)) {}

Result<std::string> FakeTerminal::prompt(const std::string& label, const std::optional<std::string>& default_value) {
    prompt_labels.push_back(label);
    std::string answer;
    // Scripted answers come first; after them each prompt reads one line from the process-wide
    // reader, where end of input is a usage error.
    if (next_prompt_ < script_.prompts.size()) {
        answer = script_.prompts[next_prompt_++];
    } else {
        auto line = stdin_reader()->read_line();
        if (!line) return fail(error_from_io(line.error()));
        if (!*line) return fail(CliError::usage("no input for '" + label + "'"));
        answer = **line;
    }
    // Scripted and typed answers are trimmed alike; a blank answer yields the default, or ""
    // without one.
    std::string trimmed(unicode::trim(answer));
    if (trimmed.empty()) return default_value.value_or(std::string());
    return trimmed;
}

Result<std::string> FakeTerminal::prompt_secret(const std::string& label) {
    prompt_labels.push_back(label);
    // Secrets have no standard-input fallback and are returned untrimmed.
    if (next_secret_ >= script_.secrets.size())
        return fail(CliError::usage("cannot read '" + label + "' without a terminal"));
    return script_.secrets[next_secret_++];
}

Result<std::size_t> FakeTerminal::choose(const std::string& title, const std::vector<std::string>& items) {
    prompt_labels.push_back(title);
    if (next_choice_ >= script_.choices.size()) return fail(CliError::usage("no input for '" + title + "'"));
    std::size_t choice = script_.choices[next_choice_++];
    // The scripted index is consumed even when it is out of range for this list.
    if (choice >= items.size()) return fail(CliError::usage("no such choice"));
    return choice;
}

void FakeTerminal::say(const std::string& text) { said.push_back(text); }

bool FakeTerminal::open_url(const std::string& url) {
    opened_urls.push_back(url);
    return script_.open_url_succeeds;
}

}  // namespace kestrune::testing
