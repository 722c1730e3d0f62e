/*
 * Runs kestrune in process for tests and gives them a throwaway home directory whose files they
 * can seed and read back. run_kestrune swaps the process-wide stdin reader for one over the run's
 * text and puts the previous one back once run returns, then copies the captured streams and the
 * fake terminal's record into the result. TempHome makes its directory when built and deletes it,
 * contents included, when destroyed.
 */
#include "run_driver.hpp"

#include "platform/stdin_reader.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kestrune::testing {

RunResult run_kestrune(const std::vector<std::string>& args, const EnvMap& env, const std::string& stdin_text,
                       const TerminalScript& terminal_script, bool stdout_is_terminal) {
    std::vector<std::string> argv{"kestrune"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out, err;
    FakeTerminal terminal(terminal_script);
    auto previous = set_stdin_reader(StdinReader::from_text(stdin_text));
    RunResult result;
    result.exit_code = run(argv, env, out, err, terminal, stdout_is_terminal);
    set_stdin_reader(previous);
    result.out = out.str();
    result.err = err.str();
    result.prompt_labels = terminal.prompt_labels;
    result.said = terminal.said;
    result.opened_urls = terminal.opened_urls;
    return result;
}

TempHome::TempHome() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "kestrune-home-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place and creates the directory, so the pattern must
    // be a writable string and dir_ is taken from it afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

TempHome::~TempHome() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

EnvMap TempHome::env() const {
    return EnvMap{{"HOME", dir_.string()},
                  {"KESTRUNE_CONFIG_FILE", config_file().string()},
                  {"KESTRUNE_SHARED_CREDENTIALS_FILE", credentials_file().string()}};
}

void TempHome::write(const std::filesystem::path& path, const std::string& text) const {
    std::filesystem::path full = path.is_absolute() ? path : dir_ / path;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream file(full, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string TempHome::read(const std::filesystem::path& path) const {
    std::filesystem::path full = path.is_absolute() ? path : dir_ / path;
    std::ifstream file(full, std::ios::binary);
    // A file that cannot be opened reads as "", the same as an empty file.
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace kestrune::testing
