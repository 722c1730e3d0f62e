#include <gtest/gtest.h>

#include <chrono>

#include "code_refs/scan_detail.hpp"

namespace kestrune::code_refs {
namespace {

// Kinds found in one text for a set of keys: "key@line:kind" joined by " ".
std::string hits(std::string_view text, std::vector<std::string> keys, std::uint8_t context = 1,
                 std::vector<CompiledPattern> patterns = {}, std::string path = "src/a.ts") {
    auto [prepared, warning] = prepare_keys(keys, {});
    auto matcher = build_key_matcher(prepared);
    EXPECT_TRUE(matcher);
    ScanOptions options;
    options.context_lines = context;
    options.patterns = std::move(patterns);
    ReferenceCollector collector(prepared.keys.size());
    std::vector<AliasDefinition> definitions;
    match_file({text, path, false, nullptr, 0}, prepared, *matcher, options, collector, definitions);
    std::uint64_t truncated = 0;
    std::string out;
    for (const auto& r : collector.finish(truncated)) {
        if (!out.empty()) out += " ";
        out += r.key + "@" + std::to_string(r.line) + ":" + std::string(reference_kind_name(r.kind));
    }
    return out;
}

TEST(Classify, PartExamples) {
    const std::string k = "checkout-redesign";
    struct Case {
        std::string line;
        std::string expected;  // kind name or ""
    };
    std::vector<Case> cases;
    for (std::string q : {"'", "\"", "`"}) {
        cases.push_back({"isEnabled(" + q + k + q + ")", "sdk_call"});
        cases.push_back({"client.getBooleanValue(ctx, " + q + k + q + ", false)", "sdk_call"});
        cases.push_back({"getBooleanValue(a, b, " + q + k + q + ")", "literal"});
        cases.push_back({"featureKey: " + q + k + q, "sdk_call"});
        cases.push_back({"const x = " + q + k + q, "literal"});
        cases.push_back({q + k + q + ": true", "literal"});
    }
    cases.push_back({"const x = '" + k + "`", ""});
    cases.push_back({"kestrune edge evaluate " + k, "sdk_call"});
    cases.push_back({"kestrune\u00a0edge\u2003evaluate " + k, "sdk_call"});  // Unicode blanks
    cases.push_back({"run --flag=" + k, "sdk_call"});
    cases.push_back({"GET /ofrep/v1/evaluate/flags/" + k, "sdk_call"});
    cases.push_back({"- " + k, "literal"});
    cases.push_back({"flag: " + k + " # old", "literal"});
    cases.push_back({"\u00e9t\u00e9: " + k, "literal"});  // a Unicode word before the colon
    cases.push_back({"enabled = " + k + " && other", ""});
    cases.push_back({k, ""});  // bare at column 0
    cases.push_back({"x" + k, ""});
    cases.push_back({"'" + k + "-next'", ""});
    cases.push_back({"GET /ofrep/v1/evaluate/flags/" + k + ".json", "sdk_call"});  // "." is a boundary
    cases.push_back({"GET /ofrep/v1/evaluate/flags/" + k + "x", ""});
    cases.push_back({"isEnabled\u3000('" + k + "')", "sdk_call"});
    for (const auto& c : cases) {
        std::string expected = c.expected.empty() ? "" : k + "@1:" + c.expected;
        EXPECT_EQ(hits(c.line, {k}), expected) << c.line;
    }
}

TEST(Classify, BoundariesAndConsumedSpans) {
    EXPECT_EQ(hits("x = 'new-ui-beta'", {"new-ui", "new-ui-beta"}), "new-ui-beta@1:literal");
    EXPECT_EQ(hits("x = 'new-ui-beta2'", {"new-ui", "new-ui-beta"}), "");
    EXPECT_EQ(hits("\u00e9checkout-redesign: 1", {"checkout-redesign"}), "");  // yaml needs the name before
}

TEST(Classify, ShortKeysAndDuplicates) {
    EXPECT_EQ(hits("isEnabled('beta')", {"beta"}), "beta@1:sdk_call");
    EXPECT_EQ(hits("x = 'beta'", {"beta"}), "");
    EXPECT_EQ(hits("x = 'k-12345'; isEnabled('k-12345')", {"k-12345"}), "k-12345@1:literal");
    auto [prepared, warning] = prepare_keys(std::vector<std::string>{"beta", "zz", "", "long-key", "beta", "stop"},
                                            std::vector<std::string>{"stop"});
    EXPECT_EQ(prepared.keys, (std::vector<std::string>{"beta", "long-key", "zz"}));
    EXPECT_EQ(warning, "keys shorter than 5 characters match only SDK calls: beta, zz");
    auto [unicode_keys, none] = prepare_keys(std::vector<std::string>{"\u00e9t\u00e9s!"}, {});
    EXPECT_FALSE(none);  // five characters, more bytes
}

TEST(Classify, LinesAndContext) {
    auto [prepared, warning] = prepare_keys(std::vector<std::string>{"flag-one"}, {});
    auto matcher = build_key_matcher(prepared);
    std::string text = "a\r\r\n- flag-one\r\nc\nd\n";
    LineIndex index = build_line_index(text);
    EXPECT_EQ(index.line_count(), 5u);
    EXPECT_EQ(line_text(index, 0), "a");
    EXPECT_EQ(line_text(index, 1), "- flag-one");
    EXPECT_EQ(line_text(index, 4), "");
    EXPECT_EQ(line_of_offset(index, 4), 1u);
    auto window = context_window(index, 0, 2, {});
    ASSERT_EQ(window.size(), 3u);
    EXPECT_EQ(window[2].line, 3u);
    EXPECT_EQ(context_window(index, 4, 1, {}).size(), 2u);
    EXPECT_TRUE(context_window(index, 1, 0, {}).empty());
    EXPECT_EQ(build_line_index("x\ry").line_count(), 1u);  // a lone CR is no line break
    // Line breaks at every place of a 16-byte block and across blocks.
    for (std::size_t size : {15u, 16u, 17u, 47u, 64u, 100u}) {
        std::string long_text(size, 'x');
        std::vector<std::uint32_t> starts{0};
        for (std::size_t i = 0; i < size; i += 1 + (i * 7) % 5) {
            long_text[i] = '\n';
            starts.push_back(static_cast<std::uint32_t>(i + 1));
        }
        EXPECT_EQ(build_line_index(long_text).line_starts, starts) << size;
    }
    EXPECT_EQ(hits(text, {"flag-one"}), "flag-one@2:literal");
}

TEST(Classify, CustomPatterns) {
    auto patterns = compile_patterns({{"**/*.ts", "flags\\.check\\(\"{key}\""},
                                      {"*.ts", "ff\\((?:x)?{key}\\)"}});
    ASSERT_TRUE(patterns);
    // The key pass comes first: its Literal stands, the pattern adds nothing.
    EXPECT_EQ(hits("flags.check(\"my-flag\")", {"my-flag"}, 1, *patterns), "my-flag@1:literal");
    // Where the key pass finds nothing (a short key), the pattern's hit is an SDK call.
    EXPECT_EQ(hits("flags.check(\"beta\")", {"beta"}, 1, *patterns), "beta@1:sdk_call");
    EXPECT_EQ(hits("flags.check(\"not-a-key\")", {"my-flag"}, 1, *patterns), "");
    // Spans lines; the line is that of the key.
    EXPECT_EQ(hits("flags.check(\"\nmy-flag\")", {"my-flag"}, 1, *patterns), "");
    EXPECT_EQ(hits("ff(\nmy-flag)", {"my-flag"}, 1, *patterns, "top.ts"), "");
    EXPECT_EQ(hits("x = 'my-flag'; flags.check(\"my-flag\")", {"my-flag"}, 1, *patterns), "my-flag@1:literal");
    EXPECT_EQ(hits("ff(my-flag)", {"my-flag"}, 1, *patterns, "top.ts"), "my-flag@1:sdk_call");
    EXPECT_EQ(hits("ff(my-flag)", {"my-flag"}, 1, *patterns, "src/a.ts"), "");
    // Nested repetition that backtracking engines take exponential time on.
    auto nested = compile_patterns({{"*", "(a+)+b{key}"}});
    ASSERT_TRUE(nested);
    EXPECT_EQ(hits(std::string(100000, 'a') + "c my-flag", {"my-flag"}, 0, *nested, "f"), "");
    auto multiline = compile_patterns({{"*", "(?s)call\\(.*?{key}"}});
    EXPECT_EQ(hits("call(\n\n  ab", {"ab"}, 1, *multiline, "f"), "ab@3:sdk_call");
}

TEST(Collector, CapKeepsFirstByPathThenLine) {
    ReferenceCollector c(2, 3);
    auto ref = [](std::string key, std::string path, std::uint32_t line) {
        CodeReference r;
        r.key = key;
        r.path = path;
        r.line = line;
        return r;
    };
    c.add(0, ref("a", "z", 1), {0, 0});
    c.add(0, ref("a", "b", 9), {1, 0});
    c.add(0, ref("a", "b", 2), {1, 1});
    EXPECT_FALSE(c.admit(0, "z", 5, {2, 0}));
    EXPECT_TRUE(c.admit(0, "c", 5, {2, 0}));
    c.add(0, ref("a", "c", 5), {2, 0});
    c.add(1, ref("b", "q", 1), {3, 0});
    std::uint64_t truncated = 0;
    auto out = c.finish(truncated);
    EXPECT_EQ(truncated, 2u);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].path + std::to_string(out[0].line), "b2");
    EXPECT_EQ(out[1].path + std::to_string(out[1].line), "b9");
    EXPECT_EQ(out[2].path + std::to_string(out[2].line), "c5");
    EXPECT_EQ(out[3].key, "b");
}

