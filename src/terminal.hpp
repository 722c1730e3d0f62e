// The interactive terminal: prompts, secrets, choices, notices and the browser.
#pragma once

#include <cstddef>
#include <map>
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

    enum class Stream { Out, Err };
    // The width in columns of the terminal that standard output or error is
    // written to; none when that stream is not a terminal.
    virtual std::optional<std::size_t> columns(Stream stream) const { (void)stream; return std::nullopt; }
};

}  // namespace kestrune

namespace kestrune {

class StdinReader;

// Where the console terminal reads and writes. The defaults are the process's
// own; tests put a fixed input, a pipe or a browser environment in their place.
struct ConsoleIo {
    std::shared_ptr<StdinReader> input;  // null: the process-wide reader of standard input
    int error_fd = 2;                    // prompts, choice lists and notices
    // The environment the browser launcher sees; null: the process environment.
    const std::map<std::string, std::string>* browser_env = nullptr;
};

// The process's console terminal: stdin, stderr and the controlling terminal.
std::unique_ptr<Terminal> make_console_terminal();
std::unique_ptr<Terminal> make_console_terminal(ConsoleIo io);

}  // namespace kestrune
