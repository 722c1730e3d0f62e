// The scanner's walk: file selection and reading, the attributes of each file,
// and the scan's order of steps, with files matched on several threads.
#include "code_refs/scan_detail.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/beneath.hpp"
#include "platform/gitignore.hpp"
#include "platform/os_error.hpp"
#include "platform/unicode.hpp"
#include "platform/walker.hpp"

namespace kestrune::code_refs {

namespace {

// Alias references sort after every walk reference of the same place.
constexpr std::uint64_t kAliasOrder = std::uint64_t{1} << 63;

Result<std::shared_ptr<const gitignore::Rules>> build_exclusions(const std::vector<std::string>& excludes) {
    auto rules = std::make_shared<gitignore::Rules>();
    for (const auto& glob : default_excludes()) (void)rules->add_line("!" + glob);
    for (const auto& glob : excludes) {
        // The "!" makes every glob exclude; a leading "!" of the user's own is
        // then a literal character.
        if (auto added = rules->add_line("!" + glob); !added)
            return fail(CliError::usage(fmt::format("invalid exclude '{}': {}", glob, added.error())));
    }
    return std::shared_ptr<const gitignore::Rules>(std::move(rules));
}

// Most source text is ASCII: skip it 32 bytes at a time, and check each
// multi-byte sequence on its own.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    while (i < n) {
        for (std::uint64_t w[4]; i + 32 <= n; i += 32) {
            std::memcpy(w, text.data() + i, 32);
            if ((w[0] | w[1] | w[2] | w[3]) & high_bits) break;
        }
        for (std::uint64_t word; i + 8 <= n; i += 8) {
            std::memcpy(&word, text.data() + i, 8);
            if (word & high_bits) break;
        }
        if (i >= n) break;
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || i + len > n || !unicode::is_valid_utf8(text.substr(i, len))) return false;
        i += len;
    }
    return true;
}

// Read at most one byte past the limit: a file that grew since its size was
// taken is not loaded whole.
constexpr std::size_t kReadLimit = static_cast<std::size_t>(max_scan_file_bytes) + 1;

// Reads into buffer[have, size) until the end of the file or `size` bytes;
// 0, or the errno of a read error.
int read_up_to(int fd, char* buffer, std::size_t size, std::size_t& have, bool& at_end) {
    while (have < size) {
        ssize_t n = ::read(fd, buffer + have, size - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            at_end = true;
            return errno;
        }
        if (n == 0) {
            at_end = true;
            return 0;
        }
        have += static_cast<std::size_t>(n);
    }
    return 0;
}

// Takes the size of an opened file to scan from its metadata: 0, -1 when
// it is not scanned (not a regular file, over the size limit), or the errno.
// Closes the file unless it returns 0.
int check_opened(int fd, std::size_t& size) {
    struct stat st;
    int result = 0;
    if (::fstat(fd, &st) != 0) result = errno;
    else if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_scan_file_bytes) result = -1;
    if (result != 0) ::close(fd);
    else size = static_cast<std::size_t>(st.st_size);
    return result;
}

// Opens a listed file below the root, with no link followed in any
// component, and takes its size: 0, -1 when it is not scanned (also when it
// is gone or turned into a link or another kind since the listing), or the
// errno of a failure.
int open_for_scan(int root_fd, const std::string& relative, int& fd, std::size_t& size) {
    fd = beneath::open(root_fd, relative, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return beneath::is_gone(-fd) ? -1 : -fd;
    return check_opened(fd, size);
}

// Opens a file to scan by its path, the last component not followed.
bool open_for_scan(const std::string& path, int& fd, std::size_t& size) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0 && check_opened(fd, size) == 0;
}

// The checks of the bytes read from a file of that size: within the limit
// (the file may have grown), and not binary.
bool scannable(std::string_view bytes, std::size_t size) {
    if (bytes.size() > max_scan_file_bytes) return false;
    const std::size_t probe = std::min<std::size_t>({bytes.size(), size, binary_probe_bytes});
    return !std::memchr(bytes.data(), 0, probe);
}

