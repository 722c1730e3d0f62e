// Placeholder console terminal until the real one lands.
#include "terminal.hpp"

namespace kestrune {

namespace {
struct PlaceholderTerminal : Terminal {
    Result<std::string> prompt(const std::string& label, const std::optional<std::string>&) override {
        return fail(CliError::usage("no input for '" + label + "'"));
    }
    Result<std::string> prompt_secret(const std::string& label) override {
        return fail(CliError::usage("cannot read '" + label + "': no terminal"));
    }
    Result<std::size_t> choose(const std::string& title, const std::vector<std::string>&) override {
        return fail(CliError::usage("nothing to choose for '" + title + "'"));
    }
    void say(const std::string&) override {}
    bool open_url(const std::string&) override { return false; }
};
}  // namespace

std::unique_ptr<Terminal> make_console_terminal() { return std::make_unique<PlaceholderTerminal>(); }

}  // namespace kestrune
