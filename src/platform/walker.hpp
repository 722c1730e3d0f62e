// An ignore-aware directory walker.
//
// It visits every entry below a root, depth first, each directory's entries
// in the order the file system lists them, and leaves out what the rules
// exclude. Excluded directories are pruned: their contents are never read.
//
// Rules, highest precedence first:
// 1. overrides: one rule set rooted at the root, in gitignore syntax but read
//    the other way round: a matching "!glob" line excludes, a matching plain
//    line keeps the entry. When it decides, nothing else is asked.
// 2. ".ignore" files of the root and every directory below it: the deepest
//    file with a matching line decides.
// 3. ".gitignore" files of the root and below, the same way, but a directory
//    holding ".git" starts a repository of its own: files below it are not
//    governed by ignore files above it. Ignore files apply whether or not the
//    tree is inside a repository.
// 4. ".git/info/exclude" of each such repository.
// Nothing above the root is read: no parent ignore files, no git
// configuration, no global excludes file. Hidden entries are visited.
//
// Symbolic links are reported, never followed (the root itself is opened
// through them). Entries that are not directories are never opened. An
// ignore file is read only when it is a regular file. A directory that
// cannot be read is reported through on_error and skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gitignore.hpp"

namespace kestrune::walk {

enum class EntryKind { File, Directory, Symlink, Other };

struct Entry {
    std::string path;      // the root text unchanged, joined with the names below it by "/"
    std::string relative;  // the names below the root joined by "/" (raw bytes)
    EntryKind kind = EntryKind::Other;
};

struct Options {
    std::shared_ptr<const gitignore::Rules> overrides;  // may be null
    bool ignore_files = true;                           // read .ignore, .gitignore, info/exclude
};

// Returning false from on_entry stops the walk.
using EntryCallback = std::function<bool(const Entry&)>;
using ErrorCallback = std::function<void(std::string_view path, int error)>;

void walk(std::string_view root, const Options& options, const EntryCallback& on_entry,
          const ErrorCallback& on_error = {});

// Relative paths kept small: each stored as the number of bytes it shares
// with the path before it and the rest. Every path_restart-th path is stored
// whole, so that any one path can be read without the whole list.
class PathList {
public:
    static constexpr std::size_t path_restart = 16;

    void push_back(std::string_view path);
    std::size_t size() const { return count_; }

    // Path i into `out`.
    void get(std::size_t i, std::string& out) const;
    // Calls f(i, path) for every path in order.
    template <class F>
    void for_each(F&& f) const;

private:
    // Appends the path that starts at `at` to `out` (which holds the path
    // before it); returns where the next one starts.
    std::size_t decode(std::size_t at, std::string& out) const;

    std::string bytes_;                   // per path: shared length, rest length (varints), the rest
    std::vector<std::size_t> restarts_;  // where paths 0, path_restart, 2 * path_restart, ... start
    std::string last_;
    std::size_t count_ = 0;
};

// A listing of the relative paths of the regular files (EntryKind::File)
// that walk() visits, in the order it visits them, made by every thread that
// calls run(). Directories that cannot be read are skipped, as walk() skips
// them. The threads can go on to other work with the list, so that a program
// starts its threads once.
class Listing {
public:
    Listing(std::string_view root, const Options& options);  // options kept by reference
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // Reads directories until none is left; callable on any number of
    // threads at once. When it returns on any thread, every directory has
    // been read.
    void run();
    // The list, once: after run() has returned.
    PathList files();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads a small regular file without following a symbolic link and without
// blocking on FIFOs or devices. Fails for anything else.
bool read_regular_file(const std::string& path, std::string& out, std::size_t max_bytes);

template <class F>
void PathList::for_each(F&& f) const {
    std::string path;
    for (std::size_t i = 0, at = 0; i < count_; ++i) {
        at = decode(at, path);
        f(i, static_cast<const std::string&>(path));
    }
}

}  // namespace kestrune::walk
