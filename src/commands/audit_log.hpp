// `audit-log export`, streamed to standard output or to a file, and the
// download of a server document into a file that is replaced only when the
// download is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api.hpp"
#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

enum class ExportFormat { Csv, Ndjson };

struct AuditLogExport {
    std::string from;
    std::string to;
    ExportFormat format = ExportFormat::Ndjson;
    std::vector<std::string> types;
    std::vector<std::string> categories;
    std::vector<std::string> exclude_types;
    std::optional<std::filesystem::path> out;
};

struct AuditLogArgs {
    AuditLogExport export_;  // the one subcommand

    static constexpr std::string_view word = "audit-log";
    static constexpr std::string_view about = "Audit log export";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<AuditLogArgs> read(const argparse::Matches& matches);
};

// Streams the body of one GET into FILE.partial, then renames it over FILE.
// FILE is left exactly as it was on every failure, and no partial file
// remains, also when a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends the
// process during the transfer. A symbolic link is never written through: a link at FILE is
// refused, a leftover FILE.partial (whatever it is) is removed and created
// anew. File failures are the usage error "cannot write {FILE}: {reason}",
// but for a failed write during the transfer (a full disk, a file-size
// limit), which keeps the download's category: Other "cannot write {FILE}:
// {reason}". Other download failures pass through unchanged. Returns the
// bytes written.
Result<std::uint64_t> download_to_file(const ApiClient& client, const PathSegments& segments,
                                       const QueryPairs& query, const std::filesystem::path& file);

// Refuses, as download_to_file does, a FILE that is a symbolic link or a
// directory; lets a caller fail before it connects.
Status check_download_target(const std::filesystem::path& file);

// GET audit/export with the range, format and filters; the bytes go out as
// they arrive and are never parsed.
Result<CommandOutcome> run_audit_log_export(const CommandContext& context, AuditLogExport args);

Result<CommandOutcome> run(CommandContext& context, AuditLogArgs args);

}  // namespace kestrune
