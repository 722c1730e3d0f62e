// Opening a file below a directory without leaving it: no symbolic link is
// followed in any component, and no ".." climbs out. For files that a
// scanned tree supplies, whose folders may be swapped for links at any time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrune::beneath {

// Opens `relative` ("/"-separated, no empty, "." or ".." component) below the
// directory `dir_fd` with `flags` (O_NOFOLLOW is implied). Returns the
// descriptor, or -errno: ELOOP when a component is a symbolic link, EXDEV
// for a ".." component, and the open's own errors otherwise. Paths longer
// than PATH_MAX are opened one folder at a time, never refused for length.
int open(int dir_fd, const std::string& relative, int flags);

// Errors that mean the entry is no longer what a listing saw there: gone,
// turned into a link, or into another kind of file.
bool is_gone(int error);
// Errors that mean the entry cannot be read for want of permission.
bool is_denied(int error);

namespace test_hooks {
// Called before each open with the relative path; a non-zero errno makes
// that open fail with it. Set it only while no open runs on another thread.
void set_open_fault(std::function<int(std::string_view relative)> fault);
// Forces the one-folder-at-a-time way, as on kernels without openat2.
void set_without_openat2(bool without);
}  // namespace test_hooks

}  // namespace kestrune::beneath