TEST(Collector, FinishReportAppendsAliasesAfterWalkReferences) {
    ScanReport report;
    CodeReference walk{"k-1", "a", {}, std::nullopt, std::nullopt, 3, false, ReferenceKind::Literal};
    CodeReference alias{"k-1", "a", {}, std::string("K_1"), std::nullopt, 3, false, ReferenceKind::Alias};
    CodeReference earlier{"k-1", "a", {}, std::string("K_1"), std::nullopt, 1, false, ReferenceKind::Alias};
    report.references = {walk};
    finish_report(report, {alias, earlier});
    ASSERT_EQ(report.references.size(), 3u);
    EXPECT_EQ(report.references[0], earlier);
    EXPECT_EQ(report.references[1], walk);
    EXPECT_EQ(report.references[2], alias);
}

}  // namespace
}  // namespace kestrune::code_refs

namespace kestrune::code_refs {
namespace {

TEST(Classify, YamlShapesAndTheirLookalikes) {
    const std::string k = "flag-alpha";
    struct Case {
        std::string before;
        bool literal;
    };
    std::vector<Case> cases = {
        {"- ", true},       {"  - ", true},       {"-\t", true},       {"name: ", true},    {"name=", true},
        {"a.b-c: ", true},  {"\"q\": ", true},    {"- name: ", true},  {"-  name :", true}, {"-name: ", true},
        {"\u00e9l\u00e9: ", true}, {"\u3000- ", true}, {"x\u00a0: ", true}, {"- - name: ", false},
        {"- name= ", false}, {"a b: ", false},    {"name ", false},    {"--", false},       {"", false},
        {":", false},       {"- -", false},       {"x = y = ", false},
    };
    for (const auto& c : cases) {
        std::string expected = c.literal ? k + "@1:literal" : "";
        EXPECT_EQ(hits(c.before + k, {k}), expected) << "[" << c.before << "]";
    }
}

TEST(Classify, LongLinesStayLinear) {
    // Many hits behind a long prefix: each classification must not rescan it.
    std::string line(200000, 'a');
    for (int i = 0; i < 100000; ++i) line += " --flag=k1";
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hits(line, {"k1"}, 0), "k1@1:sdk_call");
    std::string yaml(200000, 'a');
    for (int i = 0; i < 100000; ++i) yaml += " k1";
    EXPECT_EQ(hits(yaml, {"k1"}, 0), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kestrune::code_refs
