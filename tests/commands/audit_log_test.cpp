/*
 * Exercises the audit-log export against the scripted backend: the body streamed unchanged to
 * standard output, the query built from its options, how a team narrows it, and writing to --out.
 * The --out tests pin down the file handling. The download goes to a sibling file with a .partial
 * suffix and replaces the target only when complete. Request, stream or disk failures therefore
 * leave the earlier file and no leftovers, and an unwritable target is refused before any request
 * is sent.
 */
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "commands/fixture.hpp"
#include "support/test_io.hpp"

namespace kestrune::command_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::names_in;

// Two NDJSON lines with no trailing line break, so any newline the command added would show in the
// output.
const std::string kNdjson = "{\"type\":\"flag.updated\"}\n{\"type\":\"flag.created\"}";
// A 200 answer whose body goes out in pieces of `piece` bytes.
Reply in_pieces(std::string body, std::size_t piece) {
    Reply reply = Reply::text(200, std::move(body));
    reply.piece_size = piece;
    return reply;
}

const std::string kExportPath = "/api/v1/audit/export";

// The notice counts bytes written, so an empty export reports 0; the tests expect it on standard
// error.
std::string fmt_notice(std::size_t bytes, const fs::path& file) {
    return "wrote " + std::to_string(bytes) + " bytes to " + file.string() + "\n";
}

class AuditLog : public CommandTest {
protected:
    // Every export carries the same from and to dates, which the query assertions below rely on.
    RunResult export_(std::vector<std::string> extra, const EnvMap& env = {}) {
        // Text at the top level; a test's own --output below it wins.
        std::vector<std::string> args{"--output", "text", "audit-log", "export", "--from", "2024-01-01",
                                      "--to", "2024-02-01"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args, env);
    }


    // Creating the directory on every call lets each test ask for it as often as it likes.
    fs::path out_dir() const {
        fs::path dir = home.dir() / "exports";
        fs::create_directories(dir);
        return dir;
    }
};

// The output format never changes a streamed export. The query leads with format=ndjson, the
// default when --format is absent.
TEST_F(AuditLog, StreamsToStandardOutputByteForByte) {
    backend.on("GET", kExportPath, Reply::text(200, kNdjson, "application/x-ndjson"));
    for (const char* format : {"json", "text", "table"}) {
        auto r = export_({"--output", format});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, kNdjson) << format;  // nothing added, not even a line break
        EXPECT_EQ(r.err, "");
    }
    // Only the first request is inspected, since all three runs send the same query.
    EXPECT_EQ(backend.requests()[0].query, "format=ndjson&from=2024-01-01&to=2024-02-01");
}

