// Times the ways of opening the files of a listing, per file: by full path
// (the last component not followed, nothing else checked), beneath the root
// with openat2, one folder at a time (the fallback without openat2), and by
// full path with the device and inode compared to the listing's. Each way
// opens, takes the metadata and closes, as the scan does before it reads.
//
// Build and run (no library needed):
//   g++ -O2 -std=c++23 -Isrc bench/open_beneath.cpp src/platform/beneath.cpp -o /tmp/open_beneath
//   /tmp/open_beneath TREE [THREADS] [ROUNDS]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/beneath.hpp"

namespace {

struct Listed {
    std::string relative;
    ino_t inode;
};

void list(const std::string& root, const std::string& relative, std::vector<Listed>& out) {
    DIR* dir = ::opendir((relative.empty() ? root : root + "/" + relative).c_str());
    if (!dir) return;
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        std::string below = relative.empty() ? name : relative + "/" + name;
        if (d->d_type == DT_DIR) list(root, below, out);
        else if (d->d_type == DT_REG) out.push_back({below, d->d_ino});
    }
    ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: open_beneath TREE [THREADS] [ROUNDS]\n");
        return 2;
    }
    const std::string root = argv[1];
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::stoul(argv[2])) : 1;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    std::vector<Listed> files;
    list(root, "", files);
    const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat root_st;
    ::fstat(root_fd, &root_st);

    auto by_path = [&](const Listed& f, bool compare) {
        const std::string path = root + "/" + f.relative;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (compare) ok = ok && st.st_ino == f.inode && st.st_dev == root_st.st_dev;
        ::close(fd);
        return ok;
    };
    auto beneath = [&](const Listed& f) {
        int fd = kestrune::beneath::open(root_fd, f.relative, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        return ok;
    };
    struct Way {
        const char* name;
        bool fallback;
        std::function<bool(const Listed&)> open;
    };
    const std::vector<Way> ways = {
        {"open by path + fstat", false, [&](const Listed& f) { return by_path(f, false); }},
        {"openat2 beneath the root + fstat", false, beneath},
        {"one folder at a time + fstat", true, beneath},
        {"open by path + fstat, inode compared", false, [&](const Listed& f) { return by_path(f, true); }},
    };
    std::printf("%zu files, %u threads, median of %d rounds (rounds of the ways interleaved)\n", files.size(), threads,
                rounds);
    std::vector<std::vector<double>> times(ways.size());
    std::vector<std::size_t> opened(ways.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t w = 0; w < ways.size(); ++w) {
            kestrune::beneath::test_hooks::set_without_openat2(ways[w].fallback);
            std::atomic<std::size_t> next{0}, ok{0};
            auto work = [&] {
                std::size_t mine = 0;
                for (std::size_t i; (i = next.fetch_add(1)) < files.size();) mine += ways[w].open(files[i]);
                ok += mine;
            };
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::thread> pool;
            for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
            work();
            for (auto& t : pool) t.join();
            times[w].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            opened[w] = ok;
        }
    }
    for (std::size_t w = 0; w < ways.size(); ++w) {
        std::sort(times[w].begin(), times[w].end());
        const double median = times[w][times[w].size() / 2];
        std::printf("%-40s %8.1f ms  %6.2f us/file  %zu opened\n", ways[w].name, median, median * 1000 / files.size(),
                    opened[w]);
    }
    return 0;
}
