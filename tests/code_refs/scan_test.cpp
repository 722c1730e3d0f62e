/*
 * Tests for the code-reference scan: each test builds a temporary tree with TempTree, runs
 * scan_code_refs on it and checks the report's references, counts and warnings. Many tests run the
 * same scan on one thread and on several and require equal reports, so the result must not depend
 * on how files are shared among workers. A few tests call the scan's parts directly (is_test_path,
 * build_alias_matcher, walk::walk, read_scan_file) to pin down one rule at a time. No state is
 * shared between tests: each owns its tree and options.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "code_refs/scan_detail.hpp"
#include "platform/temp_tree.hpp"
#include "platform/unicode.hpp"

namespace kestrune::code_refs {
namespace {

using testing::TempTree;

// Turns an error into a non-fatal failure that carries its message, then returns an empty report.
// The test goes on and its later checks fail, instead of dereferencing an error.
ScanReport scan(const std::string& root, std::vector<std::string> keys, ScanOptions options = {}) {
    auto report = scan_code_refs(root, keys, options);
    EXPECT_TRUE(report) << (report ? "" : report.error().message());
    return report ? *report : ScanReport{};
}

// A set drops duplicates and order, so tests that use it check only which files matched, not how
// often or in what order.
std::set<std::string> paths(const ScanReport& r) {
    std::set<std::string> out;
    for (const auto& ref : r.references) out.insert(ref.path);
    return out;
}

const std::string kKey = "checkout-redesign";
// kLine quotes kKey inside a call, so each copy of it in a file gives one reference of kKey.
const std::string kLine = "isEnabled('checkout-redesign')\n";

// The exclude "[broken" is a usage error when there is a key to search (see
// InvalidExcludeIsAUsageError). Here it gives no error, so with nothing to search it is never
// compiled. In the second round "" and the stoplisted kKey both drop out, leaving no keys.
TEST(Scan, NoKeysMeansNoWalkAndNoErrors) {
    TempTree t;
    t.file("a.ts", kLine);
    ScanOptions options;
    options.excludes = {"[broken"};
    options.stoplist = {kKey};
    for (auto keys : {std::vector<std::string>{}, std::vector<std::string>{"", kKey}}) {
        auto r = scan_code_refs(t.root(), keys, options);
        ASSERT_TRUE(r);
        // Equal to a default report: no file is walked or counted, and no key is searched.
        EXPECT_EQ(*r, ScanReport{});
    }
}

TEST(Scan, SizeAndBinaryLimits) {
    TempTree t;
    // Size is kLine.size() + (max_scan_file_bytes - kLine.size()), exactly the limit, so this file
    // is still read; "over.ts" is one byte larger and is skipped.
    std::string exact = kLine + std::string(max_scan_file_bytes - kLine.size(), 'x');
    t.file("exact.ts", exact);
    t.file("over.ts", exact + "x");
    // The NUL sits at index binary_probe_bytes, the first byte past the probed start, so the file
    // still counts as text and its key is found.
    std::string late_nul = kLine + std::string(binary_probe_bytes - kLine.size(), 'x') + std::string(1, '\0');
    t.file("late-nul.ts", late_nul);
    std::string early_nul = late_nul;
    // Index binary_probe_bytes - 1 is the last probed byte; a NUL there marks the file binary.
    early_nul[binary_probe_bytes - 1] = '\0';
    t.file("early-nul.ts", early_nul);
    t.file("empty.ts", "");
    auto r = scan(t.root(), {kKey});
    // exact.ts, late-nul.ts and empty.ts; the oversized and binary files are not counted as
    // scanned.
    EXPECT_EQ(r.files_scanned, 3u);
    EXPECT_EQ(paths(r), (std::set<std::string>{"exact.ts", "late-nul.ts"}));
    EXPECT_EQ(r.keys_searched, 1u);
}

TEST(Scan, InvalidUtf8InContentsAndNames) {
    TempTree t;
    // Both the name and the contents hold bytes that are not UTF-8; the trailing lone \xc3 is an
    // unfinished sequence.
    t.file("bad\xff.ts", "x = '\xff'\nisEnabled('checkout-redesign') // \xc3\n");
    auto r = scan(t.root(), {kKey});
    ASSERT_EQ(r.references.size(), 1u);
    const auto& ref = r.references[0];
    // Paths are reported with each bad byte replaced by U+FFFD.
    EXPECT_EQ(ref.path, "bad\uFFFD.ts");
    EXPECT_EQ(ref.line, 2u);
    // Three context entries: the line before the match, the match itself and an empty third entry.
    ASSERT_EQ(ref.context.size(), 3u);
    EXPECT_EQ(ref.context[0].text, "x = '\uFFFD'");
    EXPECT_EQ(ref.context[1].text, "isEnabled('checkout-redesign') // \uFFFD");
    EXPECT_EQ(ref.context[2].text, "");
}

// A key is found in the text as made valid: one that holds U+FFFD matches
// where the file has a byte that is not UTF-8, on one thread or several.
TEST(Scan, KeyWithReplacementCharacter) {
    TempTree t;
    // a.ts holds a raw \xff, which becomes U+FFFD once the text is made valid. b.ts holds the
    // encoded U+FFFD itself. c.ts has neither, so it must not match.
    t.file("a.ts", "isEnabled('odd\xff-flag')\n");
    t.file("b.ts", "isEnabled('odd\uFFFD-flag')\n");
    t.file("c.ts", "isEnabled('odd-flag')\n");
    for (unsigned threads : {1u, 3u}) {
        ScanOptions options;
        options.threads = threads;
        EXPECT_EQ(paths(scan(t.root(), {"odd\uFFFD-flag"}, options)), (std::set<std::string>{"a.ts", "b.ts"}));
    }
}

// A file that is not UTF-8 gives the references of the same file made valid,
// whatever the keys: also keys that hold only part of U+FFFD's bytes, which
// the library takes as they are.
TEST(Scan, InvalidFileEqualsItsRepairedText) {
    const std::string bad = "get('/ofrep/v1/evaluate/flags/new-flag\xff')\n";
    TempTree raw, repaired;
    raw.file("a.ts", bad);
    // The second tree holds the same text already made valid; its report is the expected one for
    // the raw tree.
    repaired.file("a.ts", unicode::lossy_utf8(bad));
    // The key with the full U+FFFD, then with only its first byte, then its first two, then the
    // bare key. The raw file has \xff where the key has \xEF, so only matching on the repaired
    // text finds the partial keys.
    for (const std::string& key : {std::string("new-flag\uFFFD"), std::string("new-flag\xEF"),
                                   std::string("new-flag\xEF\xBF"), std::string("new-flag")}) {
        const ScanReport expected = scan(repaired.root(), {key});
        // Each key must hit the repaired text, so the equality below cannot hold just because both
        // reports are empty.
        EXPECT_FALSE(expected.references.empty()) << key;
        for (unsigned threads : {1u, 3u}) {
            ScanOptions options;
            options.threads = threads;
            EXPECT_TRUE(scan(raw.root(), {key}, options) == expected) << key << ", " << threads << " threads";
        }
    }
}

// Large files are first searched piece by piece: a key anywhere, across the
// pieces' seams or at the very end, is found as in a whole read, by the
// automaton (few keys) and by the token index (many keys); the size and
// binary checks hold as for small files.
TEST(Scan, LargeFilesReadInPieces) {
    const std::string key = "checkout-redesign";
    std::vector<std::size_t> offsets;
    // Start offsets just before each 64 KiB seam. The key is 17 bytes, so with back 17 at 65536 it
    // fills 65519..65535 and its closing quote lies on the seam. Back 16 puts its last byte past
    // the seam; back 18 keeps the closing quote just before it.
    for (std::size_t seam : {65536u, 131072u, 196608u})
        for (std::size_t back : {0u, 1u, 8u, 16u, 17u, 18u}) offsets.push_back(seam - back);
    TempTree t;
    std::set<std::string> expected;
    auto filler = [](std::size_t size) {
        std::string text;
        while (text.size() < size) text += "some text (x)\n";
        text.resize(size);
        return text;
    };
    for (std::size_t offset : offsets) {
        std::string text = filler(300 * 1024);
        // Replacing from offset - 1 puts the opening quote there and the key's first byte at
        // offset itself.
        text.replace(offset - 1, key.size() + 2, "'" + key + "'");
        const std::string name = "at" + std::to_string(offset) + ".txt";
        t.file(name, text);
        expected.insert(name);
    }
    std::string at_end = filler(200 * 1024);
    // The quoted key is the file's last bytes, with no newline after it.
    at_end.replace(at_end.size() - key.size() - 2, key.size() + 2, "'" + key + "'");
    t.file("end.txt", at_end);
    expected.insert("end.txt");
    t.file("none.txt", filler(500 * 1024));
    std::string late_nul = filler(200 * 1024);
    // A NUL at 9000 still counts as text and one at 100 does not, so the same key is found in
    // late-nul.txt but not in binary.txt.
    late_nul[9000] = '\0';
    late_nul.replace(100000, key.size() + 2, "'" + key + "'");
    t.file("late-nul.txt", late_nul);
    expected.insert("late-nul.txt");
    std::string binary = filler(200 * 1024);
    binary[100] = '\0';
    binary.replace(100000, key.size() + 2, "'" + key + "'");
    t.file("binary.txt", binary);
    // One byte over the size limit: skipped however it is read.
    t.file("over.txt", filler(max_scan_file_bytes + 1));

    std::vector<std::string> many = {key};
    // 101 keys, enough to switch to the token index the comment above names. The 100 absent keys
    // must not change the result.
    for (int i = 0; i < 100; ++i) many.push_back("absent-key-" + std::to_string(i));
    for (const auto& keys : {std::vector<std::string>{key}, many}) {
        for (unsigned threads : {1u, 3u}) {
            ScanOptions options;
            options.threads = threads;
            const ScanReport r = scan(t.root(), keys, options);
            EXPECT_EQ(paths(r), expected) << keys.size() << " keys, " << threads << " threads";
            // The 18 seam files plus end.txt, none.txt and late-nul.txt; binary.txt and over.txt
            // are not counted.
            EXPECT_EQ(r.files_scanned, offsets.size() + 3);
        }
    }
}

TEST(Scan, FileSelection) {
    TempTree t;
    // The ignore file drops x.gen.ts, but it is scanned itself and counted among the five files.
    t.file(".gitignore", "*.gen.ts\n");
    t.file("kept.ts", kLine);
    t.file("x.gen.ts", kLine);
    // Hidden files and directories are scanned, except the .git directory and a .git file such as
    // sub/.git.
    t.file(".env", "FLAG=checkout-redesign\n");
    t.file(".github/workflows/ci.yml", "- checkout-redesign\n");
    t.file(".git/config", kLine);
    t.file("sub/.git", "gitdir: elsewhere\n");
    t.file("web/node_modules/x/a.ts", kLine);
    t.file("a/build/b.ts", kLine);
    // A plain file named "build" is left out, as is a/build/b.ts, by the scan's own rules rather
    // than by the options.
    t.file("build", kLine);
    t.file("Build/c.ts", kLine);
    t.file("Gemfile.lock", kLine);
    t.file("app.min.js", kLine);
    t.file("docs/!notes.md", kLine);
    t.file("docs/notes.md", kLine);
    t.file("skip/me.ts", kLine);
    // The symlink to kept.ts is not followed, so kept.ts is reported once. The FIFO is never
    // opened, which would block.
    t.symlink("kept.ts", "link.ts");
    ASSERT_EQ(::mkfifo(t.path("pipe.ts").c_str(), 0644), 0);
    ScanOptions options;
    options.excludes = {"!notes.md", "**/Build", "skip"};
    auto r = scan(t.root(), {kKey}, options);
    EXPECT_EQ(paths(r), (std::set<std::string>{"kept.ts", ".env", ".github/workflows/ci.yml", "docs/notes.md"}));
    EXPECT_EQ(r.files_scanned, 5u);  // .gitignore too
}

