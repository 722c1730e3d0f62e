// The scanner's walk: file selection and reading, the attributes of each file,
// and the scan's order of steps, with files matched on several threads.
#include "code_refs/scan_detail.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "platform/gitignore.hpp"
#include "platform/unicode.hpp"
#include "platform/walker.hpp"

namespace kestrune::code_refs {

namespace {

// Files go to the matching threads in batches, so that threads wake and
// lock once per batch; the walk may run this many batches ahead.
constexpr std::size_t kBatchFiles = 256;
constexpr std::size_t kMaxQueuedBatches = 8;
// A thread keeps at most this much of its read buffer between files (a
// multiple of the page size).
constexpr std::size_t kKeptBufferBytes = 128 * 1024;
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

// The checks of every read of a file to scan, around `read_all(fd, size)`,
// which reads the file (its size from its metadata) into the caller's
// storage and returns the bytes, or nothing on a read error. Nothing when
// the file is not scanned; the bytes are not yet checked as UTF-8.
template <class ReadAll>
std::optional<std::string_view> read_checked(const std::string& path, ReadAll&& read_all) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_scan_file_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::optional<std::string_view> bytes = read_all(fd, size);
    ::close(fd);
    if (!bytes || bytes->size() > max_scan_file_bytes) return std::nullopt;
    const std::size_t probe = std::min<std::size_t>({bytes->size(), size, binary_probe_bytes});
    if (std::memchr(bytes->data(), 0, probe)) return std::nullopt;
    return bytes;
}

// A matching thread's storage for file texts: one private mapping of the
// largest readable size, of which only the pages a file fills become
// memory. After a large file those pages go back to the system at once, so
// no thread keeps the largest file it met. Without the mapping, a string.
class TextBuffer {
public:
    TextBuffer() {
        void* p = ::mmap(nullptr, kReadLimit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) data_ = static_cast<char*>(p);
    }
    ~TextBuffer() {
        if (data_) ::munmap(data_, kReadLimit);
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // The file's text, or nothing when it is not scanned.
    std::optional<std::string_view> read(const std::string& path) {
        if (!data_) {
            if (!read_scan_file_into(path, text_)) return std::nullopt;
            return std::string_view(text_);
        }
        auto bytes = read_checked(path, [&](int fd, std::size_t) -> std::optional<std::string_view> {
            std::size_t have = 0;
            bool at_end = false;
            const bool ok = read_up_to(fd, data_, kReadLimit, have, at_end);
            touched_ = std::max(touched_, have);
            if (!ok) return std::nullopt;
            return std::string_view(data_, have);
        });
        if (!bytes || valid_utf8(*bytes)) return bytes;
        text_ = unicode::lossy_utf8(*bytes);
        return std::string_view(text_);
    }

    // After a file is matched.
    void trim() {
        if (touched_ > kKeptBufferBytes) {
            ::madvise(data_ + kKeptBufferBytes, touched_ - kKeptBufferBytes, MADV_DONTNEED);
            touched_ = kKeptBufferBytes;
        }
        if (text_.capacity() > kKeptBufferBytes) std::string().swap(text_);
    }

private:
    char* data_ = nullptr;
    std::size_t touched_ = 0;  // bytes of the mapping that may hold pages
    std::string text_;         // a text made valid UTF-8, or every text without the mapping
};

struct Job {
    std::uint64_t order = 0;
    std::string relative;  // the full path is the root joined with it
};

// What the threads share while files are matched.
struct Shared {
    const PreparedKeys& keys;
    const KeyMatcher& matcher;
    const ScanOptions& options;
    ReferenceCollector references;
    std::atomic<std::uint64_t> files_scanned{0};
    std::string root;
    std::mutex mutex;  // guards definitions
    std::vector<std::pair<std::uint64_t, AliasDefinition>> definitions;
};

// The alias definitions one thread found in a batch of files, handed over at
// the batch's end.
using Found = std::vector<std::pair<std::uint64_t, AliasDefinition>>;

void hand_over(Shared& shared, Found& found) {
    if (found.empty()) return;
    std::lock_guard lock(shared.mutex);
    for (auto& d : found) shared.definitions.push_back(std::move(d));
    found.clear();
}

void process(Shared& shared, const Job& job, TextBuffer& buffer, Found& found) {
    const ScannedFile file = describe_scanned_file(shared.root, job.relative, shared.options.projects);
    if (auto text = buffer.read(file.full_path)) {
        shared.files_scanned.fetch_add(1, std::memory_order_relaxed);
        std::vector<AliasDefinition> definitions;
        match_file({*text, file.path, file.is_test, &file.project, job.order}, shared.keys, shared.matcher,
                   shared.options, shared.references, definitions);
        for (auto& d : definitions) found.emplace_back(job.order, std::move(d));
    }
    buffer.trim();
}

// A bounded queue of batches from the walk to the matching threads.
class JobQueue {
public:
    void push(std::vector<Job> batch) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return batches_.size() < kMaxQueuedBatches; });
        batches_.push_back(std::move(batch));
        ready_.notify_one();
    }
    bool pop(std::vector<Job>& batch) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !batches_.empty() || closed_; });
        if (batches_.empty()) return false;
        batch = std::move(batches_.front());
        batches_.pop_front();
        room_.notify_one();
        return true;
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::vector<Job>> batches_;
    bool closed_ = false;
};

void walk_and_match(std::string_view root, const walk::Options& walk_options, Shared& shared, unsigned threads) {
    if (threads <= 1) {
        TextBuffer buffer;
        Job job;
        Found found;
        walk::walk(root, walk_options, [&](const walk::Entry& entry) {
            if (entry.kind != walk::EntryKind::File) return true;
            job.relative = entry.relative;
            process(shared, job, buffer, found);
            ++job.order;
            return true;
        });
        hand_over(shared, found);
        return;
    }
    JobQueue queue;
    std::vector<std::thread> workers;
    for (unsigned i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            TextBuffer buffer;
            std::vector<Job> batch;
            Found found;
            while (queue.pop(batch)) {
                for (const Job& job : batch) process(shared, job, buffer, found);
                hand_over(shared, found);
            }
        });
    }
    std::vector<Job> batch;
    std::uint64_t order = 0;
    walk::walk(root, walk_options, [&](const walk::Entry& entry) {
        if (entry.kind != walk::EntryKind::File) return true;
        batch.push_back({order++, entry.relative});
        if (batch.size() == kBatchFiles) {
            queue.push(std::move(batch));
            batch = {};
            batch.reserve(kBatchFiles);
        }
        return true;
    });
    if (!batch.empty()) queue.push(std::move(batch));
    queue.close();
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
    Shared shared{prepared, *matcher, options, ReferenceCollector(prepared.keys.size()), {}, std::string(root), {}, {}};
    unsigned threads = options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    walk_and_match(root, walk_options, shared, threads);
    report.files_scanned = shared.files_scanned.load();

    // Walk order for the alias pass.
    auto by_order = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(shared.definitions.begin(), shared.definitions.end(), by_order);
    std::vector<AliasDefinition> definitions;
    for (auto& [order, d] : shared.definitions) definitions.push_back(std::move(d));

    std::vector<CodeReference> aliases =
        build_alias_matcher(root, walk_options, prepared, definitions, options, report.warnings);
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        std::size_t key = prepared.positions.at(aliases[i].key);
        shared.references.add(key, std::move(aliases[i]), {kAliasOrder + i, 0});
    }
    report.references = shared.references.finish(report.truncated_count);
    return report;
}

}  // namespace kestrune::code_refs
