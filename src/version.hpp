// The program's version, as `--version` prints it and uploads report it.
#pragma once

#include <string_view>

namespace kestrune {

inline constexpr std::string_view kVersion = "2.0.1";

}  // namespace kestrune
