// The code-references scanner: walks a checkout, reads its text files and
// finds the places where flag keys are used.
//
// scan_code_refs runs, in order: prepare_keys, the key matcher, the exclusion
// rules, the walk (match_file per file read), the alias pass and
// finish_report. It prints nothing; warnings travel in the ScanReport.
//
// Files may be read and matched on several threads (ScanOptions::threads);
// the report is the same as with one thread in every field and order: the
// walk itself stays in one thread and numbers the files, references are
// ordered by key, path, line and that number, and the per-key cap keeps the
// smallest in that order whatever order they arrive in.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/code_refs/config.hpp"
#include "commands/code_refs/patterns.hpp"
#include "errors.hpp"
#include "platform/multimatch.hpp"

namespace re2 {
class RE2;
}

namespace kestrune::code_refs {

inline constexpr std::uint64_t max_scan_file_bytes = 1048576;
inline constexpr std::size_t binary_probe_bytes = 8192;
inline constexpr std::size_t min_literal_key_chars = 5;
inline constexpr std::size_t max_references_per_key = 200;
inline constexpr std::string_view ofrep_path_prefix = "/ofrep/v1/evaluate/flags/";

// The built-in exclusion globs, in order.
const std::vector<std::string>& default_excludes();

enum class ReferenceKind { SdkCall, Literal, Alias };

// "sdk_call", "literal", "alias".
std::string_view reference_kind_name(ReferenceKind kind);

struct ContextLine {
    std::uint32_t line = 0;  // 1-based
    std::string text;

    bool operator==(const ContextLine&) const = default;
};

struct CodeReference {
    std::string key;
    std::string path;
    std::vector<ContextLine> context;
    std::optional<std::string> alias;
    std::optional<std::string> project;
    std::uint32_t line = 0;  // 1-based
    bool is_test = false;
    ReferenceKind kind = ReferenceKind::Literal;

    bool operator==(const CodeReference&) const = default;
};

struct ScanReport {
    std::vector<CodeReference> references;
    std::vector<std::string> warnings;
    std::uint64_t files_scanned = 0;
    std::uint64_t keys_searched = 0;
    std::uint64_t truncated_count = 0;

    bool operator==(const ScanReport&) const = default;
};

using RegexList = std::vector<std::shared_ptr<const re2::RE2>>;

struct ScanOptions {
    std::vector<std::string> excludes;  // the configuration's, then --exclude
    std::vector<std::string> stoplist;
    RegexList redactions;               // extra redaction expressions
    std::vector<CompiledPattern> patterns;
    std::vector<CompiledProject> projects;
    std::vector<AliasStyle> alias_styles;
    std::uint8_t context_lines = 1;
    // Threads that read and match files; 0 means one per processor. The
    // report does not depend on it.
    unsigned threads = 0;
};

struct ScannedFile {
    std::string full_path;
    std::string path;
    std::optional<std::string> project;
    bool is_test = false;
};

struct PreparedKeys {
    std::vector<std::string> keys;  // sorted by bytes, distinct
    std::unordered_map<std::string, std::size_t> positions;
};

struct AliasDefinition {
    std::string name;
    std::string key;
    std::string path;
    std::size_t line_index = 0;  // 0-based
};

struct LineIndex {
    std::string_view text;
    std::vector<std::uint32_t> line_starts;
    std::unordered_map<std::size_t, std::string> redaction_memo;

    std::size_t line_count() const { return line_starts.size(); }
};

// Drops empty and stop-listed keys, sorts and deduplicates; the second value
// is the short-key warning, if any.
std::pair<PreparedKeys, std::optional<std::string>> prepare_keys(std::span<const std::string> keys,
                                                                 std::span<const std::string> stoplist);

Result<multimatch::Matcher> build_key_matcher(const PreparedKeys& keys);

LineIndex build_line_index(std::string_view text);
// The 0-based line holding a byte offset.
std::size_t line_of_offset(const LineIndex& index, std::size_t offset);
// A line without its line feed and trailing carriage returns.
std::string_view line_text(const LineIndex& index, std::size_t line);
// `key` is the reference's flag key, which redaction leaves visible.
std::vector<ContextLine> context_window(LineIndex& index, std::size_t line, std::uint8_t count,
                                        const RegexList& redactions, std::string_view key = {});

// SdkCall, Literal, or nothing for a hit at [start, end) of a line.
std::optional<ReferenceKind> classify_hit(std::string_view line, std::size_t start, std::size_t end,
                                          std::string_view key);

// The relative path of a walked entry, test marks.
std::string relative_scan_path(std::string_view raw_relative);
bool is_test_path(std::string_view relative);

// The file's text (invalid UTF-8 replaced), or nothing when the file is not
// scanned: not a regular file, over the size limit, unreadable or binary.
std::optional<std::string> read_scan_file(const std::string& path);
// The same into a reused buffer; false when the file is not scanned.
bool read_scan_file_into(const std::string& path, std::string& text);

// The references of a scan in their sort order, keeping at most `cap` per
// key. Safe to feed from several threads. References carry an order number
// (the file's walk number, then their place within the file) that breaks
// ties exactly as a stable sort of the sequential list would.
class ReferenceCollector {
public:
    struct Order {
        std::uint64_t file = 0;
        std::uint32_t index = 0;
        auto operator<=>(const Order&) const = default;
    };

    ReferenceCollector(std::size_t key_count, std::size_t cap = max_references_per_key);

    // False when a reference at this place can no longer be kept; it is then
    // counted as dropped and need not be built.
    bool admit(std::size_t key, std::string_view path, std::uint32_t line, Order order);
    void add(std::size_t key, CodeReference reference, Order order);

    // The kept references sorted by key, path, line and order; the number
    // dropped by the cap.
    std::vector<CodeReference> finish(std::uint64_t& truncated);

private:
    struct Held {
        CodeReference reference;
        Order order;
    };
    struct Slot {
        std::mutex mutex;
        std::vector<Held> heap;  // max-heap on (path, line, order)
        std::uint64_t dropped = 0;
    };
    std::size_t cap_;
    std::vector<Slot> slots_;
};

// One file's place in the scan.
struct ScanFile {
    std::string_view text;
    std::string_view path;
    bool is_test = false;
    const std::optional<std::string>* project = nullptr;
    std::uint64_t order = 0;  // walk number
};

// Finds the keys and custom-pattern hits of one file.
void match_file(const ScanFile& file, const PreparedKeys& keys, const multimatch::Matcher& matcher,
                const ScanOptions& options, ReferenceCollector& references,
                std::vector<AliasDefinition>& definitions);

// Appends the alias references after the walk's, sorts by key, path and line
// (stably) and keeps each key's first max_references_per_key.
void finish_report(ScanReport& report, std::vector<CodeReference> alias_references);

Result<ScanReport> scan_code_refs(std::string_view root, std::span<const std::string> keys,
                                  const ScanOptions& options);

}  // namespace kestrune::code_refs