// Reads an opened file of `size` bytes (by its metadata) whole into `text`,
// which is first sized to the file and grown only if the file grew; 0 or
// the errno of a read error. The bytes are not yet checked.
int read_whole(int fd, std::size_t size, std::string& text) {
    std::size_t have = 0;
    int err = 0;
    bool at_end = false;
    auto fill = [&](char* buffer, std::size_t n) {
        if (err == 0) err = read_up_to(fd, buffer, n, have, at_end);
        return have;
    };
    text.resize_and_overwrite(std::min(kReadLimit, size + 1), fill);
    if (err == 0 && !at_end && have < kReadLimit) text.resize_and_overwrite(kReadLimit, fill);
    return err;
}

// Reads an opened file to scan of `size` bytes whole into `text` as valid
// UTF-8, and closes it: 0, -1 when it is not scanned, or the errno of a
// read error.
int read_opened_as_text(int fd, std::size_t size, std::string& text) {
    const int err = read_whole(fd, size, text);
    ::close(fd);
    if (err != 0) return err;
    if (!scannable(text, size)) return -1;
    if (!valid_utf8(text)) text = unicode::lossy_utf8(text);
    return 0;
}

// Files from this size on are first read in pieces that stay in the
// processor's caches, each searched for keys as it arrives: most files hold
// none, and a file that may hold one is read again whole. A whole large file
// read first and searched after has left the caches by then, and on many
// threads the copies and the searches contend for memory.
constexpr std::size_t kPiecesFrom = 128 * 1024;
constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr std::size_t kLongestPiecedKey = 16 * 1024;

// The matching threads' storage for file texts: one private mapping with a
// slot of the largest readable size for each thread, whose pages are kept
// until every thread has ended. Handing pages back after each large file
// made the next read fault them in again, and the faults and flushes of
// several threads contend in the kernel; one unmapping at the end flushes
// once, where a mapping per thread took a flush each.
class ReadSpace {
public:
    static constexpr std::size_t slot_bytes = (kReadLimit + 4095) / 4096 * 4096;

    explicit ReadSpace(unsigned threads) : bytes_(slot_bytes * threads) {
        void* p = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) data_ = static_cast<char*>(p);
    }
    ~ReadSpace() {
        if (data_) ::munmap(data_, bytes_);
    }
    ReadSpace(const ReadSpace&) = delete;
    ReadSpace& operator=(const ReadSpace&) = delete;

    // Thread k's slot, or null without the mapping.
    char* slot(unsigned k) const { return data_ ? data_ + slot_bytes * k : nullptr; }

private:
    std::size_t bytes_;
    char* data_ = nullptr;
};

// A matching thread's reading of files, into its slot of the read space.
// Without a slot, into a string.
class TextBuffer {
public:
    explicit TextBuffer(char* slot) : slot_(slot) {}
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // The bytes of the listed file `relative` below the root, not yet
    // checked as UTF-8, or nothing when it is not scanned; `error` is then
    // the errno of a failure to open or read it, or 0. With a `sieve`, a
    // large file in which it finds that no key can hit is not kept:
    // `no_hit` is set instead, and the bytes are empty.
    std::optional<std::string_view> read(int root_fd, const std::string& relative, const KeyMatcher* sieve,
                                         bool& no_hit, int& error) {
        no_hit = false;
        error = 0;
        int fd;
        std::size_t size;
        if (int opened = open_for_scan(root_fd, relative, fd, size); opened != 0) {
            error = std::max(opened, 0);
            return std::nullopt;
        }
        if (sieve && size >= kPiecesFrom && sieve->longest_key() <= kLongestPiecedKey) {
            const std::optional<bool> may_hit = sift(fd, size, *sieve, error);
            if (may_hit && !*may_hit) {
                ::close(fd);
                no_hit = true;
                return std::string_view();
            }
            if (may_hit && ::lseek(fd, 0, SEEK_SET) != 0) error = errno;
            if (!may_hit || error != 0) {
                ::close(fd);
                return std::nullopt;
            }
        }
        char* data = map() ? data_ : nullptr;
        std::size_t have = 0;
        if (data) {
            bool at_end = false;
            error = read_up_to(fd, data, kReadLimit, have, at_end);
        } else {
            error = read_whole(fd, size, text_);
            data = text_.data();
            have = text_.size();
        }
        ::close(fd);
        if (error != 0 || !scannable(std::string_view(data, have), size)) return std::nullopt;
        return std::string_view(data, have);
    }

