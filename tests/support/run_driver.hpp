// Drives `run` in process, the way the entry body does, with in-memory
// standard output and error, a scripted terminal and a made-up environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "fake_terminal.hpp"
#include "run.hpp"

namespace kestrune::testing {

struct RunResult {
    int exit_code = 0;
    std::string out;
    std::string err;
    // The terminal's record: prompts asked, lines said, URLs opened.
    std::vector<std::string> prompt_labels;
    std::vector<std::string> said;
    std::vector<std::string> opened_urls;
};

// `args` are the arguments after the program name ("kestrune" is put first).
// `stdin_text` is standard input for the run (prompts and `--data -`), as if
// piped in and then closed.
RunResult run_kestrune(const std::vector<std::string>& args, const EnvMap& env = {},
                       const std::string& stdin_text = {}, const TerminalScript& terminal_script = {},
                       bool stdout_is_terminal = false);

// A temporary home directory, removed with everything in it at the end. Its
// env() points KESTRUNE_CONFIG_FILE and KESTRUNE_SHARED_CREDENTIALS_FILE at
// .kestrune/config and .kestrune/credentials inside it.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path config_file() const { return dir_ / ".kestrune" / "config"; }
    std::filesystem::path credentials_file() const { return dir_ / ".kestrune" / "credentials"; }
    std::filesystem::path sessions_dir() const { return dir_ / ".kestrune" / "sessions"; }

    // HOME and the two file variables; add to it what a test needs.
    EnvMap env() const;

    void write_config(const std::string& text) const { write(config_file(), text); }
    void write_credentials(const std::string& text) const { write(credentials_file(), text); }
    // Writes a file (parents created) at a path relative to the home, or absolute.
    void write(const std::filesystem::path& path, const std::string& text) const;
    // The whole file, or "" when it does not exist.
    std::string read(const std::filesystem::path& path) const;

private:
    std::filesystem::path dir_;
};

}  // namespace kestrune::testing
