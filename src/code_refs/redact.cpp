// Redaction of context lines: the built-in secret patterns, the user's own,
// and the long-token entropy rule.
#include "code_refs/scan_detail.hpp"

#include <re2/re2.h>

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "platform/unicode_regex.hpp"

namespace kestrune::code_refs {

namespace {

RE2::Options builtin_options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Non-overlapping occurrences of the key, left to right.
std::vector<Span> occurrences(std::string_view text, std::string_view key) {
    std::vector<Span> out;
    if (key.empty()) return out;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size()))
        out.push_back({at, at + key.size()});
    return out;
}

bool holds_word_character(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return false;
}

// What replaces [begin, end) of the text: "[REDACTED]", or, when the key
// occurs inside it, the key kept in place and every stretch around it that
// could hold a secret replaced (quotes and blanks alone stay as written).
void append_replacement(std::string& out, std::string_view text, Span region, const std::vector<Span>& keys) {
    if (region.begin == region.end) {
        // An empty match inside the key would split it.
        for (const Span& key : keys)
            if (key.begin < region.begin && region.begin < key.end) return;
    }
    std::size_t at = region.begin;
    bool kept_key = false;
    auto flush = [&](std::size_t until) {
        std::string_view stretch = text.substr(at, until - at);
        if (stretch.empty()) return;
        if (holds_word_character(stretch)) out += redacted_text;
        else out += stretch;
    };
    for (const Span& key : keys) {
        if (key.end <= region.begin || key.begin >= region.end) continue;
        std::size_t begin = std::max(key.begin, region.begin), end = std::min(key.end, region.end);
        flush(begin);
        out.append(text.substr(begin, end - begin));
        at = end;
        kept_key = true;
    }
    if (!kept_key) {
        out += redacted_text;
        return;
    }
    flush(region.end);
}

// Replaces, for every non-overlapping match from left to right, the text of
// `group` by "[REDACTED]". An empty match right after the previous match is
// not one (as in replace-all of the usual engines).
std::string replace_all(std::string_view text, const RE2& re, int group, bool only_high_entropy,
                        std::string_view protected_key) {
    std::vector<Span> keys;
    bool keys_found = false;
    std::string out;
    std::size_t copied = 0;
    unicode_regex::for_each_match(re, text, group, [&](std::string_view target) {
        const auto begin = static_cast<std::size_t>(target.data() - text.data());
        const Span region{begin, begin + target.size()};
        if (only_high_entropy && !(shannon_entropy(target) > min_redacted_entropy)) return;
        if (!keys_found && !protected_key.empty()) {
            keys = occurrences(text, protected_key);
            keys_found = true;
        }
        out.append(text.substr(copied, region.begin - copied));
        append_replacement(out, text, region, keys);
        copied = region.end;
    });
    if (copied == 0 && out.empty()) return std::string(text);
    out.append(text.substr(copied));
    return out;
}

std::size_t count_occurrences(std::string_view text, std::string_view key) {
    return occurrences(text, key).size();
}

}  // namespace

const std::vector<RedactionPattern>& builtin_redaction_patterns() {
    static const RE2 access_key(R"(\b(?:AKIA|ASIA)[0-9A-Z]{16}\b)", builtin_options());
    static const RE2 private_key(R"(-----BEGIN [A-Z ]*PRIVATE KEY-----)", builtin_options());
    static const RE2 web_token(R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)", builtin_options());
    // \s means Unicode white space here.
    static const RE2 assignment(
        unicode_regex::with_unicode_classes(
            R"((?i)([A-Za-z0-9_.-]*(?:password|passwd|pwd|secret|token|api[_-]?key)[A-Za-z0-9_-]*)(["']?\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s,;)]+))"),
        builtin_options());
    static const RE2 url_password(
        unicode_regex::with_unicode_classes(R"(([A-Za-z][A-Za-z0-9+.-]*://[^/\s:@]*:)([^@\s/]+)(@))"),
        builtin_options());
    static const RE2 long_token(R"([A-Za-z0-9+/=_-]{32,})", builtin_options());
    static const std::vector<RedactionPattern> patterns = {
        {&access_key, 0, false}, {&private_key, 0, false}, {&web_token, 0, false},
        {&assignment, 3, false}, {&url_password, 2, false}, {&long_token, 0, true},
    };
    return patterns;
}

Result<RegexList> compile_user_redactions(const std::vector<std::string>& config_patterns,
                                          const std::vector<std::string>& option_patterns) {
    RegexList out;
    for (const auto* list : {&config_patterns, &option_patterns}) {
        for (const std::string& pattern : *list) {
            auto compiled = compile_user_regex(pattern);
            if (!compiled)
                return fail(CliError::usage(fmt::format("invalid --redact pattern '{}': {}", pattern, compiled.error())));
            out.push_back(std::move(*compiled));
        }
    }
    return out;
}

std::string redact_text(std::string_view text, const RegexList& user_patterns, std::string_view protected_key) {
    std::string current(text);
    for (const RedactionPattern& p : builtin_redaction_patterns())
        current = replace_all(current, *p.regex, p.replaced_group, p.only_high_entropy, protected_key);
    for (const auto& re : user_patterns) current = replace_all(current, *re, 0, false, protected_key);
    // Cut only now, so a secret is never cut in half before it is recognised.
    current.resize(unicode::take_scalars(current, max_redacted_line_chars).size());
    return current;
}

ContextLine redact_line(LineIndex& index, std::size_t line, const RegexList& user_patterns, std::string_view key) {
    auto it = index.redaction_memo.find(line);
    if (it == index.redaction_memo.end())
        it = index.redaction_memo.emplace(line, redact_text(line_text(index, line), user_patterns)).first;
    const auto number = static_cast<std::uint32_t>(line + 1);
    // The memo holds the line redacted without regard to any key. Where that
    // swallowed the reference's key (rare: a key that looks like a secret),
    // redact again keeping the key.
    if (!key.empty()) {
        std::string_view original = line_text(index, line);
        std::size_t wanted = count_occurrences(unicode::take_scalars(original, max_redacted_line_chars), key);
        if (wanted > 0 && count_occurrences(it->second, key) < wanted)
            return {number, redact_text(original, user_patterns, key)};
    }
    return {number, it->second};
}

double shannon_entropy(std::string_view text) {
    std::map<char32_t, std::size_t> counts;
    std::size_t total = 0;
    for (std::size_t i = 0; i < text.size();) {
        ++counts[unicode::next_scalar(text, i)];
        ++total;
    }
    double entropy = 0.0;
    for (const auto& [c, n] : counts) {
        const double p = static_cast<double>(n) / static_cast<double>(total);
        entropy -= p * std::log2(p);
    }
    return entropy;
}

}  // namespace kestrune::code_refs
