#include "commands/audit_log.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/settings.hpp"
#include "context.hpp"
#include "platform/fs.hpp"
#include "platform/signal_guard.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

std::string display_path(const std::filesystem::path& path) { return unicode::lossy_utf8(path.native()); }

CliError cannot_write(const std::filesystem::path& file, std::string_view reason) {
    return CliError::usage(fmt::format("cannot write {}: {}", display_path(file), reason));
}

CliError cannot_write_errno(const std::filesystem::path& file, int err) {
    return cannot_write(file, error_from_errno(err).message());
}

// Removal failures are ignored: the first error is the one to report.
void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

// Refuses, before any request, what the final rename could only fail on or
// would silently replace: a symbolic link (never written through, never
// swapped for a file behind the user's back) and a directory.
Status check_target(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return {};  // absent: the open below says why if it matters
    if (S_ISLNK(st.st_mode)) return fail(cannot_write_errno(file, ELOOP));
    if (S_ISDIR(st.st_mode)) return fail(cannot_write_errno(file, EISDIR));
    return {};
}

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

}  // namespace

Status check_download_target(const std::filesystem::path& file) { return check_target(file); }

Result<std::uint64_t> download_to_file(const ApiClient& client, const PathSegments& segments,
                                       const QueryPairs& query, const std::filesystem::path& file) {
    if (auto ok = check_target(file); !ok) return fail(ok.error());
    // Appended to the whole name so that audit.csv gives audit.csv.partial,
    // in the same directory: the final rename never crosses file systems.
    std::filesystem::path partial(file.native() + ".partial");
    // Ctrl-C or a kill during the transfer removes the partial file before
    // the process ends; set up before the file exists, so no moment is missed.
    SignalCleanup interrupted;
    interrupted.remove_path = partial.native();
    SignalGuard guard(std::move(interrupted));

    // A leftover from an earlier run is removed and created anew rather than
    // reused, so a link or another file planted there is never written through.
    if (::unlink(partial.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        return fail(cannot_write_errno(file, errno));
    auto opened = open_no_follow_for_write(partial, OpenForWrite::CreateNew);
    if (!opened) return fail(cannot_write(file, error_from_io(opened.error()).message()));
    UniqueFd fd = std::move(*opened);

    // A failed write (a full disk, a file-size limit) names the file too; it
    // stays a failure of the download itself (exit code 1), not a usage error.
    ByteWriter to_file = [&](std::string_view bytes) -> Status {
        if (auto ok = write_all(fd.get(), bytes); !ok)
            return fail(CliError::other(fmt::format("cannot write {}: {}", display_path(file),
                                                    error_from_io(ok.error()).message())));
        return {};
    };
    auto written = client.download_to(segments, query, to_file);
    if (!written) {
        fd.close();
        remove_quietly(partial);
        return fail(written.error());
    }
    if (int err = fsync_retrying(fd.get()); err != 0) {
        fd.close();
        remove_quietly(partial);
        return fail(cannot_write_errno(file, err));
    }
    // A failed close can mean lost data on some file systems: not complete.
    if (int err = fd.close(); err != 0) {
        remove_quietly(partial);
        return fail(cannot_write_errno(file, err));
    }
    if (::rename(partial.c_str(), file.c_str()) != 0) {
        int err = errno;
        remove_quietly(partial);
        return fail(cannot_write_errno(file, err));
    }
    return *written;
}

namespace {

QueryPairs export_query(const AuditLogExport& args) {
    QueryPairs pairs;
    pairs.emplace_back("format", args.format == ExportFormat::Csv ? "csv" : "ndjson");
    pairs.emplace_back("from", args.from);
    pairs.emplace_back("to", args.to);
    return pairs;
}

void append_filters(QueryPairs& pairs, const AuditLogExport& args) {
    for (const auto& type : args.types) pairs.emplace_back("types", type);
    for (const auto& category : args.categories) pairs.emplace_back("categories", category);
    for (const auto& type : args.exclude_types) pairs.emplace_back("excludeTypes", type);
}

// The export as it comes; the first failed write stops the download and
// sets `failed`.
ByteWriter stdout_writer(std::ostream& out, bool& failed) {
    return [&out, &failed](std::string_view bytes) -> Status {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (out) return {};
        failed = true;
        return fail(CliError::other("cannot write to standard output"));
    };
}

}  // namespace

Result<CommandOutcome> run_audit_log_export(const CommandContext& context, AuditLogExport args) {
    auto connection = connect_for_command(context);
    if (!connection) return fail(connection.error());

    QueryPairs query = export_query(args);
    // Only a team typed on this command line narrows the export; a profile's
    // or the environment's default team does not.
    const auto& team = connection->settings.team;
    if (team && team->source == SettingSource::Flag) {
        auto id = require_team_id(*connection);
        if (!id) return fail(id.error());
        query.emplace_back("teamId", std::move(*id));
    }
    append_filters(query, args);

    const PathSegments segments{"audit", "export"};
    CommandOutcome outcome{RenderKind::text(), {}, Json(""), 0};
    if (args.out) {
        auto written = download_to_file(connection->client, segments, query, *args.out);
        if (!written) return fail(written.error());
        outcome.notices.push_back(fmt::format("wrote {} bytes to {}", *written, display_path(*args.out)));
        return outcome;
    }
    bool output_failed = false;
    auto written = connection->client.download_to(segments, query, stdout_writer(context.stdout_, output_failed));
    // A failed standard output is reported where every run's output ends,
    // with its final flush.
    if (!written && output_failed) return outcome;
    if (!written) return fail(written.error());
    return outcome;
}

Result<CommandOutcome> run(CommandContext& context, AuditLogArgs args) {
    return run_audit_log_export(context, std::move(args.export_));
}

void AuditLogArgs::grammar(argparse::Command& cmd) {
    using argparse::option;
    argparse::Command exp("export", "Export audit events for a time range, streamed to stdout or a file");
    exp.arg(option("from", "from", "FROM", "Start of the range (inclusive), as the server accepts it").require());
    exp.arg(option("to", "to", "TO", "End of the range (exclusive)").require());
    exp.arg(option("format", "format", "FORMAT").values(argparse::plain_values({"csv", "ndjson"})).defaults_to("ndjson"));
    exp.arg(option("types", "type", "TYPES", "Only these event types (repeatable)").repeat());
    exp.arg(option("categories", "category", "CATEGORIES", "Only these categories (repeatable)").repeat());
    exp.arg(option("exclude_types", "exclude-type", "EXCLUDE_TYPES", "Leave out these event types (repeatable)")
                .repeat());
    exp.arg(option("out", "out", "OUT",
                   "Write to this file instead of stdout. The export goes to FILE.partial first and replaces FILE "
                   "only once it is complete")
                .path());
    cmd.subcommand(std::move(exp));
    cmd.require_subcommand();
}

argparse::ParseResult<AuditLogArgs> AuditLogArgs::read(const argparse::Matches& m) {
    auto chosen = argparse::chosen_subcommand(m);
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->word != "export") return std::unexpected(argparse::unknown_subcommand_error(chosen->word));
    const argparse::Matches& sub = *chosen->matches;
    AuditLogExport e;
    auto from = argparse::required_text(sub, "from");
    if (!from) return std::unexpected(from.error());
    auto to = argparse::required_text(sub, "to");
    if (!to) return std::unexpected(to.error());
    auto format = argparse::required_text(sub, "format");
    if (!format) return std::unexpected(format.error());
    e.from = *from;
    e.to = *to;
    e.format = *format == "csv" ? ExportFormat::Csv : ExportFormat::Ndjson;
    e.types = sub.get_many("types");
    e.categories = sub.get_many("categories");
    e.exclude_types = sub.get_many("exclude_types");
    if (auto out = sub.get_one("out")) e.out = std::filesystem::path(*out);
    return AuditLogArgs{std::move(e)};
}

}  // namespace kestrune
