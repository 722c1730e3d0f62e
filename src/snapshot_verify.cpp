/*
 * Reads a snapshot file whole, runs check_snapshot over its bytes with the trusted-key texts, and
 * turns the result into the command's outcome. A read failure becomes a usage error carrying the
 * path and the errno message. A failed check becomes the "snapshot not verified" error with the
 * check's reason. A passed check becomes a key-value outcome built from the summary.
 */
#include "snapshot_verify.hpp"

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "snapshot_format.hpp"

namespace kestrune {

namespace {

// "verified" is always true because only the success path of verify_snapshot builds this object.
Json summary_json(const SnapshotSummary& summary) {
    Json out = Json::object();
    out["verified"] = true;
    out["teamId"] = summary.team_id;
    out["generatedAtUnixMs"] = summary.generated_at_unix_ms;
    out["generatedAt"] = summary.generated_at;
    out["featureCount"] = summary.feature_count;
    out["keyId"] = summary.key_id;
    return out;
}

}  // namespace

Result<CommandOutcome> verify_snapshot(const std::filesystem::path& file, const std::vector<std::string>& trusted_keys) {
    auto read = read_file(file);
    if (!read) {
        return fail(CliError::usage(
            fmt::format("cannot read {}: {}", unicode::lossy_utf8(file.native()), error_from_errno(read.error()).message())));
    }
    auto checked = check_snapshot(*read, trusted_keys);
    if (auto* reason = std::get_if<std::string>(&checked))
        return fail(CliError::other("snapshot not verified: " + *reason));

    CommandOutcome outcome;
    outcome.render = RenderKind::key_value();
    outcome.output = summary_json(std::get<SnapshotSummary>(checked));
    outcome.exit_code = 0;
    return outcome;
}

}  // namespace kestrune
