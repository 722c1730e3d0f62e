// The pieces of a scan, shared by the engine's sources and its tests; not
// part of its interface (that is scan.hpp).
//
// scan_code_refs runs, in order: prepare_keys, the key matcher, the exclusion
// rules, the walk (match_file per file read), the alias pass and the sorted,
// capped list of references.
//
// The walk lists the files first, in walk order, reading directories on the
// scan's threads; a file's place in that list is its number. The threads
// then take files from the list; references are ordered by key, path, line
// and that number, and the per-key cap keeps the smallest in that order
// whatever order they arrive in.
#pragma once

#include <re2/re2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "code_refs/scan.hpp"
#include "errors.hpp"
#include "platform/multimatch.hpp"
#include "platform/walker.hpp"

namespace kestrune::code_refs {

// --- Files and keys (scan.cpp, match.cpp) ----------------------------------------

inline constexpr std::uint64_t max_scan_file_bytes = 1048576;
inline constexpr std::size_t binary_probe_bytes = 8192;
inline constexpr std::size_t min_literal_key_chars = 5;
inline constexpr std::size_t max_references_per_key = 200;
inline constexpr std::string_view ofrep_path_prefix = "/ofrep/v1/evaluate/flags/";

struct ScannedFile {
    std::string full_path;
    std::string path;
    std::optional<std::string> project;
    bool is_test = false;
};

// A scanned file as the matching and the alias pass see it, from its path
// relative to the root as the walk gave it (raw bytes).
ScannedFile describe_scanned_file(std::string_view root, std::string_view raw_relative,
                                  const std::vector<CompiledProject>& projects);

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

// The boundary rule: a key hit next to one of these bytes is no hit.
constexpr bool is_key_continuation(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One key found where the boundary rule allows it: byte span [start, end).
struct KeyHit {
    std::uint32_t key = 0;  // position in PreparedKeys::keys
    std::size_t start = 0;
    std::size_t end = 0;
};

// When every key is made only of is_key_continuation bytes, a hit survives
// the boundary rule exactly when a whole run of such bytes (a token) equals a
// key: no key can reach across a non-token byte, a longer match at the same
// start cannot exist, and any shorter match inside a token touches a token
// byte. So the hits of such a key set are the tokens found in a hash table,
// which costs one lookup per token whatever the number of keys.
class TokenKeyIndex {
public:
    // Nothing when some key holds another byte (or is empty).
    static std::optional<TokenKeyIndex> build(const std::vector<std::string>& keys);

    // Appends the tokens of the text that are keys, in text order.
    void find(std::string_view text, std::vector<KeyHit>& hits) const;

private:
    std::uint32_t lookup(const unsigned char* token, std::size_t length) const;  // key + 1, or 0
    std::uint64_t filter_bit(const unsigned char* token, std::size_t length) const;

    std::string bytes_;                   // the keys, back to back
    std::vector<std::uint32_t> offsets_;  // key i is bytes_[offsets_[i], offsets_[i + 1])
    std::vector<std::uint64_t> slots_;    // hash tag << 32 | key + 1; 0 is empty
    std::uint64_t slot_mask_ = 0;
    // One bit per hash of a token's first eight bytes and length, set for
    // every key: most tokens that are no key end at this bit, before the
    // full hash and the table.
    std::vector<std::uint64_t> filter_;
    unsigned filter_shift_ = 64;
    std::uint64_t short_lengths_ = 0;     // bit n: some key has n bytes (n < 64)
    bool long_keys_ = false;              // some key has 64 bytes or more
};

// Bit i set when byte i of a 64-byte block is an is_key_continuation byte:
// the portable form, and the fastest form the processor allows.
std::uint64_t token_mask_portable(const unsigned char* block);
std::uint64_t token_mask(const unsigned char* block);

// How a scan finds its keys.
enum class KeyMethod {
    Best,       // the automaton when it can skip ahead (few keys), else Tokens
    Tokens,     // the token index when the key set allows it, else the automaton
    Automaton,  // always the automaton, looking at every byte
};

// Finds the key hits of a text that pass the boundary rule, in text order,
// with the semantics of the leftmost-longest automaton (a rejected match
// consumes its span), whichever method it uses.
class KeyMatcher {
public:
    void find(std::string_view text, std::vector<KeyHit>& hits) const;
    bool uses_tokens() const { return tokens_.has_value(); }

    // False only when no key can have a hit in a text of which `window` is a
    // piece (any piece that holds longest_key() bytes more than the last
    // one's end): a part of a text can be ruled out without the whole.
    bool may_hit(std::string_view window) const;
    std::size_t longest_key() const { return longest_key_; }

private:
    friend Result<KeyMatcher> build_key_matcher(const PreparedKeys&, KeyMethod);
    std::optional<multimatch::Matcher> automaton_;
    std::optional<TokenKeyIndex> tokens_;
    std::size_t longest_key_ = 0;
};

Result<KeyMatcher> build_key_matcher(const PreparedKeys& keys, KeyMethod method = KeyMethod::Best);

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
// The same for a listed file below the root's descriptor, with no link
// followed in any component: 0 when read, -1 when not scanned (also when
// gone or turned into a link), or the errno of a failure.
int read_scan_file_below(int root_fd, const std::string& relative, std::string& text);
// The scan's error for a file or folder that cannot be opened or read.
CliError cannot_read_error(std::string_view path, int error);

namespace test_hooks {
// Called once the files are listed, before any is read (to change the tree
// between the two).
void set_after_listing(std::function<void()> hook);
// Asked before each extra scan thread starts; true makes starting it fail.
void set_thread_start_fault(std::function<bool(unsigned thread)> fault);
}  // namespace test_hooks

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
    const std::vector<KeyHit>* hits = nullptr;  // the key hits of text when already found
};

// Finds the keys and custom-pattern hits of one file.
void match_file(const ScanFile& file, const PreparedKeys& keys, const KeyMatcher& matcher,
                const ScanOptions& options, ReferenceCollector& references,
                std::vector<AliasDefinition>& definitions);

// Appends the alias references after the walk's, sorts by key, path and line
// (stably) and keeps each key's first max_references_per_key.
void finish_report(ScanReport& report, std::vector<CodeReference> alias_references);

// --- Aliases (alias.cpp) ---------------------------------------------------------
// Constants and derived identifiers that stand for a flag key.
//
// During the walk, match_file offers each quoted literal hit to the
// constant-declaration shapes (match_alias_definition). After the walk,
// build_alias_matcher joins those definitions with the names the configured
// alias styles make of each key, drops names that stand for several keys
// (with a warning), and reads every scanned file again for whole-identifier
// uses of the remaining names.

// An alias name needs this many characters (and an upper-case letter, "_" or "$").
inline constexpr std::size_t min_alias_name_chars = 3;

// The seven declaration shapes in the order they are tried; group 1 is the
// name. Compiled once per process.
const std::deque<re2::RE2>& alias_shapes();
// One entry of a Go const ( ... ) block.
const re2::RE2& go_const_shape();

// Per line of a ".go" file: inside a const ( ... ) block. All false for any
// other file.
std::vector<bool> mark_go_const_lines(std::string_view path, const LineIndex& index);

// A constant declared by `prefix` (the line before the key's opening quote).
std::optional<AliasDefinition> match_alias_definition(std::string_view prefix, std::string_view key,
                                                      std::string_view path, std::size_t line_index,
                                                      bool in_go_const_block);

// The key split at "-", ".", "/", ":" and "_", empty pieces dropped.
std::vector<std::string> key_words(std::string_view key);
// One name per style that yields a usable identifier, in style order,
// consecutive repeats removed.
std::vector<std::string> alias_style_names(const std::vector<std::string>& words,
                                           const std::vector<AliasStyle>& styles);
// The style names of a key; none for a key shorter than min_literal_key_chars.
std::vector<std::string> key_style_names(std::string_view key, const std::vector<AliasStyle>& styles);
// First character upper-cased, the rest lower-cased (full Unicode mappings).
std::string capitalize_word(std::string_view word);

// The alias pass after the walk: reads the scanned files again and returns
// the uses of alias names. Appends its warnings; never fails.
std::vector<CodeReference> build_alias_matcher(const std::vector<ScannedFile>& files, const PreparedKeys& keys,
                                               const std::vector<AliasDefinition>& definitions,
                                               const ScanOptions& options, std::vector<std::string>& warnings);
// The same after a scan of root: the files of the walk's list (in walk
// order) that the scan read (read[i] is 1 for file i), read again below the
// root's descriptor. A failure to read one again, other than its being gone,
// is set in `failure`.
std::vector<CodeReference> build_alias_matcher(std::string_view root, int root_fd, const walk::PathList& files,
                                               const std::vector<std::uint8_t>& read, const PreparedKeys& keys,
                                               const std::vector<AliasDefinition>& definitions,
                                               const ScanOptions& options, std::vector<std::string>& warnings,
                                               std::optional<CliError>& failure);

// --- Redaction (redact.cpp) ------------------------------------------------------

inline constexpr std::size_t max_redacted_line_chars = 200;
inline constexpr std::string_view redacted_text = "[REDACTED]";
inline constexpr double min_redacted_entropy = 3.7;  // bits per character, exclusive

// One built-in pattern and the group whose text is replaced (0: the whole match).
struct RedactionPattern {
    const re2::RE2* regex = nullptr;
    int replaced_group = 0;
    bool only_high_entropy = false;  // the long-token rule
};

// The six built-in patterns in the order they apply; compiled once per process.
const std::vector<RedactionPattern>& builtin_redaction_patterns();

// Line `line` (0-based) of the file, redacted once per file through the
// index's memo. `key` is the flag key of the reference the line belongs to.
ContextLine redact_line(LineIndex& index, std::size_t line, const RegexList& user_patterns,
                        std::string_view key = {});

// Bits per character (Unicode scalar values) of the text; 0 for an empty text.
double shannon_entropy(std::string_view text);

// --- Shapes of an SDK call (shapes.cpp) ------------------------------------------
// The fixed shapes that tell an SDK call or a configuration value from any
// other appearance of a flag key. Built once per process, on first use.

struct KeyShapes {
    re2::RE2 call;   // the text before the key's opening quote: an SDK call
    re2::RE2 field;  // the text before the key's opening quote: a key field
    re2::RE2 cli;    // the text before the key: a flag option or the evaluate command
    re2::RE2 yaml;   // the text before the key: a list item or a name and ":" or "="
};

// The SDK call names, joined into the call shape in this order.
const std::vector<std::string>& call_names();

const KeyShapes& key_shapes();

// --- Custom patterns and projects (patterns.cpp) ---------------------------------

inline constexpr std::size_t max_project_name_chars = 100;

// What "{key}" becomes: one or more characters that are neither white space
// nor a quote nor a backtick.
inline constexpr std::string_view key_group_text = "(?P<kestrune_key>[^\\s\"'`]+)";

// Compiles a user's regular expression with Unicode classes: errors name the
// expression as written. Shared by custom patterns and redactions.
std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_user_regex(std::string_view regex);

}  // namespace kestrune::code_refs
