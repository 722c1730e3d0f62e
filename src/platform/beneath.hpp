// Opening a file below a directory without leaving it: no ".." climbs out,
// and either no symbolic link is followed in any component (open), or only
// links that stay below the directory are (open_following). For files that
// a scanned tree supplies, whose folders may be swapped for links at any
// time.
//
// The kernel's openat2 does this in one call. Where it is missing, or a
// filter refuses it (container runtimes answer calls they do not know with
// EPERM), each folder is opened from the one before it instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrune::beneath {

// Chooses the way for the opens that follow, by a trial openat2 of
// `root_fd`'s "." beneath itself: any failure of it means one folder at a
// time. Call it once per scan, before any thread opens files. Returns 0, or
// the errno of the trial.
int choose_way(int root_fd);

// Opens `relative` ("/"-separated, no empty, "." or ".." component) below the
// directory `dir_fd` with `flags` (O_NOFOLLOW is implied). Returns the
// descriptor, or -errno: ELOOP when a component is a symbolic link, EXDEV
// for a ".." component, and the open's own errors otherwise. Paths longer
// than PATH_MAX are opened one folder at a time, never refused for length.
int open(int dir_fd, const std::string& relative, int flags);

// Opens `relative` below `dir_fd`, following symbolic links (and "..") as
// long as they stay below it; a relative link is read from its own folder.
// Returns the descriptor, or -errno: EXDEV when a link or ".." leads out
// (an absolute link always does), ELOOP for a loop, a /proc "magic" link or
// too many links, and the open's own errors otherwise.
int open_following(int dir_fd, const std::string& relative, int flags);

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
// A non-zero errno makes every openat2 fail with it (the trial included), as
// under a filter that refuses the call; 0 ends that.
void set_openat2_fault(int error);
}  // namespace test_hooks

}  // namespace kestrune::beneath
