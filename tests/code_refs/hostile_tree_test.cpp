// The walker's listing and the scan of trees that fight back: links planted
// where the checkout supplies files, folders swapped for links between the
// listing and the reading, unreadable files and folders, failures injected
// at open, at readdir and at the reading of ignore files, openat2 refused,
// threads that cannot start, memory that runs out, a path past PATH_MAX, and
// an ignore file past 16 MiB; and trees laid out as git allows, which are
// read as git reads them. Each case states what the scanner configuration,
// the listing, the git metadata, the scan and the upload come to, with the
// checkout's path shown as CO and the real path of the folder holding it as
// TREE.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "code_refs/scan_detail.hpp"
#include "commands/code_refs/repository.hpp"
#include "commands/code_refs/upload.hpp"
#include "platform/beneath.hpp"
#include "platform/temp_tree.hpp"
#include "platform/walker.hpp"

namespace kestrune::code_refs {
namespace {

using testing::TempTree;

constexpr const char* kKey = "checkout-redesign";
constexpr const char* kUse = "isEnabled('checkout-redesign')\n";
constexpr const char* kOutside = "isEnabled('checkout-redesign') // read from outside\n";
// A scanner configuration that is read when it says so.
constexpr const char* kReadConfig = "context_lines = 9\n";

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
        tree.file("outside/exclude-sub", "sub/\n");
        tree.file("outside/git/HEAD", "ref: refs/heads/main\n");
        tree.file("outside/git/refs/heads/main", "c0ffee\n");
        tree.file("outside/git/info/exclude", "sub/\n");
        tree.file("outside/main-ref", "feed\n");
    }
    // co/.git as git init lays it out, on branch main at c0ffee.
    void git_folder() const {
        tree.file("co/.git/HEAD", "ref: refs/heads/main\n");
        tree.file("co/.git/refs/heads/main", "c0ffee\n");
        tree.dir("co/.git/info");
    }
    // co a worktree of the repository in outside/git, on branch topic at beef.
    void worktree() const {
        tree.file("outside/git/worktrees/co/HEAD", "ref: refs/heads/topic\n");
        tree.file("outside/git/worktrees/co/commondir", "../..\n");
        tree.file("outside/git/refs/heads/topic", "beef\n");
        tree.file("co/.git", "gitdir: ../outside/git/worktrees/co\n");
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

std::string shown(std::string text, const Trees& t) {
    char real[PATH_MAX];
    const std::pair<std::string, const char*> names[] = {
        {t.co, "CO"}, {::realpath(t.tree.root().c_str(), real) ? real : t.tree.root(), "TREE"}};
    for (const auto& [path, name] : names)
        for (std::size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), name);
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
    int openat2_fault = 0;           // every openat2 fails with this errno
    std::string config = std::string(default_config_path);  // --config; a leading "CO" stands for the checkout's path
    bool git = false;                // also show the git metadata found
    std::function<void()> upload_fault;  // when set, the upload is built too, with this called per reference
    // The reading of an ignore file, or of git's files on the way to one, fails with this errno.
    std::function<int(std::string_view)> ignore_read_fault;
};

// The scanner configuration, the listing and the scan of the tree, as text.
std::string outcome(const Trees& t, const Case& c) {
    std::string out;
    const std::string config_arg = c.config.starts_with("CO") ? t.co + c.config.substr(2) : c.config;
    auto config = load_scanner_config(t.co, config_arg);
    out += config ? "config: ok\n" : "config: " + config.error().message() + "\n";

    walk::Options options;  // with the scan's own exclusions
    auto overrides = std::make_shared<gitignore::Rules>();
    for (const auto& glob : default_excludes()) (void)overrides->add_line("!" + glob);
    options.overrides = overrides;
    walk::Listing listing(t.co, options);
    listing.run();
    std::vector<std::string> listed;  // in walk order, which follows the file system's
    listing.files().for_each([&](std::size_t, const std::string& path) { listed.push_back(short_path(path)); });
    std::sort(listed.begin(), listed.end());
    out += "listed:";
    for (const auto& path : listed) out += " " + path;
    out += "\n";
    for (const auto& p : listing.unapplied()) out += "not applied: " + p.path + "\n";
    for (const auto& p : listing.denied()) out += "denied: " + p.path + " " + std::strerror(p.error) + "\n";
    if (const auto& f = listing.failure()) out += "failure: " + f->path + " " + std::strerror(f->error) + "\n";
    if (c.git) {
        const auto dirs = find_git_dirs(t.co);
        const HeadState head = dirs ? read_head(*dirs) : HeadState{};
        out += "git: " + (dirs ? head.branch.value_or("(no branch)") + " at " + head.commit.value_or("(no commit)")
                               : std::string("none")) + "\n";
    }

    if (c.after_listing) test_hooks::set_after_listing([&] { c.after_listing(t); });
    if (c.threads_fail) test_hooks::set_thread_start_fault([](unsigned) { return true; });
    ScanOptions scan_options;
    scan_options.threads = 3;
    const std::vector<std::string> keys = {kKey};
    auto report = scan_code_refs(t.co, keys, scan_options);
    test_hooks::set_after_listing({});
    test_hooks::set_thread_start_fault({});
    if (!report) return shown(out + "scan: " + report.error().message() + "\n", t);
    out += "scan: " + std::to_string(report->files_scanned) + " files;";
    for (const auto& r : report->references) {
        out += " " + short_path(r.path);
        for (const auto& line : r.context)
            if (line.text.find("outside") != std::string::npos) out += " (outside!)";
    }
    out += "\n";
    for (const auto& w : report->warnings) out += "warning: " + w + "\n";
    if (c.upload_fault) {
        RepositoryInfo repository{"git.example.com/acme/shop", "main", "c0ffee", std::nullopt, std::nullopt};
        test_hooks::set_upload_reference_hook(c.upload_fault);
        auto document = build_upload_document(repository, *report);
        test_hooks::set_upload_reference_hook({});
        out += "upload: " + (document ? std::to_string((*document)["references"].size()) + " references"
                                      : document.error().message()) + "\n";
    }
    return shown(out, t);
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
         "config: cannot read CO/.kestrune/code-refs.toml: a symbolic link that leads outside the checkout\n"
         "listed: a.ts sub/b.ts\nscan: 2 files; a.ts sub/b.ts\n"},
        {"the scanner config's folder a link to a folder outside",
         [](const Trees& t) { t.tree.symlink("../outside/cfg", "co/.kestrune"); }, {}, {}, nullptr, false, false,
         "config: cannot read CO/.kestrune/code-refs.toml: a symbolic link that leads outside the checkout\n"
         "listed: a.ts sub/b.ts\nscan: 2 files; a.ts sub/b.ts\n"},
        // git ls-files -co --exclude-standard: a.ts sub/.gitignore sub/b.ts, with "warning: unable to access
        // 'sub/.gitignore': Too many levels of symbolic links".
        {"an ignore file a link to a file outside",
         [](const Trees& t) { t.tree.symlink("../../outside/ignore", "co/sub/.gitignore"); }, {}, {}, nullptr, false,
         false,
         "config: ok\nlisted: a.ts sub/b.ts\nnot applied: CO/sub/.gitignore\nscan: 2 files; a.ts sub/b.ts\n"
         "warning: ignore file CO/sub/.gitignore is a symbolic link; not applied\n"},
        {"an ignore file a FIFO", [](const Trees& t) { ::mkfifo((t.co + "/.ignore").c_str(), 0644); }, {}, {},
         nullptr, false, false, kOrdinaryListing + "scan: 2 files; a.ts sub/b.ts\n"},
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
         "config: ok\nlisted: a.ts\ndenied: CO/sub Permission denied\nscan: 1 files; a.ts\n"
         "warning: cannot read CO/sub: Permission denied (os error 13); skipped\n"
         "warning: 1 unreadable files and folders skipped\n"},
        {"an unreadable file and a folder that can be searched but not listed",
         [](const Trees& t) {
             ::chmod((t.co + "/a.ts").c_str(), 0);
             ::chmod((t.co + "/sub").c_str(), 0311);
         },
         {}, {}, nullptr, false, true,
         "config: ok\nlisted: a.ts\ndenied: CO/sub Permission denied\nscan: 0 files;\n"
         "warning: cannot read CO/sub: Permission denied (os error 13); skipped\n"
         "warning: cannot read CO/a.ts: Permission denied (os error 13); skipped\n"
         "warning: 2 unreadable files and folders skipped\n"},
        {"an unreadable ignore file", [](const Trees& t) {
             t.tree.file("co/.gitignore", "sub/\n");
             ::chmod((t.co + "/.gitignore").c_str(), 0);
         },
         {}, {}, nullptr, false, true,
         "config: ok\nlisted: .gitignore a.ts sub/b.ts\ndenied: CO/.gitignore Permission denied\nscan: 2 files; a.ts sub/b.ts\n"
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

        // openat2 refused as a filter refuses it: the trial open of the root
        // fails, and the scan opens one folder at a time, in full.
        {.name = "openat2 refused with EPERM",
         .setup = [](const Trees& t) {
             t.tree.file("co/cfg/code-refs.toml", kReadConfig);
             t.tree.symlink("cfg", "co/.kestrune");
         },
         .expected = "config: invalid CO/.kestrune/code-refs.toml: context_lines must be 0 to 5\n"
                     "listed: a.ts cfg/code-refs.toml sub/b.ts\nscan: 3 files; a.ts sub/b.ts\n",
         .openat2_fault = EPERM},
        {.name = "openat2 refused with EPERM, the scanner config a link to the environment",
         .setup = [](const Trees& t) { t.tree.symlink("/proc/self/environ", "co/.kestrune/code-refs.toml"); },
         .expected = "config: cannot read CO/.kestrune/code-refs.toml: a symbolic link that leads outside the "
                     "checkout\n" + kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n",
         .openat2_fault = EPERM},
        {.name = "openat2 refused with ENOSYS", .expected = kOrdinaryListing + "scan: 2 files; a.ts sub/b.ts\n",
         .openat2_fault = ENOSYS},
        // A warning names the errno that the open returned.
        {.name = "a file and a folder refused with EPERM",
         .open_fault = [](std::string_view p) { return p == "a.ts" || p == "sub" ? EPERM : 0; },
         .expected = "config: ok\nlisted: a.ts\ndenied: CO/sub Operation not permitted\nscan: 0 files;\n"
                     "warning: cannot read CO/sub: Operation not permitted (os error 1); skipped\n"
                     "warning: cannot read CO/a.ts: Operation not permitted (os error 1); skipped\n"
                     "warning: 2 unreadable files and folders skipped\n"},

        // The scanner config inside the checkout however it is spelt: a link
        // that leads out is refused, quoting nothing; one that stays inside
        // is followed.
        {.name = "the scanner config a link to the environment",
         .setup = [](const Trees& t) { t.tree.symlink("/proc/self/environ", "co/.kestrune/code-refs.toml"); },
         .expected = "config: cannot read CO/.kestrune/code-refs.toml: a symbolic link that leads outside the "
                     "checkout\n" + kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n"},
        {.name = "--config ./.kestrune/code-refs.toml a link to the environment",
         .setup = [](const Trees& t) { t.tree.symlink("/proc/self/environ", "co/.kestrune/code-refs.toml"); },
         .expected = "config: cannot read CO/./.kestrune/code-refs.toml: a symbolic link that leads outside the "
                     "checkout\n" + kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n",
         .config = "./.kestrune/code-refs.toml"},
        {.name = "--config .kestrune//code-refs.toml a link to the environment",
         .setup = [](const Trees& t) { t.tree.symlink("/proc/self/environ", "co/.kestrune/code-refs.toml"); },
         .expected = "config: cannot read CO/.kestrune//code-refs.toml: a symbolic link that leads outside the "
                     "checkout\n" + kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n",
         .config = ".kestrune//code-refs.toml"},
        {.name = "--config .kestrune/./code-refs.toml a link to the environment",
         .setup = [](const Trees& t) { t.tree.symlink("/proc/self/environ", "co/.kestrune/code-refs.toml"); },
         .expected = "config: cannot read CO/.kestrune/./code-refs.toml: a symbolic link that leads outside the "
                     "checkout\n" + kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n",
         .config = ".kestrune/./code-refs.toml"},
        {.name = "--config as an absolute path, a link to the environment",
         .setup = [](const Trees& t) { t.tree.symlink("/proc/self/environ", "co/.kestrune/code-refs.toml"); },
         .expected = "config: cannot read CO/.kestrune/code-refs.toml: a symbolic link that leads outside the "
                     "checkout\n" + kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n",
         .config = "CO/.kestrune/code-refs.toml"},
        {.name = "--config as an absolute path through a link to the checkout, a link to the environment",
         .setup = [](const Trees& t) {
             t.tree.symlink("/proc/self/environ", "co/.kestrune/code-refs.toml");
             t.tree.symlink("co", "co-link");
         },
         .expected = "config: cannot read CO-link/sub/../.kestrune/code-refs.toml: a symbolic link that leads "
                     "outside the checkout\n" + kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n",
         .config = "CO-link/sub/../.kestrune/code-refs.toml"},
        {.name = "--config climbing out and back in, a link to the environment",
         .setup = [](const Trees& t) { t.tree.symlink("/proc/self/environ", "co/.kestrune/code-refs.toml"); },
         .expected = "config: cannot read CO/../co/.kestrune/code-refs.toml: a symbolic link that leads outside "
                     "the checkout\n" + kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n",
         .config = "../co/.kestrune/code-refs.toml"},
        {.name = "the scanner config's folder a link inside the checkout",
         .setup = [](const Trees& t) {
             t.tree.file("co/cfg/code-refs.toml", kReadConfig);
             t.tree.symlink("cfg", "co/.kestrune");
         },
         .expected = "config: invalid CO/.kestrune/code-refs.toml: context_lines must be 0 to 5\n"
                     "listed: a.ts cfg/code-refs.toml sub/b.ts\nscan: 3 files; a.ts sub/b.ts\n"},
        {.name = "the scanner config a link that climbs out and back in",
         .setup = [](const Trees& t) {
             t.tree.file("co/sub/cfg.toml", kReadConfig);
             t.tree.symlink("../sub/../../co/sub/cfg.toml", "co/.kestrune/code-refs.toml");
         },
         .expected = "config: cannot read CO/.kestrune/code-refs.toml: a symbolic link that leads outside the "
                     "checkout\nlisted: a.ts sub/b.ts sub/cfg.toml\nscan: 3 files; a.ts sub/b.ts\n"},
        {.name = "the scanner config a link to another file inside",
         .setup = [](const Trees& t) {
             t.tree.file("co/sub/cfg.toml", kReadConfig);
             t.tree.symlink("../sub/cfg.toml", "co/.kestrune/code-refs.toml");
         },
         .expected = "config: invalid CO/.kestrune/code-refs.toml: context_lines must be 0 to 5\n"
                     "listed: a.ts sub/b.ts sub/cfg.toml\nscan: 3 files; a.ts sub/b.ts\n"},
        {.name = "--config outside the checkout is the user's own",
         .expected = "config: invalid CO/../outside/cfg/code-refs.toml: TOML parse error at line 1, column 16\n"
                     "  |\n1 | KESTRUNE_TOKEN=secret-token\n  |                ^\n"
                     "Error while parsing value: could not determine value type\n\n" +
                     kOrdinaryListing.substr(11) + "scan: 2 files; a.ts sub/b.ts\n",
         .config = "../outside/cfg/code-refs.toml"},

        // Ignore files and .git as git reads them; each with what
        // `git ls-files -co --exclude-standard` (git 2.39) lists for it.
        // git: .gitignore a.ts sub/b.ts, and "warning: unable to access '.gitignore': Too many levels of symbolic
        // links".
        {.name = ".gitignore a link",
         .setup = [](const Trees& t) { t.tree.symlink("../outside/ignore", "co/.gitignore"); },
         .expected = "config: ok\nlisted: a.ts sub/b.ts\nnot applied: CO/.gitignore\nscan: 2 files; a.ts sub/b.ts\n"
                     "warning: ignore file CO/.gitignore is a symbolic link; not applied\n"},
        // git: .ignore a.ts sub/b.ts (git reads no .ignore files).
        {.name = ".ignore a link",
         .setup = [](const Trees& t) { t.tree.symlink("../../outside/ignore", "co/sub/.ignore"); },
         .expected = "config: ok\nlisted: a.ts sub/b.ts\nnot applied: CO/sub/.ignore\nscan: 2 files; a.ts sub/b.ts\n"
                     "warning: ignore file CO/sub/.ignore is a symbolic link; not applied\n"},
        // git: .gitignore/c.ts .ignore/d.ts a.ts sub/b.ts
        {.name = "folders named .gitignore and .ignore",
         .setup = [](const Trees& t) {
             t.tree.file("co/.gitignore/c.ts", kUse);
             t.tree.file("co/.ignore/d.ts", kUse);
         },
         .expected = "config: ok\nlisted: .gitignore/c.ts .ignore/d.ts a.ts sub/b.ts\n"
                     "scan: 4 files; .gitignore/c.ts .ignore/d.ts a.ts sub/b.ts\n"},
        // git: .gitignore a.ts (sub/ excluded by .git/info/exclude through the link).
        {.name = ".git a link to a folder outside",
         .setup = [](const Trees& t) { t.tree.symlink("../outside/git", "co/.git"); },
         .expected = "config: ok\nlisted: a.ts\ngit: main at c0ffee\nscan: 1 files; a.ts\n",
         .git = true},
        // git: a.ts (git reads the worktree's HEAD and the exclude file of its common folder).
        {.name = ".git a gitdir: file naming a worktree folder outside",
         .setup = [](const Trees& t) { t.worktree(); },
         .expected = "config: ok\nlisted: a.ts\ngit: topic at beef\nscan: 1 files; a.ts\n",
         .git = true},
        // git: a.ts (the linked exclude file applies).
        {.name = "a linked .git/info/exclude, HEAD and ref",
         .setup = [](const Trees& t) {
             t.git_folder();
             t.tree.file("outside/head", "ref: refs/heads/main\n");
             ::unlink((t.co + "/.git/HEAD").c_str());
             t.tree.symlink("../../outside/head", "co/.git/HEAD");
             t.tree.symlink("../../../outside/exclude-sub", "co/.git/info/exclude");
             ::unlink((t.co + "/.git/refs/heads/main").c_str());
             t.tree.symlink(t.tree.path("outside/main-ref"), "co/.git/refs/heads/main");
         },
         .expected = "config: ok\nlisted: a.ts\ngit: main at feed\nscan: 1 files; a.ts\n",
         .git = true},
        // git: a.ts sub/b.ts, without waiting on the FIFOs.
        {.name = "FIFOs for .git/info/exclude and HEAD",
         .setup = [](const Trees& t) {
             t.git_folder();
             ::mkfifo((t.co + "/.git/info/exclude").c_str(), 0644);
             ::unlink((t.co + "/.git/HEAD").c_str());
             ::mkfifo((t.co + "/.git/HEAD").c_str(), 0644);
         },
         .expected = kOrdinaryListing + "git: (no branch) at (no commit)\nscan: 2 files; a.ts sub/b.ts\n",
         .git = true},
        // git: a.ts sub/b.ts (a .git FIFO is no repository).
        {.name = ".git a FIFO", .setup = [](const Trees& t) { ::mkfifo((t.co + "/.git").c_str(), 0644); },
         .expected = kOrdinaryListing + "git: none\nscan: 2 files; a.ts sub/b.ts\n",
         .git = true},

        // An ignore file is read whole, whatever its size, as git reads it; one
        // that cannot be read leaves the listing incomplete: named when for
        // want of permission, else the scan fails.
        // git: .gitignore sub/b.ts
        {.name = "an ignore file past 16 MiB",
         .setup = [](const Trees& t) {
             // Long lines, so that the file is large while its rules stay few.
             const std::string name(4000, 'n');
             std::string lines;
             for (int i = 0; lines.size() <= (16u << 20); ++i) lines += "generated/" + name + std::to_string(i) + "\n";
             t.tree.file("co/.gitignore", lines + "a.ts\n");
         },
         .expected = "config: ok\nlisted: .gitignore sub/b.ts\nscan: 1 files; sub/b.ts\n"},
        {.name = "reading .gitignore fails with EIO",
         .setup = [](const Trees& t) { t.tree.file("co/.gitignore", "sub/\n"); },
         .expected = "config: ok\nlisted:\nfailure: CO/.gitignore Input/output error\n"
                     "scan: cannot read CO/.gitignore: Input/output error (os error 5)\n",
         .ignore_read_fault = [](std::string_view p) { return p == ".gitignore" ? EIO : 0; }},
        // Only the read as an ignore file fails: the scan reads it as a file.
        {.name = "reading .gitignore fails with EPERM",
         .setup = [](const Trees& t) { t.tree.file("co/.gitignore", "sub/\n"); },
         .expected = "config: ok\nlisted: .gitignore a.ts sub/b.ts\ndenied: CO/.gitignore Operation not permitted\n"
                     "scan: 3 files; a.ts sub/b.ts\n"
                     "warning: cannot read CO/.gitignore: Operation not permitted (os error 1); skipped\n"
                     "warning: 1 unreadable files and folders skipped\n",
         .ignore_read_fault = [](std::string_view p) { return p == ".gitignore" ? EPERM : 0; }},
        {.name = "reading .git/info/exclude fails with EIO",
         .setup = [](const Trees& t) {
             t.git_folder();
             t.tree.file("co/.git/info/exclude", "sub/\n");
         },
         .expected = "config: ok\nlisted:\nfailure: CO/.git/info/exclude Input/output error\n"
                     "scan: cannot read CO/.git/info/exclude: Input/output error (os error 5)\n",
         .ignore_read_fault = [](std::string_view p) { return p == ".git/info/exclude" ? EIO : 0; }},
        {.name = "reading .git/info/exclude fails with EACCES",
         .setup = [](const Trees& t) {
             t.git_folder();
             t.tree.file("co/.git/info/exclude", "sub/\n");
         },
         .expected = "config: ok\nlisted: a.ts sub/b.ts\ndenied: CO/.git/info/exclude Permission denied\n"
                     "scan: 2 files; a.ts sub/b.ts\n"
                     "warning: cannot read CO/.git/info/exclude: Permission denied (os error 13); skipped\n"
                     "warning: 1 unreadable files and folders skipped\n",
         .ignore_read_fault = [](std::string_view p) { return p == ".git/info/exclude" ? EACCES : 0; }},
        // So do the folders and files of git's on the way to
        // .git/info/exclude, named as git names them.
        // git (as an ordinary user): a.ts sub/b.ts, and "warning: unable to access '.git/info/exclude':
        // Permission denied".
        {.name = ".git/info refused",
         .setup = [](const Trees& t) {
             t.git_folder();
             t.tree.file("co/.git/info/exclude", "sub/\n");
             ::chmod((t.co + "/.git/info").c_str(), 0);
         },
         .needs_permissions = true,
         .expected = "config: ok\nlisted: a.ts sub/b.ts\ndenied: CO/.git/info/exclude Permission denied\n"
                     "git: main at c0ffee\nscan: 2 files; a.ts sub/b.ts\n"
                     "warning: cannot read CO/.git/info/exclude: Permission denied (os error 13); skipped\n"
                     "warning: 1 unreadable files and folders skipped\n",
         .git = true},
        // git (as an ordinary user): a.ts, the exclude file read through a
        // folder that can be searched but not listed.
        {.name = ".git/info that can be searched but not listed",
         .setup = [](const Trees& t) {
             t.git_folder();
             t.tree.file("co/.git/info/exclude", "sub/\n");
             ::chmod((t.co + "/.git/info").c_str(), 0311);
         },
         .needs_permissions = true,
         .expected = "config: ok\nlisted: a.ts\nscan: 1 files; a.ts\n"},
        // git, with the read failed by a preloaded library: "fatal: failed to read
        // CO/../outside/git/worktrees/co/commondir: Input/output error".
        {.name = "reading a worktree's commondir fails with EIO",
         .setup = [](const Trees& t) { t.worktree(); },
         .expected = "config: ok\nlisted:\nfailure: TREE/outside/git/worktrees/co/commondir Input/output error\n"
                     "scan: cannot read TREE/outside/git/worktrees/co/commondir: Input/output error (os error 5)\n",
         .ignore_read_fault = [](std::string_view p) { return p.ends_with("/commondir") ? EIO : 0; }},
        // git (as an ordinary user): a.ts sub/b.ts, and "warning: unable to access
        // 'TREE/outside/git/info/exclude': Permission denied".
        {.name = "a worktree's shared exclude file refused",
         .setup = [](const Trees& t) {
             t.worktree();
             ::chmod(t.tree.path("outside/git/info/exclude").c_str(), 0);
         },
         .needs_permissions = true,
         .expected = "config: ok\nlisted: a.ts sub/b.ts\ndenied: TREE/outside/git/info/exclude Permission denied\n"
                     "scan: 2 files; a.ts sub/b.ts\n"
                     "warning: cannot read TREE/outside/git/info/exclude: Permission denied (os error 13); skipped\n"
                     "warning: 1 unreadable files and folders skipped\n"},

        {.name = "an ordinary upload", .expected = kOrdinaryListing + "scan: 2 files; a.ts sub/b.ts\nupload: 2 references\n",
         .upload_fault = [] {}},
        {.name = "memory runs out while the upload is built",
         .expected = kOrdinaryListing + "scan: 2 files; a.ts sub/b.ts\n"
                     "upload: cannot build the upload: Cannot allocate memory (os error 12)\n",
         .upload_fault = [] { throw std::bad_alloc(); }},
    };
    const bool privileged = ::geteuid() == 0;
    for (bool without_openat2 : {false, true}) {
        beneath::test_hooks::set_without_openat2(without_openat2);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (without_openat2 ? ", one folder at a time" : ""));
            Trees t;
            if (c.setup) c.setup(t);
            beneath::test_hooks::set_open_fault(c.open_fault);
            beneath::test_hooks::set_openat2_fault(c.openat2_fault);
            walk::test_hooks::set_read_fault(c.read_fault);
            walk::test_hooks::set_ignore_read_fault(c.ignore_read_fault);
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
            beneath::test_hooks::set_openat2_fault(0);
            walk::test_hooks::set_read_fault({});
            walk::test_hooks::set_ignore_read_fault({});
            EXPECT_EQ(got, c.expected);
            remove_long_path(t.co);
        }
    }
    beneath::test_hooks::set_without_openat2(false);
}

}  // namespace
}  // namespace kestrune::code_refs
