#include "snapshot_verify.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "snapshot_format.hpp"

namespace kestrune {

namespace {

// The whole file, or the errno of the failed open or read (a directory fails
// at the read with EISDIR).
std::variant<std::string, int> read_whole_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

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
    auto read = read_whole_file(file);
    if (int* err = std::get_if<int>(&read)) {
        return fail(CliError::usage(
            fmt::format("cannot read {}: {}", unicode::lossy_utf8(file.native()), error_from_errno(*err).message())));
    }
    auto checked = check_snapshot(std::get<std::string>(read), trusted_keys);
    if (auto* reason = std::get_if<std::string>(&checked))
        return fail(CliError::other("snapshot not verified: " + *reason));

    CommandOutcome outcome;
    outcome.render = RenderKind::key_value();
    outcome.output = summary_json(std::get<SnapshotSummary>(checked));
    outcome.exit_code = 0;
    return outcome;
}

}  // namespace kestrune
