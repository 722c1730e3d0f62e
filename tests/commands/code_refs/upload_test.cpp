#include <gtest/gtest.h>

#include "commands/code_refs/code_refs.hpp"
#include "commands/code_refs/upload.hpp"
#include "platform/json.hpp"
#include "render.hpp"

namespace kestrune {
namespace {

using code_refs::CodeReference;
using code_refs::ReferenceKind;
using code_refs::ScanReport;

RepositoryInfo plain_repository() {
    RepositoryInfo repository;
    repository.name = "git.example.com/acme/shop";
    repository.branch = "main";
    repository.commit = "0123abcd";
    return repository;
}

TEST(UploadBody, MinimalDocument) {
    ScanReport report;
    report.files_scanned = 4;
    report.keys_searched = 2;
    report.truncated_count = 0;
    EXPECT_EQ(json::dump_compact(code_refs::build_code_refs_upload(plain_repository(), report)),
              R"({"branch":"main","commitSha":"0123abcd","filesScanned":4,"keysSearched":2,"references":[],)"
              R"("repository":{"browseUrlTemplate":null,"name":"git.example.com/acme/shop"},)"
              R"("scannerVersion":"2.0.1","truncatedCount":0})");
}

TEST(UploadBody, EveryMemberInByteOrder) {
    RepositoryInfo repository = plain_repository();
    repository.default_branch = "trunk";
    repository.browse_url_template = "https://git.example.com/acme/shop/blob/{commit}/{path}#L{line}";

    ScanReport report;
    CodeReference bare;
    bare.key = "new-checkout";
    bare.path = "src/app.js";
    bare.line = 7;
    bare.kind = ReferenceKind::SdkCall;
    CodeReference full;
    full.key = "new-checkout";
    full.path = "test/a \"b\"\\c\td.js";
    full.line = 12;
    full.kind = ReferenceKind::Alias;
    full.is_test = true;
    full.alias = "NEW_CHECKOUT";
    full.project = "web";
    full.context = {{11, "// before"}, {12, "if (on(NEW_CHECKOUT)) {\t\"x\"\\"}, {13, "}"}};
    CodeReference literal = bare;
    literal.kind = ReferenceKind::Literal;
    literal.line = 4294967295u;
    report.references = {bare, full, literal};
    report.files_scanned = 18446744073709551615u;
    report.keys_searched = 1;
    report.truncated_count = 3;

    const ScanReport before = report;
    Json document = code_refs::build_code_refs_upload(repository, report);
    EXPECT_EQ(report, before);
    const std::string expected =
        R"({"branch":"main","commitSha":"0123abcd","filesScanned":18446744073709551615,"keysSearched":1,)"
        R"("references":[)"
        R"({"isTest":false,"key":"new-checkout","kind":"sdk_call","line":7,"path":"src/app.js"},)"
        R"({"alias":"NEW_CHECKOUT","context":[{"line":11,"text":"// before"},)"
        R"({"line":12,"text":"if (on(NEW_CHECKOUT)) {\t\"x\"\\"},{"line":13,"text":"}"}],)"
        R"("isTest":true,"key":"new-checkout","kind":"alias","line":12,"path":"test/a \"b\"\\c\td.js","project":"web"},)"
        R"({"isTest":false,"key":"new-checkout","kind":"literal","line":4294967295,"path":"src/app.js"}],)"
        R"("repository":{"browseUrlTemplate":"https://git.example.com/acme/shop/blob/{commit}/{path}#L{line}",)"
        R"("defaultBranch":"trunk","name":"git.example.com/acme/shop"},)"
        R"("scannerVersion":"2.0.1","truncatedCount":3})";
    EXPECT_EQ(json::dump_compact(document), expected);
    // The text escapes decode back to the same values.
    EXPECT_EQ(Json::parse(expected)["references"][1]["path"], full.path);
    // The dry-run print keeps the same order, two-space indented.
    std::string pretty = render_output(document, RenderKind::json(), OutputFormat::Text);
    EXPECT_LT(pretty.find("\"commitSha\""), pretty.find("\"filesScanned\""));
    EXPECT_NE(pretty.find("\n  \"branch\": \"main\",\n"), std::string::npos) << pretty;
}

TEST(DeletedFlagsWarning, CountsReferencesAndDistinctKeys) {
    EXPECT_EQ(deleted_flags_warning({}), std::nullopt);
    EXPECT_EQ(deleted_flags_warning({"beta", "alpha", "beta"}), "3 references to 2 deleted flags: alpha, beta");
    EXPECT_EQ(deleted_flags_warning({"old", "gone", "old"}), "3 references to 2 deleted flags: gone, old");
    // Byte order, no case folding.
    EXPECT_EQ(deleted_flags_warning({"b", "B", "a"}), "3 references to 3 deleted flags: B, a, b");
}

}  // namespace
}  // namespace kestrune
