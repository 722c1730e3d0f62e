// The console terminal: prompts on standard error answered from the shared
// reader of standard input, secrets from the controlling terminal, and the
// browser launcher.
#include "terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "platform/browser.hpp"
#include "platform/fs.hpp"
#include "platform/secret_prompt.hpp"
#include "platform/stdin_reader.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

Status write_text(int fd, std::string_view text) {
    if (auto written = write_all(fd, text); !written) return fail(error_from_io(written.error()));
    return {};
}

// A choice answer: ASCII digits with an optional leading "+", nothing else.
std::optional<std::uint64_t> parse_choice(std::string_view answer) {
    if (answer.starts_with('+')) answer.remove_prefix(1);
    if (answer.empty()) return std::nullopt;
    for (char c : answer)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t number = 0;
    auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), number);
    if (ec != std::errc() || end != answer.data() + answer.size()) return std::nullopt;
    return number;
}

class ConsoleTerminal : public Terminal {
public:
    explicit ConsoleTerminal(ConsoleIo io) : io_(std::move(io)) {}

    Result<std::string> prompt(const std::string& label, const std::optional<std::string>& default_value) override {
        std::string shown = unicode::escape_controls(label);
        std::string text = default_value
                               ? fmt::format("{} [{}]: ", shown, unicode::escape_controls(*default_value))
                               : fmt::format("{}: ", shown);
        if (auto written = write_text(io_.error_fd, text); !written) return fail(written.error());
        std::shared_ptr<StdinReader> reader = input();
        auto line = reader->read_line();
        // Only a terminal's echo of Enter ends the prompt's line; after piped
        // input, end of input or a failed read the line is ended here, so what
        // follows (the next prompt, an error) starts on a line of its own.
        bool line_ended = line && *line && (**line).ends_with('\n') && reader->is_terminal();
        if (!line_ended) {
            auto broken = write_text(io_.error_fd, "\n");
            if (!broken && line && *line) return fail(broken.error());
        }
        if (!line) return fail(error_from_io(line.error()));
        if (!*line) return fail(CliError::usage(fmt::format("no input for '{}'", label)));
        if (!unicode::is_valid_utf8(**line)) return fail(CliError::other("stream did not contain valid UTF-8"));
        std::string_view answer = unicode::trim(**line);
        if (answer.empty()) return default_value.value_or(std::string());
        return std::string(answer);
    }

    Result<std::string> prompt_secret(const std::string& label) override {
        auto secret = read_secret_from_terminal(fmt::format("{}: ", unicode::escape_controls(label)));
        if (secret) return std::move(*secret);
        // Without a terminal no one can type a password: say what works instead.
        std::string why = secret.error().no_terminal
                              ? "there is no terminal to read a password from; in scripts, use a token (--token or "
                                "KESTRUNE_TOKEN)"
                              : secret.error().text;
        return fail(CliError::usage(fmt::format("cannot read '{}': {}", label, why)));
    }

    Result<std::size_t> choose(const std::string& title, const std::vector<std::string>& items) override {
        if (items.empty()) return fail(CliError::usage(fmt::format("nothing to choose for '{}'", title)));
        std::string list = fmt::format("{}:\n", unicode::escape_controls(title));
        for (std::size_t i = 0; i < items.size(); ++i)
            list += fmt::format("  {}) {}\n", i + 1, unicode::escape_controls(items[i]));
        if (auto written = write_text(io_.error_fd, list); !written) return fail(written.error());
        for (;;) {
            auto answer = prompt("Choose a number", std::string("1"));
            if (!answer) return fail(answer.error());
            auto number = parse_choice(*answer);
            if (number && *number >= 1 && *number <= items.size()) return static_cast<std::size_t>(*number - 1);
            auto written = write_text(io_.error_fd, fmt::format("enter a number from 1 to {}\n", items.size()));
            if (!written) return fail(written.error());
        }
    }

    // Texts shown here may come from a server (device-code pages, provider
    // names): controls are shown escaped, never sent to the terminal.
    void say(const std::string& text) override {
        (void)write_all(io_.error_fd, unicode::escape_controls(text) + "\n");
    }

    bool open_url(const std::string& url) override {
        if (io_.browser_env) return browser::open_url(url, *io_.browser_env, std::chrono::seconds(5));
        return browser::open_url(url);
    }

    std::optional<std::size_t> columns(Stream stream) const override {
        struct winsize size {};
        int fd = stream == Stream::Out ? 1 : io_.error_fd;
        if (!isatty(fd) || ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
        return size.ws_col;
    }

private:
    std::shared_ptr<StdinReader> input() const { return io_.input ? io_.input : stdin_reader(); }

    ConsoleIo io_;
};

}  // namespace

std::unique_ptr<Terminal> make_console_terminal() { return make_console_terminal(ConsoleIo{}); }

std::unique_ptr<Terminal> make_console_terminal(ConsoleIo io) { return std::make_unique<ConsoleTerminal>(std::move(io)); }

}  // namespace kestrune
