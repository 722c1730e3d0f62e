// The walker's listing and the scan of trees that fight back: links planted
// where the checkout supplies files, folders swapped for links between the
// listing and the reading, unreadable files and folders, failures injected
// at open and at readdir, threads that cannot start, memory that runs out,
// and a path past PATH_MAX. Each case states what the scanner configuration,
// the listing and the scan come to, with the checkout's path shown as CO.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "code_refs/scan_detail.hpp"
#include "platform/beneath.hpp"
#include "platform/temp_tree.hpp"
#include "platform/walker.hpp"

namespace kestrune::code_refs {
namespace {

using testing::TempTree;

constexpr const char* kKey = "checkout-redesign";
constexpr const char* kUse = "isEnabled('checkout-redesign')\n";
constexpr const char* kOutside = "isEnabled('checkout-redesign') // read from outside\n";

// The checkout is CO = <tree>/co; <tree>/outside lies next to it.
struct Trees {
    TempTree tree;
    std::string co = tree.path("co");
    Trees() {
        ::chmod(tree.root().c_str(), 0755);  // for a test run as another user
        tree.file("co/a.ts", kUse);
        tree.file("co/sub/b.ts", kUse);
        tree.file("outside/b.ts", kOutside);
        tree.file("outside/a.ts", kOutside);
        tree.file("outside/env", "KESTRUNE_TOKEN=secret-token\n");
        tree.file("outside/cfg/code-refs.toml", "KESTRUNE_TOKEN=secret-token\n");
        tree.file("outside/ignore", "*.ts\n");
    }
    void swap_for_link(const std::string& name, const std::string& target) const {
        ASSERT_EQ(::rename((co + "/" + name).c_str(), (co + "/" + name + ".old").c_str()), 0);
        ASSERT_EQ(::symlink(target.c_str(), (co + "/" + name).c_str()), 0);
    }
};

// The long path's folders, each this long, deep enough to pass PATH_MAX.
const std::string kLongName(200, 'd');
constexpr int kLongDepth = PATH_MAX / 200 + 2;

// Builds co/long/ddd.../key.ts one folder at a time: its whole path is too
// long for any call that takes it at once.
void make_long_path(const std::string& co) {
    int dir = ::open(co.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ::mkdirat(dir, "long", 0755);
    int next = ::openat(dir, "long", O_RDONLY | O_DIRECTORY);
    ::close(dir);
    dir = next;
    for (int i = 0; i < kLongDepth; ++i) {
        ASSERT_EQ(::mkdirat(dir, kLongName.c_str(), 0755), 0);
        next = ::openat(dir, kLongName.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(dir);
        ASSERT_GE(next, 0);
        dir = next;
    }
    const int fd = ::openat(dir, "key.ts", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kUse, std::strlen(kUse)), static_cast<ssize_t>(std::strlen(kUse)));
    ::close(fd);
    ::close(dir);
}

// Removes co/long one folder at a time, before the tree's own clean-up.
void remove_long_path(const std::string& co) {
    int fds[kLongDepth + 1];
    fds[0] = ::open((co + "/long").c_str(), O_RDONLY | O_DIRECTORY);
    if (fds[0] < 0) return;
    int depth = 0;
    while (depth < kLongDepth && (fds[depth + 1] = ::openat(fds[depth], kLongName.c_str(), O_RDONLY | O_DIRECTORY)) >= 0)
        ++depth;
    ::unlinkat(fds[depth], "key.ts", 0);
    for (; depth > 0; --depth) {
        ::close(fds[depth]);
        ::unlinkat(fds[depth - 1], kLongName.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
}

std::string shown(std::string text, const std::string& co) {
    for (std::size_t at; (at = text.find(co)) != std::string::npos;) text.replace(at, co.size(), "CO");
    return text;
}

std::string short_path(const std::string& path) {
    if (path.size() < 100) return path;
    return "long/(" + std::to_string(std::count(path.begin(), path.end(), '/') - 1) + " folders)/" +
           path.substr(path.rfind('/') + 1);
}

struct Case {
    const char* name;
    std::function<void(const Trees&)> setup;
    std::function<int(std::string_view)> open_fault;
    std::function<int(std::string_view)> read_fault;
    std::function<void(const Trees&)> after_listing;
    bool threads_fail = false;
    bool needs_permissions = false;  // only meaningful for a user without CAP_DAC_OVERRIDE
    std::string expected;
};

// The scanner configuration, the listing and the scan of the tree, as text.
std::string outcome(const Trees& t, const Case& c) {
    std::string out;
    auto config = load_scanner_config(t.co, default_config_path);
    out += config ? "config: ok\n" : "config: " + config.error().message() + "\n";

    walk::Options options;
    options.overrides = std::make_shared<gitignore::Rules>();
    walk::Listing listing(t.co, options);
    listing.run();
    std::vector<std::string> listed;  // in walk order, which follows the file system's
    listing.files().for_each([&](std::size_t, const std::string& path) { listed.push_back(short_path(path)); });
    std::sort(listed.begin(), listed.end());
    out += "listed:";
    for (const auto& path : listed) out += " " + path;
    out += "\n";
    for (const auto& p : listing.denied()) out += "denied: " + p.path + "\n";
    if (const auto& f = listing.failure()) out += "failure: " + f->path + " " + std::strerror(f->error) + "\n";

    if (c.after_listing) test_hooks::set_after_listing([&] { c.after_listing(t); });
    if (c.threads_fail) test_hooks::set_thread_start_fault([](unsigned) { return true; });
    ScanOptions scan_options;
    scan_options.threads = 3;
    const std::vector<std::string> keys = {kKey};
    auto report = scan_code_refs(t.co, keys, scan_options);
    test_hooks::set_after_listing({});
    test_hooks::set_thread_start_fault({});
    if (!report) return shown(out + "scan: " + report.error().message() + "\n", t.co);
    out += "scan: " + std::to_string(report->files_scanned) + " files;";
    for (const auto& r : report->references) {
        out += " " + short_path(r.path);
        for (const auto& line : r.context)
            if (line.text.find("outside") != std::string::npos) out += " (outside!)";
    }
    out += "\n";
    for (const auto& w : report->warnings) out += "warning: " + w + "\n";
    return shown(out, t.co);
}

// The same in a child process that runs as an ordinary user, for the cases
// about permissions when the tests run as root. Empty when that cannot be.
std::string outcome_as_user(const Trees& t, const Case& c) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string text;
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) text = outcome(t, c);
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

const std::string kOrdinaryListing = "config: ok\nlisted: a.ts sub/b.ts\n";

TEST(HostileTree, Table) {
    const std::vector<Case> cases = {
        {"an ordinary tree", nullptr, {}, {}, nullptr, false, false, kOrdinaryListing + "scan: 2 files; a.ts sub/b.ts\n"},
        {"the scanner config a link to a file outside",
         [](const Trees& t) { t.tree.symlink("../../outside/env", "co/.kestrune/code-refs.toml"); }, {}, {}, nullptr,
         false, false,
         "config: cannot read CO/.kestrune/code-refs.toml: a symbolic link; the scanner config must be a regular "
         "file inside the checkout\n"
         "listed: a.ts sub/b.ts\nscan: 2 files; a.ts sub/b.ts\n"},
        {"the scanner config's folder a link to a folder outside",
         [](const Trees& t) { t.tree.symlink("../outside/cfg", "co/.kestrune"); }, {}, {}, nullptr, false, false,
         "config: cannot read CO/.kestrune/code-refs.toml: a symbolic link; the scanner config must be a regular "
         "file inside the checkout\n"
         "listed: a.ts sub/b.ts\nscan: 2 files; a.ts sub/b.ts\n"},
        {"an ignore file a link to a file outside",
         [](const Trees& t) { t.tree.symlink("../../outside/ignore", "co/sub/.gitignore"); }, {}, {}, nullptr, false,
         false,
         "config: ok\nlisted:\nfailure: CO/sub/.gitignore Too many levels of symbolic links\n"
         "scan: cannot read CO/sub/.gitignore: a symbolic link; ignore files must be regular files inside the "
         "checkout\n"},
        {"an ignore file a FIFO", [](const Trees& t) { ::mkfifo((t.co + "/.ignore").c_str(), 0644); }, {}, {},
         nullptr, false, false, "config: ok\nlisted:\nfailure: CO/.ignore Success\nscan: cannot read CO/.ignore: not a regular file\n"},
        {"a parent folder swapped for a link to a folder outside after the listing", nullptr, {}, {},
         [](const Trees& t) { t.swap_for_link("sub", "../outside"); }, false, false,
         kOrdinaryListing + "scan: 1 files; a.ts\n"},
        {"a file swapped for a link to a file outside after the listing", nullptr, {}, {},
         [](const Trees& t) { t.swap_for_link("a.ts", "../outside/a.ts"); }, false, false,
         kOrdinaryListing + "scan: 1 files; sub/b.ts\n"},
        {"a file swapped for a FIFO after the listing", nullptr, {}, {},
         [](const Trees& t) {
             ::unlink((t.co + "/a.ts").c_str());
             ::mkfifo((t.co + "/a.ts").c_str(), 0644);
         },
         false, false, kOrdinaryListing + "scan: 1 files; sub/b.ts\n"},
        {"an unreadable folder",
         [](const Trees& t) { ::chmod((t.co + "/sub").c_str(), 0); }, {}, {}, nullptr, false, true,
         "config: ok\nlisted: a.ts\ndenied: CO/sub\nscan: 1 files; a.ts\n"
         "warning: cannot read CO/sub: Permission denied (os error 13); skipped\n"
         "warning: 1 unreadable files and folders skipped\n"},
        {"an unreadable file and a folder that can be searched but not listed",
         [](const Trees& t) {
             ::chmod((t.co + "/a.ts").c_str(), 0);
             ::chmod((t.co + "/sub").c_str(), 0311);
         },
         {}, {}, nullptr, false, true,
         "config: ok\nlisted: a.ts\ndenied: CO/sub\nscan: 0 files;\n"
         "warning: cannot read CO/sub: Permission denied (os error 13); skipped\n"
         "warning: cannot read CO/a.ts: Permission denied (os error 13); skipped\n"
         "warning: 2 unreadable files and folders skipped\n"},
        {"an unreadable ignore file", [](const Trees& t) {
             t.tree.file("co/.gitignore", "sub/\n");
             ::chmod((t.co + "/.gitignore").c_str(), 0);
         },
         {}, {}, nullptr, false, true,
         "config: ok\nlisted: .gitignore a.ts sub/b.ts\ndenied: CO/.gitignore\nscan: 2 files; a.ts sub/b.ts\n"
         "warning: cannot read CO/.gitignore: Permission denied (os error 13); skipped\n"
         "warning: 1 unreadable files and folders skipped\n"},
        {"a root that can be searched but not listed", [](const Trees& t) { ::chmod(t.co.c_str(), 0311); }, {}, {},
         nullptr, false, true,
         "config: cannot read CO: Permission denied (os error 13)\nlisted:\nfailure: CO Permission denied\n"
         "scan: cannot read CO: Permission denied (os error 13)\n"},
        {"a root that cannot be searched", [](const Trees& t) { ::chmod(t.co.c_str(), 0); }, {}, {}, nullptr, false,
         true,
         "config: cannot read CO: Permission denied (os error 13)\nlisted:\nfailure: CO Permission denied\n"
         "scan: cannot read CO: Permission denied (os error 13)\n"},
        {"descriptors run out opening a file", nullptr,
         [](std::string_view p) { return p == "sub/b.ts" ? EMFILE : 0; }, {}, nullptr, false, false,
         kOrdinaryListing + "scan: cannot read CO/sub/b.ts: Too many open files (os error 24)\n"},
        {"an I/O error opening a file", nullptr, [](std::string_view p) { return p == "a.ts" ? EIO : 0; }, {},
         nullptr, false, false, kOrdinaryListing + "scan: cannot read CO/a.ts: Input/output error (os error 5)\n"},
        {"memory runs out opening a folder", nullptr, [](std::string_view p) { return p == "sub" ? ENOMEM : 0; }, {},
         nullptr, false, false,
         "config: ok\nlisted:\nfailure: CO/sub Cannot allocate memory\n"
         "scan: cannot read CO/sub: Cannot allocate memory (os error 12)\n"},
        {"readdir fails with EIO", nullptr, {}, [](std::string_view p) { return p == "sub" ? EIO : 0; }, nullptr,
         false, false,
         "config: ok\nlisted:\nfailure: CO/sub Input/output error\n"
         "scan: cannot read CO/sub: Input/output error (os error 5)\n"},
        {"readdir of the root fails with ENOMEM", nullptr, {}, [](std::string_view p) { return p.empty() ? ENOMEM : 0; },
         nullptr, false, false,
         "config: ok\nlisted:\nfailure: CO Cannot allocate memory\n"
         "scan: cannot read CO: Cannot allocate memory (os error 12)\n"},
        {"readdir fails with EMFILE", nullptr, {}, [](std::string_view p) { return p == "sub" ? EMFILE : 0; }, nullptr,
         false, false,
         "config: ok\nlisted:\nfailure: CO/sub Too many open files\n"
         "scan: cannot read CO/sub: Too many open files (os error 24)\n"},
        {"an allocation fails while a folder is listed", nullptr, {},
         [](std::string_view p) -> int {
             if (p == "sub") throw std::bad_alloc();
             return 0;
         },
         nullptr, false, false,
         "config: ok\nlisted:\nfailure: CO/sub Cannot allocate memory\n"
         "scan: cannot read CO/sub: Cannot allocate memory (os error 12)\n"},
        {"an allocation fails on a scan thread", nullptr, {}, {}, [](const Trees&) { throw std::bad_alloc(); }, false,
         false, kOrdinaryListing + "scan: cannot scan CO: Cannot allocate memory (os error 12)\n"},
        {"no thread can be started", nullptr, {}, {}, nullptr, true, false,
         kOrdinaryListing + "scan: 2 files; a.ts sub/b.ts\n"},
        {"a path past PATH_MAX", [](const Trees& t) { make_long_path(t.co); }, {}, {}, nullptr, false, false,
         "config: ok\nlisted: a.ts long/(" + std::to_string(kLongDepth) + " folders)/key.ts sub/b.ts\nscan: 3 files; a.ts long/(" +
             std::to_string(kLongDepth) + " folders)/key.ts sub/b.ts\n"},
    };
    const bool privileged = ::geteuid() == 0;
    for (bool without_openat2 : {false, true}) {
        beneath::test_hooks::set_without_openat2(without_openat2);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (without_openat2 ? ", one folder at a time" : ""));
            Trees t;
            if (c.setup) c.setup(t);
            beneath::test_hooks::set_open_fault(c.open_fault);
            walk::test_hooks::set_read_fault(c.read_fault);
            std::string got;
            if (c.needs_permissions && privileged) {
                got = outcome_as_user(t, c);
                if (got.empty()) {
                    std::cerr << "skipped, as no ordinary user can be taken on: " << c.name << "\n";
                    continue;
                }
            } else {
                got = outcome(t, c);
            }
            beneath::test_hooks::set_open_fault({});
            walk::test_hooks::set_read_fault({});
            EXPECT_EQ(got, c.expected);
            remove_long_path(t.co);
        }
    }
    beneath::test_hooks::set_without_openat2(false);
}

}  // namespace
}  // namespace kestrune::code_refs
