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
// 4. "info/exclude" of each such repository, found as git finds it: through
//    a ".git" folder or link, or the "gitdir:" line of a ".git" file, and
//    the "commondir" there. Links are followed wherever they lead, as git
//    follows them; only regular files and folders are read.
// Nothing above the root is read: no parent ignore files, no git
// configuration, no global excludes file. Hidden entries are visited.
//
// Symbolic links are reported, never followed (the root itself is opened
// through them): every folder below the root is opened from the root's
// descriptor with no link in any component, so a folder swapped for a link
// while the walk runs is not entered. Entries that are not directories are
// never opened. The ignore files are read as git reads them: only a regular
// file is one; a symbolic link at that name is not applied but named (a
// Problem::Kind::Unapplied), and a folder of that name is walked like any
// other. walk() reports a folder that cannot be read, and an ignore file
// not applied, through on_error, and skips it; a Listing keeps account (see
// Problem).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// Why a listing is not the whole tree.
struct Problem {
    enum class Kind {
        Denied,     // a folder or ignore file (or a file of git's on the way to info/exclude) that cannot
                    // be read for permission: left out
        Unapplied,  // an ignore file that is a symbolic link: its rules are not applied
        Failed,     // any other failure to open or list, or to read an ignore file or one of git's on the way
                    // (descriptors, memory, I/O)
    };
    Kind kind = Kind::Failed;
    std::string path;  // the root text joined with the relative path, as Entry::path; a file of
                       // git's that a "gitdir:" line or commondir leads to by its real path
    int error = 0;     // the errno (EACCES or EPERM when denied); ELOOP for a link
    bool root = false;  // the root itself
};

// A listing of the relative paths of the regular files (EntryKind::File)
// that walk() visits, in the order it visits them, made by every thread that
// calls run(). Folders that vanished or turned into links are left out
// without a word; those that cannot be read for permission are left out and
// named in denied(); any other failure stops the listing (failure()). The
// threads can go on to other work with the list, so that a program starts
// its threads once.
class Listing {
public:
    // Opens the root (following links) and chooses how the folders below it
    // are opened (beneath::choose_way); options kept by reference.
    Listing(std::string_view root, const Options& options);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // Reads directories until none is left or one fails; callable on any
    // number of threads at once. When it returns on any thread, every
    // directory has been read. Never throws: running out of memory is a
    // failure (ENOMEM).
    void run() noexcept;
    // The list, once: after run() has returned. Empty after a failure.
    PathList files();
    // After run(): the folders and ignore files left out for permission, and
    // the ignore files not applied, in walk order, and the failure that
    // makes the list incomplete.
    const std::vector<Problem>& denied() const;
    const std::vector<Problem>& unapplied() const;
    const std::optional<Problem>& failure() const;
    // The root's descriptor (-1 when it could not be opened), for opening
    // the listed files beneath it; open while the Listing lives.
    int root_fd() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads a small regular file without following a symbolic link and without
// blocking on FIFOs or devices. Fails for anything else.
bool read_regular_file(const std::string& path, std::string& out, std::size_t max_bytes);

namespace test_hooks {
// Called before a folder is listed with its relative path ("" for the
// root); a non-zero errno makes readdir fail with it. Set it only while no
// walk runs.
void set_read_fault(std::function<int(std::string_view relative)> fault);
// Called before an ignore file (.ignore, .gitignore, .git/info/exclude) is
// read, and before the files of git's that lead to the exclude file (.git
// when it is a file, commondir), with its path as messages name it:
// relative to the root (".git/info/exclude" for the root's repository), or
// the real path of one that a "gitdir:" line or commondir leads to. A
// non-zero errno makes the read fail with it. Set it only while no walk
// runs.
void set_ignore_read_fault(std::function<int(std::string_view relative)> fault);
}  // namespace test_hooks

template <class F>
void PathList::for_each(F&& f) const {
    std::string path;
    for (std::size_t i = 0, at = 0; i < count_; ++i) {
        at = decode(at, path);
        f(i, static_cast<const std::string&>(path));
    }
}

}  // namespace kestrune::walk
