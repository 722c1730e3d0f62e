#include <gtest/gtest.h>

#include <cmath>

#include "code_refs/scan_detail.hpp"
#include "platform/temp_tree.hpp"

namespace kestrune::code_refs {
namespace {

RegexList user(std::vector<std::string> patterns) {
    auto compiled = compile_user_redactions({}, patterns);
    EXPECT_TRUE(compiled) << (compiled ? "" : compiled.error().message());
    return compiled ? *compiled : RegexList{};
}

struct Case {
    std::string in;
    std::string out;
};

TEST(Redact, BuiltInPatterns) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc_DEF-123";
    const std::vector<Case> cases = {
        // Assignments keep the key and the separator; the value goes, quotes and all.
        {R"(db_password = "s3cr3t value")", "db_password = [REDACTED]"},
        {"API_KEY=abc123", "API_KEY=[REDACTED]"},
        {"Api-Key: xyz", "Api-Key: [REDACTED]"},
        {"client_secret='x y'", "client_secret=[REDACTED]"},
        {R"("db_password_hash": "h")", R"("db_password_hash": [REDACTED])"},
        {"tokenizer = build", "tokenizer = [REDACTED]"},
        {"call(token=abc, other)", "call(token=[REDACTED], other)"},
        {"f(pwd=abc)", "f(pwd=[REDACTED])"},
        {"the password is long", "the password is long"},
        // URLs lose only the password.
        {"dsn postgres://user:pa55@db.local/app", "dsn postgres://user:[REDACTED]@db.local/app"},
        {"see https://:pw@host/x", "see https://:[REDACTED]@host/x"},
        {"see https://user@host/path", "see https://user@host/path"},
        {"token_url=https://u:p@h/x", "token_url=[REDACTED]"},
        // Fixed shapes.
        {"id AKIAIOSFODNN7EXAMPLE here", "id [REDACTED] here"},
        {"id ASIAIOSFODNN7EXAMPLE", "id [REDACTED]"},
        {"id XAKIAIOSFODNN7EXAMPLE", "id XAKIAIOSFODNN7EXAMPLE"},
        {"-----BEGIN RSA PRIVATE KEY-----", "[REDACTED]"},
        {"-----BEGIN PRIVATE KEY-----", "[REDACTED]"},
        {"bearer " + jwt, "bearer [REDACTED]"},
        {"auth_token: " + jwt, "auth_token: [REDACTED]"},
        // Long tokens by entropy.
        {"n " + std::string(32, '7') + "12345678901234567890123456789012", "n " + std::string(32, '7') + "12345678901234567890123456789012"},
        {"n " + std::string(32, 'a'), "n " + std::string(32, 'a')},
        {"n 0123456789abcdef0123456789abcdef", "n [REDACTED]"},
        {"n 0123456789abcdef0123456789abcde", "n 0123456789abcdef0123456789abcde"},
        {"id 0123456789abcdef0123456789abcdef01234567", "id [REDACTED]"},
        {"id 0123456789ab0123456789ab0123456789ab0123", "id 0123456789ab0123456789ab0123456789ab0123"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_text(c.in, {}), c.out) << c.in;
}

TEST(Redact, UserPatternsAfterTheBuiltInOnes) {
    EXPECT_EQ(redact_text("a secret and s3cret", user({"s.cret"})), "a [REDACTED] and [REDACTED]");
    // The whole match goes, whatever groups the pattern has.
    EXPECT_EQ(redact_text("id=42 id=7", user({"id=(\\d+)"})), "[REDACTED] [REDACTED]");
    // In order: the second pattern sees the first one's output.
    EXPECT_EQ(redact_text("abc", user({"b", "\\[REDACTED\\]c"})), "a[REDACTED]");
    // An empty match is replaced wherever it occurs.
    EXPECT_EQ(redact_text("ab", user({"x*"})), "[REDACTED]a[REDACTED]b[REDACTED]");
    // Case folding only when the pattern asks for it.
    EXPECT_EQ(redact_text("Internal INTERNAL", user({"(?i)internal"})), "[REDACTED] [REDACTED]");
    EXPECT_EQ(redact_text("Internal", user({"internal"})), "Internal");
}

TEST(Redact, CutTo200CharactersAfterReplacing) {
    EXPECT_EQ(redact_text(std::string(300, 'x'), {}), std::string(200, 'x'));
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "é";
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += "é";
    EXPECT_EQ(redact_text(accents, {}), cut);
    // 205 characters that shrink to 200 are not cut.
    std::string line = std::string(185, 'z') + " pwd=" + std::string(15, 'v');
    ASSERT_EQ(line.size(), 205u);
    EXPECT_EQ(redact_text(line, {}), std::string(185, 'z') + " pwd=[REDACTED]");
}

TEST(Redact, Entropy) {
    EXPECT_EQ(shannon_entropy(""), 0.0);
    EXPECT_EQ(shannon_entropy(std::string(32, 'a')), 0.0);
    EXPECT_DOUBLE_EQ(shannon_entropy("aabb"), 1.0);
    EXPECT_DOUBLE_EQ(shannon_entropy("0123456789abcdef0123456789abcdef"), 4.0);
    EXPECT_DOUBLE_EQ(shannon_entropy("ééab"), 1.5);  // counted by characters, not bytes
    // Thirteen distinct characters in equal numbers just pass 3.7.
    EXPECT_GT(shannon_entropy("abcdefghijklmabcdefghijklmabcdefghijklm"), min_redacted_entropy);
    EXPECT_EQ(redact_text("x abcdefghijklmabcdefghijklmabcdefghijklm", {}), "x [REDACTED]");
    EXPECT_EQ(redact_text("x abcdefghijklabcdefghijklabcdefghijkl", {}), "x abcdefghijklabcdefghijklabcdefghijkl");
}

TEST(Redact, InvalidUserPatternNamesItsText) {
    auto bad = compile_user_redactions({"ok", "("}, {"also-bad["});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().exit_code(), 2);
    EXPECT_TRUE(bad.error().message().starts_with("invalid --redact pattern '(': ")) << bad.error().message();
    bad = compile_user_redactions({"ok"}, {"x", "also-bad["});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("invalid --redact pattern 'also-bad[': ")) << bad.error().message();
    auto good = compile_user_redactions({"a"}, {"b", "c"});
    ASSERT_TRUE(good);
    EXPECT_EQ(good->size(), 3u);
    // \s in a user pattern is Unicode white space.
    EXPECT_EQ(redact_text("a\u00a0b", user({"a\\sb"})), "[REDACTED]");
}