// The query follows a fixed layout of format, from, to, types, categories and excludeTypes, not
// the order typed. Repeated --type values keep their order, and values are form-encoded: spaces
// become '+', while ':' and '+' are escaped.
TEST_F(AuditLog, QueryPairsInOrder) {
    backend.on("GET", kExportPath, Reply::text(200, "a,b\n", "text/csv"));
    auto r = run({"audit-log", "export", "--to", "2024-02-01T00:00:00+01:00", "--type", "a", "--exclude-type", "x",
                  "--category", "c", "--from", "last week", "--type", "b", "--format", "csv"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "a,b\n");
    EXPECT_EQ(backend.requests()[0].query,
              "format=csv&from=last+week&to=2024-02-01T00%3A00%3A00%2B01%3A00&types=a&types=b&categories=c&"
              "excludeTypes=x");
}

// The format value must match exactly; the usage error lists the allowed values and nothing
// reaches the backend.
TEST_F(AuditLog, FormatIsCaseSensitive) {
    auto r = export_({"--format", "CSV"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("[possible values: csv, ndjson]"), std::string::npos) << r.err;
    EXPECT_EQ(backend.request_count(), 0u);
}

// Only --team or --team-id adds teamId; a team from KESTRUNE_TEAM or from the profile leaves the
// export team-wide. A name given with --team costs an extra teams request to resolve, a uuid given
// with --team-id does not.
TEST_F(AuditLog, OnlyATeamTypedOnTheCommandLineNarrowsTheExport) {
    backend.on("GET", "/api/v1/teams", Reply::json(200, two_teams()));
    backend.on("GET", kExportPath, Reply::text(200, ""));
    struct Case {
        std::string name;
        std::vector<std::string> args;
        EnvMap env;
        std::vector<std::string> requests;
    };
    std::string base = "GET /api/v1/audit/export?format=ndjson&from=2024-01-01&to=2024-02-01";
    std::vector<Case> cases = {
        {"--team name", {"--team", "ops", "--type", "t"}, {}, {"GET /api/v1/teams", base + "&teamId=" + kOpsId + "&types=t"}},
        {"--team-id uuid", {"--team-id", kShopId}, {}, {base + "&teamId=" + kShopId}},
        {"environment", {}, {{"KESTRUNE_TEAM", "ops"}}, {base}},
        {"none", {}, {}, {base}},
    };
    for (const auto& c : cases) {
        // Counting requests before each run lets each case compare only the requests it caused.
        std::size_t before = backend.request_count();
        auto r = export_(c.args, c.env);
        EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        auto lines = seen();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()), c.requests)
            << c.name;
    }
    // A team in the default profile, like one from the environment, does not narrow the export.
    home.write_config("[default]\nteam = ops\n");
    auto profile = export_({});
    EXPECT_EQ(seen().back(), base);

    // An unknown name fails as a usage error once the team list is fetched, and the export request
    // is never sent.
    auto unknown = export_({"--team", "nope"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err, "error: team 'nope' not found; available: Shop, Ops\n");
    EXPECT_EQ(seen().back(), "GET /api/v1/teams");
}

// The body arrives in 7-byte pieces and the file must still hold it whole. With --out nothing goes
// to standard output, and only the target file remains in the directory.
TEST_F(AuditLog, OutWritesTheFileAndANotice) {
    fs::path file = out_dir() / "audit.ndjson";
    backend.on("GET", kExportPath, in_pieces(kNdjson, 7));
    auto r = export_({"--out", file.string(), "--output", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, fmt_notice(kNdjson.size(), file));
    EXPECT_EQ(home.read(file), kNdjson);
    EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"audit.ndjson"});

    // An existing file is replaced whole; an empty export leaves an empty file.
    backend.on("GET", kExportPath, Reply::text(200, ""));
    auto empty = export_({"--out", file.string()});
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.err, fmt_notice(0, file));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
}

// A leftover partial file, whether a longer plain file or a symbolic link, is replaced rather than
// reused or written through; only the target and the unrelated file remain.
TEST_F(AuditLog, LeftoverPartialFileIsReplacedNotReused) {
    fs::path dir = out_dir();
    fs::path file = dir / "a";
    backend.on("GET", kExportPath, Reply::text(200, "new"));

    // A plain leftover, longer than the new body.
    home.write(dir / "a.partial", "old leftover bytes");
    // Had the longer leftover been reused without truncation, its tail past "new" would remain in
    // the result.
    ASSERT_EQ(export_({"--out", file.string()}).exit_code, 0);
    EXPECT_EQ(home.read(file), "new");

    // A leftover link is removed; what it points at is never written.
    home.write(dir / "victim", "keep me");
    fs::create_symlink(dir / "victim", dir / "a.partial");
    auto r = export_({"--out", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(home.read(file), "new");
    EXPECT_EQ(home.read(dir / "victim"), "keep me");
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a", "victim"}));
}

// Every failure leaves no partial file and the earlier export as it was.
TEST_F(AuditLog, FailedDownloadsLeaveTheEarlierFile) {
    fs::path dir = out_dir();
    fs::path file = dir / "audit.csv";
    struct Case {
        std::string name;
        Reply reply;
        int exit_code;
        std::string err_start;
    };
    // A declared length of 1000 with close_after ends the connection long before that many bytes
    // arrive.
    Reply cut = Reply::text(200, "partial,row");
    cut.with_header("Content-Length", "1000");
    cut.close_after = true;
    // stall_after stops sending after 10 bytes but keeps the connection open, so only the read
    // timeout can end the download.
    Reply stalled = Reply::text(200, "first,row\nsecond,row\n");
    stalled.stall_after = 10;
    std::vector<Case> cases = {
        {"404", Reply::json(404, {{"code", "not_found"}, {"message", "no export"}}), 5, "error: no export"},
        {"500", Reply::json(500, {{"code", "boom"}, {"message", "exploded"}}), 7, "error: exploded"},
        {"cut short", cut, 7, "error: "},
        {"stalled", stalled, 7, "error: no data from the server for 1s; raise --timeout or KESTRUNE_TIMEOUT"},
    };
    for (const auto& c : cases) {
        home.write(file, "earlier export");
        backend.on("GET", kExportPath, c.reply);
        // --timeout 1 keeps the stall case to about a second.
        auto r = export_({"--out", file.string(), "--timeout", "1"});
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with(c.err_start)) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(home.read(file), "earlier export") << c.name;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"audit.csv"}) << c.name;
    }
}

