// Small I/O helpers shared by tests: reading a descriptor (a pipe or a
// pseudo-terminal master) with time limits, and listing a directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrune::testing {

// Reads what is available on fd until `wanted` appears, end of file, or
// `limit` passes.
std::string read_until(int fd, const std::string& wanted,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// Reads until end of file or until nothing arrives for `quiet` (a
// pseudo-terminal master never ends while a slave is open).
std::string read_rest(int fd, std::chrono::milliseconds quiet = std::chrono::milliseconds(5000));

// The names of the entries of `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace kestrune::testing
