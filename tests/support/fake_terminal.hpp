// A scripted Terminal for tests: answers come from the script (or, for
// prompts, from the lines of the test's standard input), and everything the
// program says or opens is recorded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "terminal.hpp"

namespace kestrune::testing {

struct TerminalScript {
    // Answers to prompt(), in order. When they run out, prompts read the next
    // line of standard input (the process-wide reader), as the console
    // terminal does.
    std::vector<std::string> prompts;
    // Answers to prompt_secret(); when they run out it fails as without a terminal.
    std::vector<std::string> secrets;
    // Zero-based answers to choose().
    std::vector<std::size_t> choices;
    bool open_url_succeeds = true;
    // The widths columns() reports: none, as when the streams are not terminals.
    std::optional<std::size_t> out_columns;
    std::optional<std::size_t> err_columns;
};

class FakeTerminal : public Terminal {
public:
    explicit FakeTerminal(TerminalScript script = {});

    Result<std::string> prompt(const std::string& label, const std::optional<std::string>& default_value) override;
    Result<std::string> prompt_secret(const std::string& label) override;
    Result<std::size_t> choose(const std::string& title, const std::vector<std::string>& items) override;
    void say(const std::string& text) override;
    bool open_url(const std::string& url) override;
    std::optional<std::size_t> columns(Stream stream) const override {
        return stream == Stream::Out ? script_.out_columns : script_.err_columns;
    }

    // What the program did with the terminal, in order.
    std::vector<std::string> prompt_labels;  // labels of prompt() and prompt_secret()
    std::vector<std::string> said;
    std::vector<std::string> opened_urls;

private:
    TerminalScript script_;
    std::size_t next_prompt_ = 0;
    std::size_t next_secret_ = 0;
    std::size_t next_choice_ = 0;
};

}  // namespace kestrune::testing
