// The run sequence of one invocation and the context every command body gets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "render.hpp"
#include "terminal.hpp"

namespace kestrune {

using EnvMap = std::map<std::string, std::string>;

// The global options as typed on the command line; absent when not given.
struct GlobalOptions {
    std::optional<std::string> profile;
    std::optional<std::string> url;
    std::optional<std::string> team;
    std::optional<std::string> environment;
    std::optional<OutputFormat> output;  // Json when --json was given
    std::optional<std::string> token;
    std::optional<std::uint64_t> timeout;
};

struct ConfigPaths {
    std::filesystem::path config_file;
    std::filesystem::path credentials_file;
    std::filesystem::path sessions_dir;
};

struct CommandContext {
    GlobalOptions globals;
    ConfigPaths paths;
    EnvMap env;
    Terminal& terminal;
    // Streamed output (live stream, export to stdout). A body stops at its
    // first failed write and leaves the report to the end of the run.
    std::ostream& stdout_;
    bool stdout_is_terminal = false;
};

// The three file locations from KESTRUNE_CONFIG_FILE,
// KESTRUNE_SHARED_CREDENTIALS_FILE and the home directory; the usage error
// "cannot find the home directory; set {}" when a file has neither.
Result<ConfigPaths> compute_config_paths(const EnvMap& env);

// Steps 9-10 of the run: notices and rendered output, or the error in the
// given format; returns the exit code.
int print_command_result(const Result<CommandOutcome>& result, OutputFormat format, std::ostream& out,
                         std::ostream& err);

// One invocation: parse, locate, load, dispatch, print, then flush `out` and
// check it: a failed write is "cannot write to standard output: REASON (os
// error N)" and exit 1, a closed pipe (EPIPE) a quiet end with the run's own
// code. Returns the exit code.
int run(const std::vector<std::string>& args, EnvMap env, std::ostream& out, std::ostream& err,
        Terminal& terminal, bool stdout_is_terminal);

}  // namespace kestrune
