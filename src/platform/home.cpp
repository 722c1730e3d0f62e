/*
 * Finds the user's home directory from HOME or the user database, unless a test has installed a
 * replacement lookup, which is held under a mutex.
 */
#include "platform/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace kestrune::platform {

namespace {

std::mutex lookup_mutex;
std::function<std::optional<std::filesystem::path>()> lookup_override;

std::optional<std::filesystem::path> real_home_directory() {
    const char* home = std::getenv("HOME");
    if (home && *home) return std::filesystem::path(home);
    // sysconf can return -1 for no limit; a 16384-byte buffer is used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A failed lookup or no entry for the uid gives nullopt.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> home_directory() {
    std::function<std::optional<std::filesystem::path>()> lookup;
    {
        std::lock_guard<std::mutex> lock(lookup_mutex);
        // The function is copied under the lock and called after it is released, so a slow lookup
        // never holds the mutex.
        lookup = lookup_override;
    }
    return lookup ? lookup() : real_home_directory();
}

void set_home_directory_lookup(std::function<std::optional<std::filesystem::path>()> lookup) {
    std::lock_guard<std::mutex> lock(lookup_mutex);
    lookup_override = std::move(lookup);
}

}  // namespace kestrune::platform
