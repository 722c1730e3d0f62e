// The text of a system error as every message of the program shows it.
#pragma once

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace kestrune {

// "{description} (os error {n})" for an errno value.
inline std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace kestrune