    // The bytes read, as text: themselves when they are UTF-8.
    std::string_view text(std::string_view bytes) {
        if (valid_utf8(bytes)) return bytes;
        text_ = unicode::lossy_utf8(bytes);
        return text_;
    }

private:
    // Takes the slot on the first whole read, with all its pages at once
    // rather than a fault each (where the kernel can): a thread that reads no
    // file whole costs nothing.
    bool map() {
        if (!data_ && slot_) {
            (void)::madvise(slot_, kReadLimit, MADV_POPULATE_WRITE);
            data_ = slot_;
        }
        return data_ != nullptr;
    }

    // Reads the file piece by piece, each piece after the longest key's
    // length less one of the one before it, so that every place a key could
    // take lies whole in some piece. Nothing when the file is not scanned
    // (the same checks as a whole read; `error` set on a read error);
    // whether a key may hit.
    std::optional<bool> sift(int fd, std::size_t size, const KeyMatcher& sieve, int& error) {
        // The carried bytes go just before an aligned place, where each
        // piece is read: copies to an aligned place are the fastest.
        const std::size_t overlap = sieve.longest_key() - 1;
        const std::size_t room = (overlap + 63) / 64 * 64;
        if (pieces_.size() < room + kPieceBytes + 64) pieces_.resize(room + kPieceBytes + 64);
        char* const piece = pieces_.data() + room + (64 - reinterpret_cast<std::uintptr_t>(pieces_.data()) % 64) % 64;
        std::size_t carried = 0, total = 0;
        for (bool first = true, at_end = false; !at_end; first = false) {
            std::size_t fresh = 0;
            if ((error = read_up_to(fd, piece, kPieceBytes, fresh, at_end)) != 0) return std::nullopt;
            total += fresh;
            if (total > max_scan_file_bytes) return std::nullopt;
            if (first && std::memchr(piece, 0, std::min<std::size_t>({fresh, size, binary_probe_bytes})))
                return std::nullopt;
            if (fresh == 0) break;
            if (sieve.may_hit(std::string_view(piece - carried, carried + fresh))) return true;
            const std::size_t keep = std::min(overlap, carried + fresh);
            std::memmove(piece - keep, piece + fresh - keep, keep);
            carried = keep;
        }
        return false;
    }

    char* slot_;
    char* data_ = nullptr;  // the slot, once taken
    std::string text_;    // a text made valid UTF-8, or every text without the mapping
    std::string pieces_;  // a large file's pieces while they are sifted
};

// What a file's entry in Shared::read says: not read, read, or left out for
// permission with EACCES or EPERM.
enum : std::uint8_t { kNotRead = 0, kRead = 1, kDeniedAccess = 2, kDeniedPermission = 3 };

bool is_denied_mark(std::uint8_t mark) { return mark == kDeniedAccess || mark == kDeniedPermission; }

// What the threads share while files are matched.
struct Shared {
    const PreparedKeys& keys;
    const KeyMatcher& matcher;
    const ScanOptions& options;
    walk::PathList files;
    std::string root;
    int root_fd = -1;
    ReferenceCollector references;
    bool keys_need_text = false;     // some key may hit in a repaired text where the bytes do not hold it
    std::vector<std::uint8_t> read;  // per file: kNotRead, kRead or a denied mark; each written by one thread
    std::atomic<std::size_t> next{0};
    std::mutex mutex;                // guards definitions and failure
    std::vector<std::pair<std::uint64_t, AliasDefinition>> definitions;
    std::optional<CliError> failure;
    CliError out_of_memory;  // made beforehand: when memory runs out, no message can be made

