// The user's home directory: HOME when set and not empty, else the user
// database entry of the current user.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace kestrune::platform {

std::optional<std::filesystem::path> home_directory();

// Replaces the lookup, for tests that need a machine without a home
// directory; an empty function restores the real lookup.
void set_home_directory_lookup(std::function<std::optional<std::filesystem::path>()> lookup);

}  // namespace kestrune::platform