// A reference's own key stays visible, however secret it looks.
TEST(Redact, NeverHidesTheReferencesKey) {
    const std::string key = "new-token-flow";
    const std::string line = R"(token_rotation = "new-token-flow")";
    EXPECT_EQ(redact_text(line, {}), "token_rotation = [REDACTED]");
    EXPECT_EQ(redact_text(line, {}, key), line);

    const std::string long_key = "Xk9q2Lm8vB7nP4rT6wY1zA3sD5fG0hJc";
    const std::string both = "isEnabled('" + long_key + "') && password=hunter2";
    EXPECT_EQ(redact_text(both, {}, long_key), "isEnabled('" + long_key + "') && password=[REDACTED]");

    // A match around the key keeps the key and loses everything else.
    EXPECT_EQ(redact_text(R"(if isEnabled("new-checkout") { go() })", user({".*"}), "new-checkout"),
              "[REDACTED]new-checkout[REDACTED]");
    EXPECT_EQ(redact_text("flag new-checkout", user({"new-\\w+"}), "new-checkout"), "flag new-checkout");
    EXPECT_EQ(redact_text("k-123", user({"x*"}), "k-123"), "[REDACTED]k-123[REDACTED]");

    // Through the memo: each reference gets its own key kept, and the memo
    // keeps the line as redacted without any key.
    const std::string text = "a\n" + line + "\nb\n";
    LineIndex index = build_line_index(text);
    EXPECT_EQ(redact_line(index, 1, {}, key), (ContextLine{2, line}));
    EXPECT_EQ(redact_line(index, 1, {}, "other-key"), (ContextLine{2, "token_rotation = [REDACTED]"}));
    EXPECT_EQ(redact_line(index, 1, {}), (ContextLine{2, "token_rotation = [REDACTED]"}));
    EXPECT_EQ(index.redaction_memo.at(1), "token_rotation = [REDACTED]");
}

TEST(Redact, LinesAreRedactedOncePerFile) {
    std::string text = "one\r\r\npassword=x\n";
    LineIndex index = build_line_index(text);
    EXPECT_EQ(redact_line(index, 0, {}), (ContextLine{1, "one"}));
    EXPECT_EQ(redact_line(index, 1, {}), (ContextLine{2, "password=[REDACTED]"}));
    EXPECT_EQ(redact_line(index, 2, {}), (ContextLine{3, ""}));
    index.redaction_memo[1] = "memo";
    EXPECT_EQ(redact_line(index, 1, {}).text, "memo");
}

// In a scan: context lines are redacted, and the key of each reference stays.
TEST(Redact, ScanContextLines) {
    testing::TempTree tree;
    tree.file("app.py", "aws = 'AKIAIOSFODNN7EXAMPLE'\nsecret_flag = 'new-token-flow'\nrest = 1\n");
    ScanOptions options;
    options.context_lines = 1;
    options.threads = 1;
    options.redactions = user({"rest"});
    auto report = scan_code_refs(tree.root(), std::vector<std::string>{"new-token-flow"}, options);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->references.size(), 1u);
    EXPECT_EQ(report->references[0].context,
              (std::vector<ContextLine>{{1, "aws = '[REDACTED]'"},
                                        {2, "secret_flag = 'new-token-flow'"},
                                        {3, "[REDACTED] = 1"}}));
}

}  // namespace
}  // namespace kestrune::code_refs