// 64 KiB sent in 4 KiB pieces against an 8 KiB limit makes the write fail partway. The run exits 1
// with the OS error, the partial file is removed and the earlier file stays.
TEST_F(AuditLog, FailedWriteInTheMiddleRemovesThePartialFile) {
    fs::path dir = out_dir();
    fs::path file = dir / "big.ndjson";
    home.write(file, "earlier export");
    backend.on("GET", kExportPath, in_pieces(std::string(64 * 1024, 'x'), 4096));
    // A file size limit makes the write fail with EFBIG once the partial file
    // has grown, as a full disk would.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of killing the process.
    // The limit and the handler are both restored right after the run, before any assertion.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 8 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = export_({"--out", file.string()});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "error: cannot write " + file.string() + ": File too large (os error 27)\n");
    EXPECT_EQ(home.read(file), "earlier export");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"big.ndjson"});
}

// Each bad --out target fails with exit 2 and the OS reason before the export request. The link
// case shows that a symbolic link as the final target is refused rather than followed.
TEST_F(AuditLog, UnwritableTargetsFailBeforeTheExportRequest) {
    fs::path dir = out_dir();
    home.write(dir / "plain", "a file, not a directory");
    home.write(dir / "target", "link target");
    fs::create_symlink(dir / "target", dir / "link");
    fs::create_directories(dir / "sub");
    struct Case {
        std::string name;
        fs::path file;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"missing directory", dir / "missing" / "out.csv", "No such file or directory (os error 2)"},
        {"parent is a file", dir / "plain" / "out.csv", "Not a directory (os error 20)"},
        {"symbolic link", dir / "link", "Too many levels of symbolic links (os error 40)"},
        {"directory", dir / "sub", "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        auto r = export_({"--out", c.file.string()});
        EXPECT_EQ(r.exit_code, 2) << c.name;
        EXPECT_EQ(r.err, "error: cannot write " + c.file.string() + ": " + c.reason + "\n") << c.name;
    }
    // Checked after all four cases, so none of them reached the backend.
    EXPECT_EQ(backend.request_count(), 0u);
    EXPECT_EQ(home.read(dir / "target"), "link target");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"link", "plain", "sub", "target"}));
}

// Root ignores directory permissions and would not see the error. Permissions are restored before
// the assertions so a failure cannot leave the directory locked.
TEST_F(AuditLog, ReadOnlyDirectory) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    fs::path dir = out_dir() / "locked";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = export_({"--out", (dir / "out").string()});
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: cannot write " + (dir / "out").string() + ": Permission denied (os error 13)\n");
    EXPECT_EQ(backend.request_count(), 0u);
}

// Without --out, the bytes streamed before a stall are already on standard output and stay there,
// and the command still exits 7. A 403 exits 4 and prints nothing.
TEST_F(AuditLog, StreamFailureAfterSomeBytes) {
    Reply stalled = Reply::text(200, "first,row\nsecond,row\n");
    stalled.stall_after = 10;
    backend.on("GET", kExportPath, stalled);
    auto r = export_({"--timeout", "1"});
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "first,row\n");
    EXPECT_TRUE(r.err.starts_with("error: no data from the server for 1s")) << r.err;

    backend.on("GET", kExportPath, Reply::json(403, {{"code", "forbidden"}, {"message", "not allowed"}}));
    auto refused = export_({});
    EXPECT_EQ(refused.exit_code, 4);
    EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace kestrune::command_test
