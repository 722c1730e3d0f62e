// The interactive terminal: prompts, secrets, choices, notices and the browser.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"

namespace kestrune {

class Terminal {
public:
    virtual ~Terminal() = default;
    // "{label} [{default}]: " on stderr, one trimmed line from stdin; empty answer -> default.
    virtual Result<std::string> prompt(const std::string& label, const std::optional<std::string>& default_value) = 0;
    // Read from the controlling terminal with echo off; never from stdin.
    virtual Result<std::string> prompt_secret(const std::string& label) = 0;
    // Zero-based index of the chosen item.
    virtual Result<std::size_t> choose(const std::string& title, const std::vector<std::string>& items) = 0;
    // A line on stderr.
    virtual void say(const std::string& text) = 0;
    // True when a browser launcher succeeded.
    virtual bool open_url(const std::string& url) = 0;
};

}  // namespace kestrune

namespace kestrune {
// The process's console terminal: stdin, stderr and the controlling terminal.
std::unique_ptr<Terminal> make_console_terminal();
}  // namespace kestrune