TEST(Scan, IgnoreFileAboveRootHasNoEffect) {
    TempTree t;
    t.file(".gitignore", "*.ts\n");
    t.file("root/a.ts", kLine);
    // The root is a subdirectory, so the .gitignore one level up, which would hide a.ts, is not
    // read.
    auto r = scan(t.path("root"), {kKey});
    EXPECT_EQ(paths(r), (std::set<std::string>{"a.ts"}));
}

TEST(Scan, RelativeRootAndFullPaths) {
    TempTree t;
    t.file("src/app.ts", kLine);
    // The "/./" tail is normalised away: reported paths stay relative to the tree, as
    // "src/app.ts".
    auto r = scan(t.root() + "/./", {kKey});
    EXPECT_EQ(paths(r), (std::set<std::string>{"src/app.ts"}));
}

TEST(Scan, TestMarks) {
    struct Case {
        std::string path;
        bool test;
    };
    // A test mark needs a whole segment "test", "tests" or "__tests__" followed by more path, or a
    // _test.go, .spec. or .test. name. "Test" in another case, "spec" as a directory, "contest"
    // and a final segment named test do not count.
    std::vector<Case> cases = {
        {"src/test/java/FlagTest.java", true}, {"tests/unit.py", true}, {"web/__tests__/a.js", true},
        {"pkg/flags_test.go", true}, {"ui/button.spec.tsx", true}, {"ui/button.test.js", true},
        {"test/a.js", true}, {"test.js", false}, {"spec/flags.rb", false}, {"Test/a.js", false},
        {"contest/a.js", false}, {"a/test", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_test_path(c.path), c.test) << c.path;

    TempTree t;
    t.file("tests/unit.py", kLine);
    auto r = scan(t.root(), {kKey});
    ASSERT_EQ(r.references.size(), 1u);
    // The same rule reaches the reported reference.
    EXPECT_TRUE(r.references[0].is_test);
}

TEST(Scan, InvalidExcludeIsAUsageError) {
    TempTree t;
    ScanOptions options;
    // The valid first exclude does not rescue the set: one bad glob fails the whole scan.
    options.excludes = {"ok/**", "[broken"};
    auto r = scan_code_refs(t.root(), std::vector<std::string>{kKey}, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CliError::Kind::Usage);
    EXPECT_EQ(r.error().message(), "invalid exclude '[broken': unclosed character class; missing ']'");
}

TEST(Scan, PerKeyCapKeepsFirstByPathAndLine) {
    TempTree t;
    std::string many;
    for (int i = 0; i < 125; ++i) many += kLine;
    // 125 references per file and 250 in all for kKey. b.ts is written first, yet a.ts must come
    // first, so order is by path and not by creation.
    t.file("b.ts", many);
    t.file("a.ts", many);
    t.file("c.ts", "isEnabled('other-flag')\n");
    auto r = scan(t.root(), {kKey, "other-flag"});
    // 250 - 50 leaves 200 kept for kKey. The cap belongs to that key alone: other-flag's reference
    // still appears after it.
    EXPECT_EQ(r.truncated_count, 50u);
    ASSERT_EQ(r.references.size(), 201u);
    EXPECT_EQ(r.references[0].path, "a.ts");
    EXPECT_EQ(r.references[124].path, "a.ts");
    EXPECT_EQ(r.references[125].path, "b.ts");
    EXPECT_EQ(r.references[199].line, 75u);
    EXPECT_EQ(r.references[200].key, "other-flag");
}

TEST(Scan, ProjectsAndPatterns) {
    TempTree t;
    t.file("web/app.ts", "flags.check(checkout-redesign)\n");
    t.file("web/admin/app.ts", kLine);
    t.file("top.ts", "flags.check(checkout-redesign)\n");
    t.file("lib/x.py", kLine);
    ScanOptions options;
    // "admin" is listed before "web" and its glob is narrower. A project with no globs matches
    // nothing.
    options.projects = *compile_projects({{"admin", {"web/admin/**"}}, {"web", {"web/**"}}, {"empty", {}}});
    // top.ts and web/app.ts hold the key without quotes. Only top.ts is reported, as SdkCall, so
    // "*.ts" covers names at the top level only.
    options.patterns = *compile_patterns({{"*.ts", "flags\\.check\\({key}\\)"}});
    options.context_lines = 0;
    auto r = scan(t.root(), {kKey}, options);
    // Sorted by path: lib/x.py, top.ts, then web/admin/app.ts, which matches both project globs
    // and takes "admin".
    ASSERT_EQ(r.references.size(), 3u);
    EXPECT_EQ(r.references[0].path, "lib/x.py");
    EXPECT_EQ(r.references[0].project, std::nullopt);
    EXPECT_TRUE(r.references[0].context.empty());
    EXPECT_EQ(r.references[1].path, "top.ts");
    EXPECT_EQ(r.references[1].kind, ReferenceKind::SdkCall);
    EXPECT_EQ(r.references[2].path, "web/admin/app.ts");
    EXPECT_EQ(r.references[2].project, "admin");
}

// Builds a tree with many files, duplicate hits, ties and caps.
void busy_tree(const TempTree& t) {
    for (int d = 0; d < 12; ++d) {
        for (int f = 0; f < 30; ++f) {
            std::string text;
            for (int l = 0; l < 20; ++l) {
                // (l + f) % 3 picks which lines carry two keys, so files differ from one another.
                // Every file has enough hits that the per-key cap is reached.
                text += (l + f) % 3 ? "const a = 'checkout-redesign'; isEnabled('beta')\n" : "noise line\n";
                // On l = 0, 7 and 14, extra lines hold the keys "new-ui-beta" and "new-ui", where
                // one key is a prefix of another.
                if (l % 7 == 0) text += "- new-ui-beta\nflag: new-ui # x\n";
            }
            // Every fourth file gets a _test.go name, so references differ in their test mark.
            t.file("d" + std::to_string(d) + "/f" + std::to_string(f) + (f % 4 ? ".ts" : "_test.go"), text);
        }
    }
    // d3 is ignored from the root, while d5's own .ignore drops f1 and f10 to f19 there. Ignore
    // files then apply at two depths.
    t.file(".gitignore", "d3/\n");
    t.file("d5/.ignore", "f1*\n");
    // The length is given because the literal starts with NUL, which would end the string at once
    // without it. The file is binary and must not be reported.
    t.file("bin.dat", std::string("\0checkout-redesign", 18));
}

TEST(Scan, ParallelReportEqualsSequential) {
    TempTree t;
    busy_tree(t);
    std::vector<std::string> keys = {"checkout-redesign", "beta", "new-ui", "new-ui-beta", "unused-key"};
    ScanOptions options;
    // Globs name the ignored d3 too, which must simply match nothing.
    options.projects = *compile_projects({{"odd", {"d1/**", "d3/**", "d5/**"}}});
    options.patterns = *compile_patterns({{"**/*.ts", "isEnabled\\('{key}'\\)"}});
    options.context_lines = 2;
    options.threads = 1;
    ScanReport sequential = scan(t.root(), keys, options);
    EXPECT_GT(sequential.truncated_count, 0u);
    // Only "beta" is shorter than 5 characters, so the warning names it alone.
    EXPECT_EQ(sequential.warnings, std::vector<std::string>{"keys shorter than 5 characters match only SDK calls: beta"});
    for (unsigned threads : {2u, 4u, 8u}) {
        options.threads = threads;
        ScanReport parallel = scan(t.root(), keys, options);
        EXPECT_EQ(parallel.files_scanned, sequential.files_scanned);
        EXPECT_EQ(parallel.truncated_count, sequential.truncated_count);
        EXPECT_EQ(parallel.references.size(), sequential.references.size());
        EXPECT_TRUE(parallel == sequential) << threads << " threads";
    }
}

// The same references whichever way the keys are found: a few keys (the
// automaton that skips ahead), many keys of letters, digits, "-" and "_" (the
// token index), many keys with another byte among them (the plain automaton);
// keys that occur nowhere change nothing but the count of keys searched.
TEST(Scan, SameReferencesWhicheverWayKeysAreFound) {
    TempTree t;
    busy_tree(t);
    // The constant holds 'new-ui-beta', and CheckoutRedesign is the PascalCase form of
    // checkout-redesign. The expected report therefore holds at least one Alias reference.
    t.file("alias.ts", "export const NEW_UI_BETA = 'new-ui-beta'\nuse(NEW_UI_BETA, CheckoutRedesign)\n");
    const std::vector<std::string> keys = {"checkout-redesign", "beta", "new-ui", "new-ui-beta"};
    std::vector<std::string> absent;
    for (int i = 0; i < 40; ++i) absent.push_back("absent-key-" + std::to_string(i));
    ScanOptions options;
    options.projects = *compile_projects({{"odd", {"d1/**", "d5/**"}}});
    options.context_lines = 2;
    options.alias_styles = {AliasStyle::PascalCase};
    auto with = [&](std::vector<std::string> extra, unsigned threads) {
        std::vector<std::string> all = keys;
        all.insert(all.end(), extra.begin(), extra.end());
        options.threads = threads;
        ScanReport r = scan(t.root(), all, options);
        // Extra keys change only keys_searched, so it is brought back to the base count before
        // reports are compared.
        r.keys_searched -= extra.size();
        return r;
    };
    ScanReport expected = with({}, 1);
    EXPECT_GT(expected.truncated_count, 0u);
    EXPECT_TRUE(std::any_of(expected.references.begin(), expected.references.end(),
                            [](const CodeReference& r) { return r.kind == ReferenceKind::Alias; }));
    auto mixed = absent;
    // The dot is not a letter, digit, "-" or "_", so this list cannot use the token index.
    mixed.push_back("absent.key");
    for (unsigned threads : {1u, 3u, 8u}) {
        EXPECT_TRUE(with({}, threads) == expected) << threads << " threads";
        EXPECT_TRUE(with(absent, threads) == expected) << threads << " threads, token keys";
        EXPECT_TRUE(with(mixed, threads) == expected) << threads << " threads, mixed keys";
    }
}

TEST(Scan, ManySmallFiles) {
    TempTree t;
    for (int d = 0; d < 100; ++d)
        for (int f = 0; f < 300; ++f)
            t.file("d" + std::to_string(d) + "/" + std::to_string(f), f == 7 ? kLine : "x\n");
    ScanOptions options;
    options.threads = 4;
    auto r = scan(t.root(), {kKey}, options);
    EXPECT_EQ(r.files_scanned, 30000u);
    EXPECT_EQ(r.references.size(), 100u);
}

// The alias pass reads the files the scan read, under the same paths,
// projects and test marks, whatever form the root takes.
TEST(Scan, AliasPassReadsTheFilesTheScanRead) {
    TempTree t;
    const std::string use = "use(CheckoutRedesign)\n";
    t.file("web/a.ts", use);
    t.file("web/test/b.ts", use);
    // The directory name is not UTF-8; its reference must carry the same repaired path the scan
    // reports.
    t.file("bad\xff/c.go", use);
    // Binary, and big.ts is over the size limit. Neither is read, so the alias pass must not
    // report them either.
    t.file("bin.ts", use + std::string(1, '\0'));
    t.file("big.ts", use + std::string(max_scan_file_bytes, 'x'));
    ScanOptions options;
    options.projects = *compile_projects({{"web", {"web/**"}}});
    options.alias_styles = {AliasStyle::PascalCase};
    // With and without a trailing slash the paths must come out the same.
    for (const std::string& root : {t.root(), t.root() + "/"}) {
        for (unsigned threads : {1u, 4u}) {
            options.threads = threads;
            const ScanReport r = scan(root, {kKey}, options);
            std::vector<std::string> got;
            for (const auto& ref : r.references)
                got.push_back(ref.path + ":" + std::to_string(ref.line) + " " + ref.alias.value_or("?") + " " +
                              ref.project.value_or("-") + (ref.is_test ? " test" : ""));
            EXPECT_EQ(got, (std::vector<std::string>{"bad\uFFFD/c.go:1 CheckoutRedesign -",
                                                     "web/a.ts:1 CheckoutRedesign web",
                                                     "web/test/b.ts:1 CheckoutRedesign web test"}))
                << root << ", " << threads << " threads";
            EXPECT_EQ(r.files_scanned, 3u);
        }
    }
}

// After a scan, the alias pass reads only the listed files the scan read: a
// file that was not read, or that appeared after the walk, gives no
// references that filesScanned does not count.
TEST(Scan, AliasPassReadsOnlyTheFilesReadInTheScan) {
    TempTree t;
    const std::string use = "use(CheckoutRedesign)\n";
    // later.ts is on disk but not in the list, so the pass must not find it by walking.
    for (const char* name : {"a.ts", "b.ts", "c.ts", "later.ts"}) t.file(name, use);
    walk::PathList files;
    for (const char* name : {"a.ts", "b.ts", "c.ts"}) files.push_back(name);
    ScanOptions options;
    options.alias_styles = {AliasStyle::PascalCase};
    auto [keys, warning] = prepare_keys(std::vector<std::string>{kKey}, {});
    std::vector<std::string> warnings;
    std::optional<CliError> failure;
    // The pass is given the root as an open directory descriptor, closed once the call returns.
    const int root_fd = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto refs = build_alias_matcher(t.root(), root_fd, files, {1, 0, 1}, keys, {}, options, warnings, failure);
    ::close(root_fd);
    EXPECT_FALSE(failure);
    std::vector<std::string> got;
    for (const auto& ref : refs) got.push_back(ref.path);
    // b.ts is listed yet left out, and later.ts, which is not listed, is absent too.
    EXPECT_EQ(got, (std::vector<std::string>{"a.ts", "c.ts"}));
}

// Two names that are not UTF-8 can become the same path text; their
// references then differ only by walk order, which the report keeps on any
// number of threads.
TEST(Scan, TiesFollowTheWalkOrder) {
    TempTree t;
    // Twenty other hits spread the work over the threads.
    for (int d = 0; d < 20; ++d) t.file("d" + std::to_string(d) + "/x.ts", kLine);
    t.file("t\xff.ts", "isEnabled('checkout-redesign') // one\n");
    t.file("t\xfe.ts", "isEnabled('checkout-redesign') // two\n");
    std::vector<std::string> expected;
    // The expected order is the order the walk visits the two names, not any sort of their text.
    walk::walk(t.root(), {}, [&](const walk::Entry& e) {
        if (e.relative == "t\xff.ts") expected.push_back("isEnabled('checkout-redesign') // one");
        if (e.relative == "t\xfe.ts") expected.push_back("isEnabled('checkout-redesign') // two");
        return true;
    });
    ASSERT_EQ(expected.size(), 2u);
    ScanOptions options;
    for (unsigned threads : {1u, 3u, 8u}) {
        options.threads = threads;
        std::vector<std::string> got;
        for (const auto& ref : scan(t.root(), {kKey}, options).references)
            if (ref.path == "t\uFFFD.ts") got.push_back(ref.context.at(0).text);
        EXPECT_EQ(got, expected) << threads << " threads";
    }
}

TEST(Scan, ReadScanFile) {
    TempTree t;
    t.file("a.txt", "ok\xff");
    // The contents come back with invalid bytes replaced; a missing path and a directory both give
    // nullopt.
    EXPECT_EQ(read_scan_file(t.path("a.txt")), "ok\uFFFD");
    EXPECT_EQ(read_scan_file(t.path("missing")), std::nullopt);
    EXPECT_EQ(read_scan_file(t.root()), std::nullopt);
}

}  // namespace
}  // namespace kestrune::code_refs
