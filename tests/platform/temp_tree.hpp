// A temporary directory that tests fill with a fixture tree; removed on exit.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kestrune::testing {

// Owns a freshly made directory under the system temp path for its whole lifetime. Copying is
// deleted, so each directory has a single owner that removes it.
class TempTree {
public:
    TempTree() {
        std::string templ = (std::filesystem::temp_directory_path() / "kestrune-tree-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the directory with a unique name. If it
        // fails there is no usable root, so the process aborts.
        if (!::mkdtemp(templ.data())) std::abort();
        root_ = templ;
    }
    ~TempTree() {
        std::error_code ec;
        // Restore permissions a test may have taken away so removal works.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // Symlinks are skipped so that chmod does not follow one to a directory outside the
            // tree.
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
        }
        ::chmod(root_.c_str(), 0755);
        // The error_code overload keeps the destructor from throwing, and a failed removal is
        // ignored.
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    // Joins with a plain slash: path("a/b") is root + "/a/b".
    std::string path(std::string_view rel) const { return root_ + "/" + std::string(rel); }

    // Writes a file, creating its directories.
    void file(std::string_view rel, std::string_view content = "") const {
        std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    void dir(std::string_view rel) const { std::filesystem::create_directories(path(rel)); }
    // Creates the link's parent directories but not its target, so a dangling link can be made. A
    // relative target resolves against the link's directory.
    void symlink(std::string_view target, std::string_view rel) const {
        std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(std::string(target), p);
    }

private:
    std::string root_;
};

}  // namespace kestrune::testing
