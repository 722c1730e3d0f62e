// Temporary checkouts with hand-written git metadata.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace kestrune::testing_git {

namespace fs = std::filesystem;

class TempTree {
public:
    TempTree() {
        std::string pattern = (fs::temp_directory_path() / "kestrune-git-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) root_ = made;
        EXPECT_FALSE(root_.empty()) << "mkdtemp failed";
    }
    ~TempTree() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const fs::path& root() const { return root_; }
    fs::path path(const std::string& relative) const { return root_ / relative; }

    void write(const std::string& relative, const std::string& content) const {
        fs::path p = path(relative);
        fs::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << content;
    }
    void write_all(const std::map<std::string, std::string>& files) const {
        for (const auto& [relative, content] : files) write(relative, content);
    }
    void mkdir(const std::string& relative) const { fs::create_directories(path(relative)); }
    void symlink(const std::string& target, const std::string& relative) const {
        fs::create_directories(path(relative).parent_path());
        fs::create_symlink(target, path(relative));
    }
    void fifo(const std::string& relative) const {
        fs::create_directories(path(relative).parent_path());
        ASSERT_EQ(::mkfifo(path(relative).c_str(), 0600), 0);
    }

private:
    fs::path root_;
};

}  // namespace kestrune::testing_git
