// One gzip member (RFC 1952) made in memory with zlib.
//
// The header is fixed: no file name, comment, extra field or header CRC,
// modification time 0, extra flags 0 and operating system 255 ("unknown"),
// so the same input gives the same header on every machine. zlib would
// otherwise write its build's OS code.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrune::gzip {

inline constexpr int kDefaultLevel = 6;

// The whole input compressed at `level` (0 to 9). zlib running out of
// memory is thrown as std::bad_alloc; any other zlib failure comes back as
// EIO.
std::expected<std::string, std::error_code> compress(std::string_view data, int level = kDefaultLevel);

namespace test_hooks {
// While set, every allocation zlib asks for is refused. Set it only while
// no compression runs.
void set_allocation_fault(bool fault);
}  // namespace test_hooks

}  // namespace kestrune::gzip
