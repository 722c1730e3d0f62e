/*
 * Tests the code-refs checklist, first through its pure helpers and then as a whole command. The
 * helpers cover file names, index lines, archived detection, parsing a cleanup recommendation and
 * building a Markdown removal checklist. The command takes rows from the team's flag-cleanup
 * report, or looks flags up by key with --flag, and fetches each flag's code references in order.
 * It prints the checklists separated by blank lines or, with --out-dir, writes numbered files and
 * an index.tsv. Every request finishes before any file is written, and the first file that cannot
 * be written stops the run before the index.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/code_refs/checklist.hpp"
#include "commands/code_refs/checkout.hpp"

namespace kestrune {
namespace {

using testing::Backend;
using testing::Reply;
using testing::run_kestrune;
using testing::RunResult;
using testing::TempDir;
using testing::TempHome;

// Reads the whole file in binary mode so bytes come back unchanged; a missing file yields an empty
// string.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// encode_url_part escapes '/', spaces and non-ASCII characters as UTF-8 bytes but leaves '-', '.',
// '_' and '~'. Checklist numbers pad to three digits and grow past 999. Tabs, newlines and
// carriage returns in a key become spaces in the index line.
TEST(ChecklistFormat, FieldsAndEncoding) {
    EXPECT_EQ(encode_url_part("src/a b/ü.ts-._~"), "src%2Fa%20b%2F%C3%BC.ts-._~");
    EXPECT_EQ(checklist_file_name(1), "001.md");
    EXPECT_EQ(checklist_file_name(999), "999.md");
    EXPECT_EQ(checklist_file_name(1000), "1000.md");
    EXPECT_EQ(checklist_index_header(), "file\tkey\ttitle\n");
    EXPECT_EQ(checklist_index_line("002.md", "a\tb\nc\rd"), "002.md\ta b c d\tKestrune: remove flag a b c d\n");
    // Only a string lifecycleStage equal to "archived", regardless of letter case, counts. A
    // trailing space, an accented form, null and a number all do not.
    for (auto [stage, archived] : std::vector<std::pair<Json, bool>>{
             {"archived", true}, {"ARCHIVED", true}, {"Archived", true}, {"archived ", false}, {"archivé", false},
             {"active", false}, {nullptr, false}, {1, false}}) {
        EXPECT_EQ(is_archived(Json{{"lifecycleStage", stage}}), archived) << stage;
    }
    // A non-object counts as not archived rather than as an error.
    EXPECT_FALSE(is_archived(Json::array({"archived"})));
    // A recommendation needs a string featureId and a string key. A non-string description is
    // dropped, and an absent lifecycleStage means not archived.
    EXPECT_FALSE(recommendation_from_json(Json{{"key", "k"}}));
    EXPECT_FALSE(recommendation_from_json(Json{{"featureId", 1}, {"key", "k"}}));
    EXPECT_FALSE(recommendation_from_json(Json{{"featureId", "f"}, {"key", nullptr}}));
    auto r = recommendation_from_json(
        Json{{"featureId", "f"}, {"key", "k"}, {"description", 5}, {"recommendationText", "Do it"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->feature_id, "f");
    EXPECT_EQ(r->recommendation_text, "Do it");
    EXPECT_FALSE(r->description);
    EXPECT_FALSE(r->archived);
}

// The heading joins key and description with an em dash, and the action text follows. Then comes
// one item per reference and a closing item chosen by whether the flag is archived.
TEST(ChecklistFormat, Markdown) {
    CleanupRecommendation r{"f1", "K", "Remove the code at the listed locations, then archive", "D", false};
    Json refs = {{"repositories", Json::array({{{"name", "R"}, {"references", Json::array({{{"path", "src/pay.ts"}, {"line", 12}}})}}})}};
    EXPECT_EQ(build_removal_checklist(r, refs),
              "## K \u2014 D\n\nRemove the code at the listed locations, then archive\n\n- [ ] R src/pay.ts:12\n"
              "- [ ] Archive the flag in Kestrune\n");

    // Links, answer order, odd references; no action line; archived closing item.
    CleanupRecommendation archived{"f2", "K2", "", "", true};
    // The string repository is skipped, and R3 without references adds nothing. R1's negative and
    // fractional lines print as 0, and a missing path and the bare string both print an empty
    // path. Commit and branch are encoded whole while the path keeps its slashes. The ftp and
    // upper-case HTTPS templates give plain items without links.
    Json two = {{"repositories",
                 Json::array({
                     "not an object",
                     {{"name", "R1"},
                      {"browseUrlTemplate", "https://h/{commit}/{branch}/{path}#L{line}/{line}"},
                      {"commitSha", "c 1"},
                      {"branch", "feature/x"},
                      {"references", Json::array({{{"path", "src/a b/ü.ts"}, {"line", 7}},
                                                   {{"path", "/x//y"}, {"line", -3}},
                                                   {{"line", 2.5}},
                                                   "bare"})}},
                     {{"name", "R2"}, {"browseUrlTemplate", "ftp://h/{path}"}, {"references", Json::array({{{"path", "p"}, {"line", 1}}})}},
                     {{"name", "R3"}},
                     {{"name", "R4"}, {"browseUrlTemplate", "HTTPS://h/{path}"}, {"references", Json::array({{{"path", "q"}, {"line", 3}}})}},
                 })}};
    // Empty description and text drop the em dash and the action paragraph, and being archived
    // picks the delete closing item.
    EXPECT_EQ(build_removal_checklist(archived, two),
              "## K2\n\n"
              "- [ ] [R1 src/a b/ü.ts:7](https://h/c%201/feature%2Fx/src/a%20b/%C3%BC.ts#L7/7)\n"
              "- [ ] [R1 /x//y:0](https://h/c%201/feature%2Fx//x//y#L0/0)\n"
              "- [ ] [R1 :0](https://h/c%201/feature%2Fx/#L0/0)\n"
              "- [ ] [R1 :0](https://h/c%201/feature%2Fx/#L0/0)\n"
              "- [ ] R2 p:1\n"
              "- [ ] R4 q:3\n"
              "- [ ] Delete the flag in Kestrune once a scan finds no references\n");
    // No repositories at all: heading, action and closing item.
    EXPECT_EQ(build_removal_checklist(r, Json::array()),
              "## K \u2014 D\n\nRemove the code at the listed locations, then archive\n\n- [ ] Archive the flag in Kestrune\n");
}

// A team with a cleanup report of two flags and the code references of each.
struct Checklist {
    TempDir dir;
    TempHome home;
    Backend backend;
    EnvMap env;

    // The middle row has no featureId and is skipped, the third is archived with a tab in its key,
    // and f2's empty references object gives no reference items.
    Checklist() {
        env = backend.env(home);
        backend.server.on("GET", backend.team_path + "/flag-cleanup",
                          Reply::json(200, {{"rows", Json::array({
                                                         {{"featureId", "f1"}, {"key", "old-banner"},
                                                          {"recommendationText", "Remove it"}},
                                                         {{"key", "no-id"}},
                                                         {{"featureId", "f2"}, {"key", "new\tcheckout"},
                                                          {"description", "The new flow"},
                                                          {"lifecycleStage", "Archived"}},
                                                     })}}));
        backend.server.on("GET", "/api/v1/features/f1/code-refs",
                          Reply::json(200, {{"repositories", Json::array({{{"name", "R"},
                                                                           {"references", Json::array({{{"path", "a.ts"}, {"line", 3}}})}}})}}));
        backend.server.on("GET", "/api/v1/features/f2/code-refs", Reply::json(200, Json::object()));
    }
    // Text output by default; extra options follow the subcommand.
    RunResult run(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"code-refs", "checklist", "--output", "text"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_kestrune(args, env);
    }
};

// kFirst has no description and so no em dash. kSecond keeps the tab in its heading, unlike the
// index.
const std::string kFirst = "## old-banner\n\nRemove it\n\n- [ ] R a.ts:3\n- [ ] Archive the flag in Kestrune\n";
const std::string kSecond =
    "## new\tcheckout \u2014 The new flow\n\n- [ ] Delete the flag in Kestrune once a scan finds no references\n";

// The report is asked for 30 inactive days and three comma-joined recommendations. Then code
// references are fetched for the default branch, one flag at a time in row order. In the second
// run an empty report prints nothing, and the options pass as given, spaces as '+'.
TEST(ChecklistCommand, PrintsTheReportsChecklists) {
    Checklist c;
    RunResult r = c.run();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kFirst + "\n" + kSecond);
    auto seen = c.backend.server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].target, c.backend.team_path +
                                  "/flag-cleanup?inactiveDays=30&recommendation=remove_code%2Carchived_referenced%2Cplan_removal");
    EXPECT_EQ(seen[1].target, "/api/v1/features/f1/code-refs?branches=default");
    EXPECT_EQ(seen[2].target, "/api/v1/features/f2/code-refs?branches=default");

    c.backend.server.on("GET", c.backend.team_path + "/flag-cleanup", Reply::json(200, {{"rows", Json::array()}}));
    r = run_kestrune({"code-refs", "checklist", "--json", "--inactive-days", "90", "--recommendation", "a b"}, c.env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(c.backend.server.requests().back().target,
              c.backend.team_path + "/flag-cleanup?inactiveDays=90&recommendation=a+b");
}

// With --flag the report is never asked for. Keys are looked up among all flags including archived
// ones and matched exactly, so "old-banner-x" is ignored, and a repeated key gives its checklist
// twice. Without recommendation text, an archived flag gets the default action ending in deletion.
TEST(ChecklistCommand, FlagKeysSkipTheReport) {
    Checklist c;
    c.backend.server.on("GET", c.backend.team_path + "/features",
                        Reply::json(200, {{"items", Json::array({{{"key", "old-banner-x"}, {"id", "nope"}},
                                                                 {{"key", "old-banner"}, {"id", "f1"},
                                                                  {"description", ""}, {"lifecycleStage", "archived"}}})},
                                          {"meta", {{"total", 2}}}}));
    RunResult r = c.run({"--flag", "old-banner", "--flag", "old-banner"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string one =
        "## old-banner\n\nRemove the code at the listed locations, then delete the flag\n\n- [ ] R a.ts:3\n"
        "- [ ] Delete the flag in Kestrune once a scan finds no references\n";
    EXPECT_EQ(r.out, one + "\n" + one);
    auto seen = c.backend.server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].target, c.backend.team_path + "/features?name=old-banner&includeArchived=true&limit=200&offset=0");
    for (const auto& request : seen) EXPECT_EQ(request.path.find("flag-cleanup"), std::string::npos);

    // An unknown key is a usage error, and nothing is printed even for the key that was found.
    r = c.run({"--flag", "old-banner", "--flag", "missing"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: no flag with key 'missing' in this team\n");
    EXPECT_EQ(r.out, "");
}

// An existing checklist file is overwritten, an unrelated file is kept, and missing parent
// directories are created; the index gives each file its cleaned key and title.
TEST(ChecklistCommand, WritesFilesAndAnIndex) {
    Checklist c;
    const auto out = c.dir.path("out/deeper");
    c.dir.write("out/deeper/001.md", "stale");
    c.dir.write("out/deeper/keep.txt", "mine");
    RunResult r = c.run({"--out-dir", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 2 checklists to " + out.string() + "\n");
    EXPECT_EQ(read(out / "001.md"), kFirst);
    EXPECT_EQ(read(out / "002.md"), kSecond);
    EXPECT_EQ(read(out / "index.tsv"),
              "file\tkey\ttitle\n001.md\told-banner\tKestrune: remove flag old-banner\n"
              "002.md\tnew checkout\tKestrune: remove flag new checkout\n");
    EXPECT_EQ(read(out / "keep.txt"), "mine");
    // Checklists hold no secret: their mode follows the umask, and no temporary file stays behind.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // For a umask of 022 this expects mode 0644.
    EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(out / "001.md").permissions()) & 0777, 0666 & ~mask);
    // No dot-named entry may remain, so no temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(out))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();

    c.backend.server.on("GET", c.backend.team_path + "/flag-cleanup",
                        Reply::json(200, {{"rows", Json::array({{{"featureId", "f1"}, {"key", "old-banner"}}})}}));
    r = c.run({"--out-dir", out.string()});
    // A single checklist takes the singular noun.
    EXPECT_EQ(r.out, "wrote 1 checklist to " + out.string() + "\n");
    // A report without a rows key writes only the index header, still creating the directory.
    c.backend.server.on("GET", c.backend.team_path + "/flag-cleanup", Reply::json(200, Json::object()));
    const auto empty = c.dir.path("empty");
    r = c.run({"--out-dir", empty.string()});
    EXPECT_EQ(r.out, "wrote 0 checklists to " + empty.string() + "\n");
    EXPECT_EQ(read(empty / "index.tsv"), "file\tkey\ttitle\n");
}

TEST(ChecklistCommand, FailuresWriteNothingOrStopAtTheFirstFile) {
    {
        // A failed code-references request: no output, no directory.
        Checklist c;
        // The failure comes on the second flag, after the first references were fetched, yet
        // nothing is printed and the directory is never created.
        c.backend.server.on("GET", "/api/v1/features/f2/code-refs", Reply::json(404, {{"code", "not_found"}, {"message", "gone"}}));
        RunResult r = c.run({"--out-dir", c.dir.path("out").string()});
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(std::filesystem::exists(c.dir.path("out")));
    }
    {
        Checklist c;
        c.dir.write("file", "x");
        // An --out-dir that names an existing file fails with exit 1 and leaves the file as it
        // was.
        RunResult r = c.run({"--out-dir", c.dir.path("file").string()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with("error: cannot create " + c.dir.path("file").string() + ": ")) << r.err;
        EXPECT_EQ(read(c.dir.path("file")), "x");
    }
    {
        // A symbolic link in place of a checklist is not followed.
        Checklist c;
        c.dir.write("target.md", "precious");
        std::filesystem::create_directories(c.dir.path("out"));
        // Writing stops at the link to 002.md: 001.md, written first, stays and the index is never
        // written.
        std::filesystem::create_symlink(c.dir.path("target.md"), c.dir.path("out/002.md"));
        RunResult r = c.run({"--out-dir", c.dir.path("out").string()});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.err.starts_with("error: cannot write " + (c.dir.path("out") / "002.md").string() + ": ")) << r.err;
        EXPECT_EQ(read(c.dir.path("target.md")), "precious");
        EXPECT_EQ(read(c.dir.path("out/001.md")), kFirst);
        EXPECT_FALSE(std::filesystem::exists(c.dir.path("out/index.tsv")));
    }
    {
        // A flag id that cannot be a path segment is refused before its request.
        Checklist c;
        // A ".." featureId is refused with exit 2 before its code-references request, so only the
        // report request is sent.
        c.backend.server.on("GET", c.backend.team_path + "/flag-cleanup",
                            Reply::json(200, {{"rows", Json::array({{{"featureId", ".."}, {"key", "k"}}})}}));
        RunResult r = c.run();
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(c.backend.server.request_count(), 1u);
    }
    {
        // No team: nothing is asked of the backend.
        Checklist c;
        EnvMap no_team = c.env;
        // Erasing only the team variable leaves the URL and token in place, so the missing team is
        // the only cause of the failure.
        no_team.erase("KESTRUNE_TEAM");
        RunResult r = run_kestrune({"code-refs", "checklist", "--output", "text"}, no_team);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.err.starts_with("error: team required")) << r.err;
    }
}

}  // namespace
}  // namespace kestrune
