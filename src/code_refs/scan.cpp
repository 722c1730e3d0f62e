// The scanner's walk: file selection and reading, the attributes of each file,
// and the scan's order of steps, with files matched on several threads.
#include "code_refs/scan_detail.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/gitignore.hpp"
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
// false on a read error.
bool read_up_to(int fd, char* buffer, std::size_t size, std::size_t& have, bool& at_end) {
    while (have < size) {
        ssize_t n = ::read(fd, buffer + have, size - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            at_end = true;
            return n == 0;
        }
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// Opens a file to scan and takes its size from its metadata; false when it
// is not scanned: not a regular file, or over the size limit.
bool open_for_scan(const std::string& path, int& fd, std::size_t& size) {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_scan_file_bytes) {
        ::close(fd);
        return false;
    }
    size = static_cast<std::size_t>(st.st_size);
    return true;
}

// The checks of the bytes read from a file of that size: within the limit
// (the file may have grown), and not binary.
bool scannable(std::string_view bytes, std::size_t size) {
    if (bytes.size() > max_scan_file_bytes) return false;
    const std::size_t probe = std::min<std::size_t>({bytes.size(), size, binary_probe_bytes});
    return !std::memchr(bytes.data(), 0, probe);
}

// The checks of every read of a file to scan, around `read_all(fd, size)`,
// which reads the file into the caller's storage and returns the bytes, or
// nothing on a read error. Nothing when the file is not scanned; the bytes
// are not yet checked as UTF-8.
template <class ReadAll>
std::optional<std::string_view> read_checked(const std::string& path, ReadAll&& read_all) {
    int fd;
    std::size_t size;
    if (!open_for_scan(path, fd, size)) return std::nullopt;
    std::optional<std::string_view> bytes = read_all(fd, size);
    ::close(fd);
    if (!bytes || !scannable(*bytes, size)) return std::nullopt;
    return bytes;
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

    // The file's bytes, not yet checked as UTF-8, or nothing when it is not
    // scanned. With a `sieve`, a large file in which it finds that no key
    // can hit is not kept: `no_hit` is set instead, and the bytes are empty.
    std::optional<std::string_view> read(const std::string& path, const KeyMatcher* sieve, bool& no_hit) {
        no_hit = false;
        int fd;
        std::size_t size;
        if (!open_for_scan(path, fd, size)) return std::nullopt;
        if (sieve && size >= kPiecesFrom && sieve->longest_key() <= kLongestPiecedKey) {
            const std::optional<bool> may_hit = sift(fd, size, *sieve);
            if (may_hit && !*may_hit) {
                ::close(fd);
                no_hit = true;
                return std::string_view();
            }
            if (!may_hit || ::lseek(fd, 0, SEEK_SET) != 0) {
                ::close(fd);
                return std::nullopt;
            }
        }
        if (!map()) {
            ::close(fd);
            if (!read_scan_file_into(path, text_)) return std::nullopt;
            return std::string_view(text_);
        }
        std::size_t have = 0;
        bool at_end = false;
        const bool ok = read_up_to(fd, data_, kReadLimit, have, at_end);
        ::close(fd);
        if (!ok || !scannable(std::string_view(data_, have), size)) return std::nullopt;
        return std::string_view(data_, have);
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
    // (the same checks as a whole read); whether a key may hit.
    std::optional<bool> sift(int fd, std::size_t size, const KeyMatcher& sieve) {
        // The carried bytes go just before an aligned place, where each
        // piece is read: copies to an aligned place are the fastest.
        const std::size_t overlap = sieve.longest_key() - 1;
        const std::size_t room = (overlap + 63) / 64 * 64;
        if (pieces_.size() < room + kPieceBytes + 64) pieces_.resize(room + kPieceBytes + 64);
        char* const piece = pieces_.data() + room + (64 - reinterpret_cast<std::uintptr_t>(pieces_.data()) % 64) % 64;
        std::size_t carried = 0, total = 0;
        for (bool first = true, at_end = false; !at_end; first = false) {
            std::size_t fresh = 0;
            if (!read_up_to(fd, piece, kPieceBytes, fresh, at_end)) return std::nullopt;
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

// What the threads share while files are matched.
struct Shared {
    const PreparedKeys& keys;
    const KeyMatcher& matcher;
    const ScanOptions& options;
    walk::PathList files;
    std::string root;
    ReferenceCollector references;
    bool key_has_replacement;        // some key holds U+FFFD
    std::vector<std::uint8_t> read;  // per file: read and matched; each written by one thread
    std::atomic<std::size_t> next{0};
    std::mutex mutex;                // guards definitions
    std::vector<std::pair<std::uint64_t, AliasDefinition>> definitions;
};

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
        // made valid UTF-8 holds exactly the same hits unless a key holds
        // U+FFFD, so the check (and the copy for a file that is not UTF-8)
        // waits for a file that has hits or a custom pattern.
        const bool keys_decide = !shared.key_has_replacement && !pattern_applies(shared.options, file.path);
        bool no_hit = false;
        auto bytes = buffer.read(file.full_path, keys_decide ? &shared.matcher : nullptr, no_hit);
        if (!bytes) continue;
        shared.read[i] = 1;
        if (no_hit) continue;
        hits.clear();
        if (!shared.key_has_replacement) {
            shared.matcher.find(*bytes, hits);
            if (hits.empty() && keys_decide) continue;
        }
        const std::string_view text = buffer.text(*bytes);
        if (shared.key_has_replacement || text.data() != bytes->data()) {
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
// are still starting.
void list_and_match(walk::Listing& listing, Shared& shared, unsigned threads) {
    ReadSpace space(threads);
    std::once_flag listed;
    auto work = [&](unsigned k) {
        listing.run();
        std::call_once(listed, [&] {
            shared.files = listing.files();
            shared.read.assign(shared.files.size(), 0);
        });
        TextBuffer buffer(space.slot(k));
        match_files(shared, buffer);
    };
    std::vector<std::thread> workers;
    for (unsigned k = 1; k < threads; ++k) workers.emplace_back(work, k);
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
    auto bytes = read_checked(path, [&](int fd, std::size_t size) -> std::optional<std::string_view> {
        // The string is first sized to the file, and grown only if it grew.
        std::size_t have = 0;
        bool ok = true, at_end = false;
        auto fill = [&](char* buffer, std::size_t n) {
            ok = ok && read_up_to(fd, buffer, n, have, at_end);
            return have;
        };
        text.resize_and_overwrite(std::min(kReadLimit, size + 1), fill);
        if (ok && !at_end && have < kReadLimit) text.resize_and_overwrite(kReadLimit, fill);
        if (!ok) return std::nullopt;
        return std::string_view(text);
    });
    if (!bytes) return false;
    if (!valid_utf8(text)) text = unicode::lossy_utf8(text);
    return true;
}

std::optional<std::string> read_scan_file(const std::string& path) {
    std::string text;
    if (!read_scan_file_into(path, text)) return std::nullopt;
    return text;
}

Result<ScanReport> scan_code_refs(std::string_view root, std::span<const std::string> keys,
                                  const ScanOptions& options) {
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
    const bool key_has_replacement = std::any_of(prepared.keys.begin(), prepared.keys.end(), [](const auto& key) {
        return key.find("\xEF\xBF\xBD") != std::string::npos;
    });
    Shared shared{prepared,
                  *matcher,
                  options,
                  {},
                  std::string(root),
                  ReferenceCollector(prepared.keys.size()),
                  key_has_replacement,
                  {},
                  {},
                  {},
                  {}};
    list_and_match(listing, shared, threads);
    report.files_scanned = static_cast<std::uint64_t>(std::count(shared.read.begin(), shared.read.end(), 1));

    // Walk order for the alias pass.
    auto by_order = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(shared.definitions.begin(), shared.definitions.end(), by_order);
    std::vector<AliasDefinition> definitions;
    for (auto& [order, d] : shared.definitions) definitions.push_back(std::move(d));

    std::vector<CodeReference> aliases =
        build_alias_matcher(root, shared.files, shared.read, prepared, definitions, options, report.warnings);
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        std::size_t key = prepared.positions.at(aliases[i].key);
        shared.references.add(key, std::move(aliases[i]), {kAliasOrder + i, 0});
    }
    report.references = shared.references.finish(report.truncated_count);
    return report;
}

}  // namespace kestrune::code_refs
