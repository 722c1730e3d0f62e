/*
 * Reads test descriptors under time limits, using poll so that a silent pipe or pseudo-terminal
 * cannot block a test forever, and lists a directory's entries in a stable order.
 */
#include "support/test_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

namespace kestrune::testing {

std::string read_until(int fd, const std::string& wanted, std::chrono::milliseconds limit) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // `wanted` is searched in everything read so far, so it may span two reads; bytes after it
    // from the same read are returned too.
    while (out.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits at most 100 ms so the deadline is checked again; a timeout or poll error
        // just loops.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::string read_rest(int fd, std::chrono::milliseconds quiet) {
    std::string out;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // `quiet` bounds the silence between chunks, not the total time: steady output keeps the
        // loop going.
        if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no set order, hence the sort.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kestrune::testing