    // Records the first failure and lets no thread take another file.
    void fail(CliError error) {
        next.store(std::numeric_limits<std::size_t>::max() / 2, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(error);
    }
    void fail_out_of_memory() noexcept {
        next.store(std::numeric_limits<std::size_t>::max() / 2, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        if (!failure) failure = std::move(out_of_memory);
    }
};

CliError cannot_read(std::string_view path, int error) {
    return CliError::other(fmt::format("cannot read {}: {}", unicode::lossy_utf8(path), os_error_text(error)));
}

CliError out_of_memory(std::string_view root) {
    return CliError::other(fmt::format("cannot scan {}: {}", unicode::lossy_utf8(root), os_error_text(ENOMEM)));
}

std::function<void()> after_listing_hook;
std::function<bool(unsigned)> thread_start_fault;

bool pattern_applies(const ScanOptions& options, std::string_view path) {
    return std::any_of(options.patterns.begin(), options.patterns.end(), [&](const CompiledPattern& pattern) {
        return pattern.key_group > 0 && pattern.files_glob.matches(path);
    });
}

// Takes files in list order until none is left; the file's place in the
// list is its walk number.
void match_files(Shared& shared, TextBuffer& buffer) {
    std::string relative;
    std::vector<KeyHit> hits;
    std::vector<std::pair<std::uint64_t, AliasDefinition>> found;
    std::vector<AliasDefinition> definitions;
    for (std::size_t i; (i = shared.next.fetch_add(1, std::memory_order_relaxed)) < shared.files.size();) {
        shared.files.get(i, relative);
        const ScannedFile file = describe_scanned_file(shared.root, relative, shared.options.projects);
        // Most files hold no key. Keys are found in the bytes as read: text
        // made valid UTF-8 holds exactly the same hits unless a key could
        // hit a replacement character, so the check (and the copy for a file
        // that is not UTF-8) waits for a file that has hits or a custom
        // pattern.
        const bool keys_decide = !shared.keys_need_text && !pattern_applies(shared.options, file.path);
        bool no_hit = false;
        int error = 0;
        auto bytes = buffer.read(shared.root_fd, relative, keys_decide ? &shared.matcher : nullptr, no_hit, error);
        if (!bytes) {
            if (error == 0) continue;
            if (beneath::is_denied(error)) {
                shared.read[i] = error == EPERM ? kDeniedPermission : kDeniedAccess;
                continue;
            }
            shared.fail(cannot_read(file.full_path, error));
            break;
        }
        shared.read[i] = kRead;
        if (no_hit) continue;
        hits.clear();
        if (!shared.keys_need_text) {
            shared.matcher.find(*bytes, hits);
            if (hits.empty() && keys_decide) continue;
        }
        const std::string_view text = buffer.text(*bytes);
        if (shared.keys_need_text || text.data() != bytes->data()) {
            hits.clear();
            shared.matcher.find(text, hits);
        }
        match_file({text, file.path, file.is_test, &file.project, i, &hits}, shared.keys, shared.matcher,
                   shared.options, shared.references, definitions);
        for (auto& d : definitions) found.emplace_back(i, std::move(d));
        definitions.clear();
    }
    std::lock_guard lock(shared.mutex);
    for (auto& d : found) shared.definitions.push_back(std::move(d));
}

// Lists the files and then matches them on the same threads: starting and
// ending a set of threads costs more than listing a small tree. Matching
// starts once the list is complete, without waiting for the threads that
// are still starting. A thread that cannot be started is done without: the
// calling thread alone can do all the work. Nothing is thrown from here.
void list_and_match(walk::Listing& listing, Shared& shared, unsigned threads) {
    ReadSpace space(threads);
    std::once_flag listed;
    bool list_complete = false;  // written once inside call_once, read after it
    auto take_list = [&] {
        try {
            if (listing.failure()) return;
            shared.files = listing.files();
            if (listing.failure()) return;
            shared.read.assign(shared.files.size(), kNotRead);
            if (after_listing_hook) after_listing_hook();
            list_complete = true;
        } catch (const std::bad_alloc&) {
            shared.fail_out_of_memory();
        }
    };
    auto work = [&](unsigned k) noexcept {
        try {
            listing.run();
            std::call_once(listed, take_list);
            if (!list_complete) return;
            TextBuffer buffer(space.slot(k));
            match_files(shared, buffer);
        } catch (const std::bad_alloc&) {
            shared.fail_out_of_memory();
        } catch (const std::exception& e) {
            try {
                shared.fail(CliError::other(fmt::format("cannot scan {}: {}", unicode::lossy_utf8(shared.root), e.what())));
            } catch (...) {
                shared.fail_out_of_memory();
            }
        }
    };
    std::vector<std::thread> workers;
    try {
        workers.reserve(threads);
        for (unsigned k = 1; k < threads; ++k) {
            if (thread_start_fault && thread_start_fault(k))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            workers.emplace_back(work, k);
        }
    } catch (...) {
        // Out of threads or memory for one: go on with those running.
    }
    work(0);
    for (auto& w : workers) w.join();
}

}  // namespace

const std::vector<std::string>& default_excludes() {
    static const std::vector<std::string> globs = {
        ".git",      "**/node_modules",       "**/vendor",         "**/target",
        "**/dist",   "**/build",              "**/*.min.js",       "**/*.lock",
        "**/package-lock.json", "**/pnpm-lock.yaml", "**/yarn.lock", "**/go.sum",
    };
    return globs;
}

std::string relative_scan_path(std::string_view raw_relative) {
    // "/" never takes part in an invalid sequence, so replacing across the
    // joined path equals replacing component by component.
    if (valid_utf8(raw_relative)) return std::string(raw_relative);
    return unicode::lossy_utf8(raw_relative);
}

bool is_test_path(std::string_view relative) {
    std::string p = "/" + std::string(relative);
    std::string_view name = std::string_view(p).substr(p.rfind('/') + 1);
    for (std::string_view dir : {"/test/", "/tests/", "/__tests__/", "/src/test/"})
        if (p.find(dir) != std::string::npos) return true;
    return name.ends_with("_test.go") || name.find(".spec.") != std::string_view::npos ||
           name.find(".test.") != std::string_view::npos;
}

ScannedFile describe_scanned_file(std::string_view root, std::string_view raw_relative,
                                  const std::vector<CompiledProject>& projects) {
    ScannedFile file;
    // The root joined with the relative path as the walk joins them.
    file.full_path = root;
    if (!file.full_path.empty() && file.full_path.back() != '/') file.full_path += '/';
    file.full_path += raw_relative;
    file.path = relative_scan_path(raw_relative);
    file.is_test = is_test_path(file.path);
    file.project = assign_project(projects, file.path);
    return file;
}

bool read_scan_file_into(const std::string& path, std::string& text) {
    int fd;
    std::size_t size;
    return open_for_scan(path, fd, size) && read_opened_as_text(fd, size, text) == 0;
}

int read_scan_file_below(int root_fd, const std::string& relative, std::string& text) {
    int fd;
    std::size_t size;
    if (int opened = open_for_scan(root_fd, relative, fd, size); opened != 0) return opened;
    return read_opened_as_text(fd, size, text);
}

std::optional<std::string> read_scan_file(const std::string& path) {
    std::string text;
    if (!read_scan_file_into(path, text)) return std::nullopt;
    return text;
}

namespace test_hooks {
void set_after_listing(std::function<void()> hook) { after_listing_hook = std::move(hook); }
void set_thread_start_fault(std::function<bool(unsigned)> fault) { thread_start_fault = std::move(fault); }
}  // namespace test_hooks

CliError cannot_read_error(std::string_view path, int error) { return cannot_read(path, error); }

CliError unreadable_root(std::string_view root, int error) {
    // The root named by the user is theirs to fix; inside it, the machine is.
    if (beneath::is_denied(error) || beneath::is_gone(error))
        return CliError::usage(fmt::format("cannot read {}: {}", unicode::lossy_utf8(root), os_error_text(error)));
    return cannot_read(root, error);
}

namespace {

// The error of a listing that is not the whole tree.
CliError listing_error(const walk::Problem& problem) {
    if (problem.root) return unreadable_root(problem.path, problem.error);
    return cannot_read(problem.path, problem.error);
}

std::string denied_warning(std::string_view path, int error) {
    return fmt::format("cannot read {}: {}; skipped", unicode::lossy_utf8(path), os_error_text(error));
}

std::string unapplied_warning(std::string_view path) {
    return fmt::format("ignore file {} is a symbolic link; not applied", unicode::lossy_utf8(path));
}

Result<ScanReport> scan(std::string_view root, std::span<const std::string> keys, const ScanOptions& options) {
    ScanReport report;
    auto [prepared, warning] = prepare_keys(keys, options.stoplist);
    if (prepared.keys.empty()) return report;
    report.keys_searched = prepared.keys.size();
    if (warning) report.warnings.push_back(std::move(*warning));

    auto matcher = build_key_matcher(prepared);
    if (!matcher) return fail(matcher.error());
    auto exclusions = build_exclusions(options.excludes);
    if (!exclusions) return fail(exclusions.error());

    walk::Options walk_options;
    walk_options.overrides = *exclusions;
    const unsigned threads =
        options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    walk::Listing listing(root, walk_options);
    // Only a key that holds U+FFFD, or is not UTF-8 itself (part of U+FFFD's
    // bytes, say), can hit in a repaired text where the bytes as read hold
    // no hit.
    const bool keys_need_text = std::any_of(prepared.keys.begin(), prepared.keys.end(), [](const auto& key) {
        return key.find("\xEF\xBF\xBD") != std::string::npos || !valid_utf8(key);
    });
    Shared shared{prepared,
                  *matcher,
                  options,
                  {},
                  std::string(root),
                  listing.root_fd(),
                  ReferenceCollector(prepared.keys.size()),
                  keys_need_text,
                  {},
                  {},
                  {},
                  {},
                  {},
                  out_of_memory(root)};
    list_and_match(listing, shared, threads);
    if (const auto& problem = listing.failure()) return fail(listing_error(*problem));
    if (shared.failure) return fail(std::move(*shared.failure));
    report.files_scanned = static_cast<std::uint64_t>(std::count(shared.read.begin(), shared.read.end(), kRead));

    // Ignore files that are links, as git does, then what could not be read
    // for permission: folders (and ignore files) first, in walk order, then
    // files in list order. An unreadable ignore file is listed as a file
    // too: it is named once.
    for (const auto& problem : listing.unapplied()) report.warnings.push_back(unapplied_warning(problem.path));
    std::uint64_t denied = listing.denied().size();
    for (const auto& problem : listing.denied()) report.warnings.push_back(denied_warning(problem.path, problem.error));
    if (std::any_of(shared.read.begin(), shared.read.end(), is_denied_mark)) {
        shared.files.for_each([&](std::size_t i, const std::string& relative) {
            if (!is_denied_mark(shared.read[i])) return;
            const std::string path = describe_scanned_file(root, relative, {}).full_path;
            const auto& named = listing.denied();
            if (std::any_of(named.begin(), named.end(), [&](const walk::Problem& p) { return p.path == path; }))
                return;
            report.warnings.push_back(denied_warning(path, shared.read[i] == kDeniedPermission ? EPERM : EACCES));
            ++denied;
        });
    }

    // Walk order for the alias pass.
    auto by_order = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(shared.definitions.begin(), shared.definitions.end(), by_order);
    std::vector<AliasDefinition> definitions;
    for (auto& [order, d] : shared.definitions) definitions.push_back(std::move(d));

    std::optional<CliError> failure;
    std::vector<CodeReference> aliases = build_alias_matcher(root, listing.root_fd(), shared.files, shared.read,
                                                             prepared, definitions, options, report.warnings, failure);
    if (failure) return fail(std::move(*failure));
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        std::size_t key = prepared.positions.at(aliases[i].key);
        shared.references.add(key, std::move(aliases[i]), {kAliasOrder + i, 0});
    }
    report.references = shared.references.finish(report.truncated_count);
    if (denied > 0)
        report.warnings.push_back(fmt::format("{} unreadable files and folders skipped", denied));
    return report;
}

}  // namespace

Result<ScanReport> scan_code_refs(std::string_view root, std::span<const std::string> keys,
                                  const ScanOptions& options) {
    try {
        return scan(root, keys, options);
    } catch (const std::bad_alloc&) {
        return fail(out_of_memory(root));
    }
}

}  // namespace kestrune::code_refs
