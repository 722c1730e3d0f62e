// Reads a secret from the controlling terminal with echo off. Standard input
// is never read, so piping it does not feed the secret. The terminal's
// settings are restored on every path, including SIGINT, SIGTERM, SIGHUP and
// SIGQUIT, which restore the settings and then take their usual course.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace kestrune {

struct SecretReadFailure {
    // The process has no controlling terminal (opening it failed with ENXIO,
    // ENODEV or ENOTTY), as in a CI job or a detached process.
    bool no_terminal = false;
    std::string text;  // the platform's error text
};

// Writes `prompt` to the controlling terminal, reads one line without echo
// and returns it without its line break, otherwise unchanged. Fails (with the
// platform's error text) without a controlling terminal, on any open, write or
// read error, when input ends before anything was typed, on an interrupted
// read and on text that is not UTF-8.
std::expected<std::string, SecretReadFailure> read_secret_from_terminal(std::string_view prompt);

}  // namespace kestrune
