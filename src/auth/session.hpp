// Login sessions on disk: the session cache file "{name}.json" in the sessions
// directory, the lock file "{name}.lock" beside it, and the token refresh.
//
// Several processes may use one session at once. Whoever changes a cache file
// (a refresh, a login's save, a logout's removal) holds an exclusive flock on
// the session's lock file while doing so, and a refresh re-reads the cache once
// it holds the lock, so concurrent processes refresh a due token only once.
// Readers take no lock: every write replaces the file with one rename.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "platform/fs.hpp"
#include "platform/time.hpp"

namespace kestrune {

struct SessionUser {
    std::string id;
    std::string username;
};

// The backend's answer to every sign-in and to every token refresh.
struct LoginResponse {
    std::string token;
    std::string refresh_token;
    std::uint64_t expires_in = 0;  // seconds from now
    SessionUser user;
    bool is_temporary = false;
};

// A token with fewer than this many seconds left is refreshed before use.
inline constexpr std::int64_t session_refresh_margin_seconds = 60;

// How long a change to a session's cache waits for another process that holds
// the session lock (a refresh in flight, or a process stopped while holding it).
inline constexpr std::chrono::milliseconds session_lock_wait{10'000};

struct SessionCache {
    std::string access_token;
    std::string refresh_token;
    datetime::UtcTime expires_at;
    SessionUser user;

    // The cache of a session, or nullopt when its file does not exist. A file
    // that is not a cache is the auth error "session cache {} is damaged ({}):
    // run kestrune login", whose description gives what is wrong and where
    // but never the file's text, which holds tokens. Any other read failure
    // is Other "cannot read {}: {}" (path, reason). A FIFO, device or socket
    // at the path (or a link to one) is never waited on nor read: its reason
    // is "not a regular file".
    static Result<std::optional<SessionCache>> load(const std::filesystem::path& sessions_dir,
                                                    std::string_view name);

    // Replaces the session's file atomically (0600), under the session lock
    // (see SessionLock::acquire for a lock that stays held past `lock_wait`).
    // The sessions directory is created (0700) when missing. A failure is
    // Other "cannot write {}: {}" (path, reason); a FIFO, device or socket at
    // the path (or a link to one) stays, its reason "not a regular file".
    static Status save(const std::filesystem::path& sessions_dir, std::string_view name, const SessionCache& cache,
                       std::chrono::milliseconds lock_wait = session_lock_wait);

    // The cache a login answer gives at `now`: expiresAt is now plus
    // expiresIn, keeping now's fraction of a second. Fails (Other) only when
    // that instant is too far away to be written as a date.
    static Result<SessionCache> from_login(const LoginResponse& login, datetime::UtcTime now);

    // True when strictly fewer than 60 seconds remain at `now` (or none at all).
    bool needs_refresh(datetime::UtcTime now) const;
};

// Records read from JSON values. Unknown keys are ignored; an array holding
// the values in field order is accepted too. The error is the reader's
// description of the mismatch.
std::expected<SessionUser, std::string> read_session_user(const Json& value);
std::expected<LoginResponse, std::string> read_login_response(const Json& value);
std::expected<SessionCache, std::string> read_session_cache(const Json& value);

// The file's text: one JSON document whose keys stand in record order
// (accessToken, refreshToken, expiresAt, user), indented by two spaces, with
// no newline at the end.
std::string format_session_cache(const SessionCache& cache);

// The file's text back to a cache; the description names the line and column
// and quotes nothing of the text: "not valid JSON at line L column C", or the
// record reader's words without the value it found.
std::expected<SessionCache, std::string> parse_session_cache(std::string_view text);

// "{dir}/{name}.json" and "{dir}/{name}.lock". A name that cannot be a file
// name in the directory is the usage error "invalid session name '{}'".
Result<std::filesystem::path> session_cache_path(const std::filesystem::path& sessions_dir, std::string_view name);
Result<std::filesystem::path> session_lock_path(const std::filesystem::path& sessions_dir, std::string_view name);

// An exclusive flock on a session's lock file, held until destruction.
class SessionLock {
public:
    // Opens (creating it with mode 0600 when missing, never truncating, never
    // following a link) and locks the file, waiting up to `wait` for another
    // holder. A lock still held after that is Other "cannot {verb} {cache}:
    // another process holds its lock {lock} (waited {})", the cache file being
    // "{name}.json" beside the lock file. Any other failure is Other "cannot
    // write {}: {}" (the lock file, the reason); something other than a
    // regular file at the path is refused at once, its reason "not a regular
    // file".
    static Result<SessionLock> acquire(const std::filesystem::path& lock_path,
                                       std::chrono::milliseconds wait = session_lock_wait,
                                       std::string_view verb = "write");

private:
    explicit SessionLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The names of the sessions that have a cache file, sorted by bytes. A missing
// directory gives none; another failure is Other "cannot read {dir}: {}". Entries whose name could not be used as a session
// name are left out.
Result<std::vector<std::string>> list_session_names(const std::filesystem::path& sessions_dir);

// Removes the session's cache file under the session lock; false when there
// was none. The lock file stays. A failure is Other "cannot remove {}: {}",
// or the lock's failure (a lock held past `lock_wait`: "cannot remove {cache}:
// another process holds its lock {lock} (waited {})").
Result<bool> remove_session_cache(const std::filesystem::path& sessions_dir, std::string_view name,
                                  std::chrono::milliseconds lock_wait = session_lock_wait);

// Takes back a cache this process saved: under the session lock, removes the
// session's cache file while it still holds the tokens of `saved`, and leaves
// one that another process has written since (or that cannot be read). True
// when the file was removed. Failures as remove_session_cache.
Result<bool> withdraw_session_cache(const std::filesystem::path& sessions_dir, std::string_view name,
                                    const SessionCache& saved, std::chrono::milliseconds lock_wait = session_lock_wait);

// The request time-out of a whole number of seconds (0: no limit).
std::chrono::milliseconds timeout_from_seconds(std::uint64_t seconds);

// What the token refresh and logout need to reach the backend.
struct SessionEndpoint {
    std::uint64_t timeout_seconds = 30;  // 0: no limit
    std::filesystem::path sessions_dir;
    std::string session;
    std::string profile;  // named in messages only
    std::string url;      // the backend base URL in effect
    std::chrono::milliseconds lock_wait = session_lock_wait;  // for the session lock, when a refresh takes it
};

// The session's access token, refreshed first when fewer than 60 seconds
// remain. A fresh token costs one file read: no lock, no directory, no request.
Result<std::string> session_access_token(const SessionEndpoint& endpoint);

// Ends the session at the backend (auth/logout with the current refresh
// token and access token). The cache file is left for the caller to remove.
Status logout_session(const SessionEndpoint& endpoint);

}  // namespace kestrune
