// `edge snapshot verify`: checks a signed snapshot file offline against the
// trusted keys given on the command line. Purely local: no profile, no
// settings, no connection.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "errors.hpp"
#include "render.hpp"

namespace kestrune {

// Reads FILE whole and checks it (see check_snapshot in snapshot_format.hpp).
// Success is a KeyValue outcome holding the summary (featureCount,
// generatedAt, generatedAtUnixMs, keyId, teamId, verified); an unreadable
// file is the usage error "cannot read {}: {}", every other failure the
// error "snapshot not verified: {}".
Result<CommandOutcome> verify_snapshot(const std::filesystem::path& file, const std::vector<std::string>& trusted_keys);

}  // namespace kestrune
