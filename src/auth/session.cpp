// The session cache file, its records, the session lock, listing and removal.
#include "auth/session.hpp"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "api.hpp"
#include "config/files.hpp"
#include "platform/json.hpp"
#include "platform/os_error.hpp"
#include "platform/unicode.hpp"

namespace kestrune {
namespace {

// Member names handed to json::Record::open for each record kind. The readers below fetch members
// by these same names.
std::vector<std::string> user_fields() { return {"id", "username"}; }
std::vector<std::string> login_fields() { return {"token", "refreshToken", "expiresIn", "user", "isTemporary"}; }
std::vector<std::string> cache_fields() { return {"accessToken", "refreshToken", "expiresAt", "user"}; }

// Produces a quoted, escaped JSON string literal. This lets tokens and names go into the
// hand-written cache layout without breaking it.
std::string json_string(std::string_view text) {
    return json::dump_compact(Json(std::string(text)));
}

// The last instant the cache file can hold and read back: RFC 3339 has
// four-digit years.
datetime::UtcTime latest_writable_time() {
    // The day count of 9999-12-31 times 86400, plus 86399, is that day's last second. The
    // nanoseconds then fill that second to its end.
    std::int64_t days = datetime::days_from_civil({9999, 12, 31});
    return {days * 86400 + 86399, 999'999'999};
}

// "at line L column C" of the last byte of the document's value, where a
// mismatch found after parsing is reported.
std::string end_position(std::string_view text) {
    // Trailing whitespace is skipped so the position falls just past the value's last byte. A text
    // that is empty or all whitespace reports offset 0.
    std::size_t end = text.find_last_not_of(" \t\r\n");
    return json::at_position(text, end == std::string_view::npos ? 0 : end + 1);
}

// Messages read as "cannot read /path: reason". The int overload turns an errno value into its OS
// text.
CliError file_error(std::string_view verb, const std::filesystem::path& path, std::string_view reason) {
    return CliError::other(fmt::format("cannot {} {}: {}", verb, path.string(), reason));
}

CliError file_error(std::string_view verb, const std::filesystem::path& path, int err) {
    return file_error(verb, path, os_error_text(err));
}

// Only a file that is not there is missing: one that cannot be read for any
// other reason is an error, never "not logged in".
Result<std::string> read_whole_file(const std::filesystem::path& path, bool& missing) {
    auto bytes = read_regular_file(path);
    // missing is set on every call, so the caller can test it before looking at the result.
    missing = !bytes && bytes.error().err == ENOENT;
    if (missing) return std::string();
    if (!bytes) return fail(file_error("read", path, bytes.error().text()));
    return std::move(*bytes);
}

// Writes the cache while the caller holds the session lock.
Status save_locked(const std::filesystem::path& path, const SessionCache& cache) {
    // The text written is exactly what format_session_cache yields, which is the layout
    // parse_session_cache reads back.
    auto written = write_file_atomically(path, format_session_cache(cache));
    if (written) return {};
    return fail(file_error("write", path, written.error().text));
}

// The trailing "at line L column C" of a description, when it has one.
std::string_view trailing_position(std::string_view description) {
    std::size_t at = description.rfind(" at line ");
    if (at == std::string_view::npos) return {};
    std::string_view position = description.substr(at + 1);
    std::size_t column = position.find(" column ");
    if (column == std::string_view::npos) return {};
    auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Both 8s are the lengths of "at line " and " column ". The line and the column must each be
    // all digits, or no position is taken.
    if (!digits(position.substr(8, column - 8)) || !digits(position.substr(column + 8))) return {};
    return position;
}

// A reader's description of a bad cache without the file's own text: the JSON
// reader quotes what it last read, and the record reader quotes the value it
// found, either of which may be a token.
std::string without_file_text(std::string_view description, bool json_failed) {
    if (json_failed) {
        std::string_view position = trailing_position(description);
        std::string_view what = description.starts_with("duplicate key") ? "a key given twice" : "not valid JSON";
        return position.empty() ? std::string(what) : fmt::format("{} {}", what, position);
    }
    // "invalid type: string \"...\", expected ..." keeps "invalid type: string, expected ...".
    for (std::string_view lead : {"invalid type: ", "invalid value: "}) {
        if (!description.starts_with(lead)) continue;
        std::size_t expected = description.rfind(", expected ");
        // Without an ", expected " after the lead, the loop stops and the description is returned
        // whole below.
        if (expected == std::string_view::npos || expected < lead.size()) break;
        std::string_view found = description.substr(lead.size(), expected - lead.size());
        std::size_t quoted = found.find_first_of("`\"");
        if (quoted != std::string_view::npos) found = found.substr(0, quoted);
        while (found.ends_with(' ')) found.remove_suffix(1);
        return fmt::format("{}{}{}", lead, found, description.substr(expected));
    }
    // Other descriptions, such as a missing field, quote nothing from the file and are kept as
    // they are.
    return std::string(description);
}

}  // namespace

// Both members only have to be strings; their content is not checked further.
std::expected<SessionUser, std::string> read_session_user(const Json& value) {
    auto record = json::Record::open(value, "struct SessionUser", user_fields());
    if (!record) return std::unexpected(record.error());
    auto id = record->string("id");
    if (!id) return std::unexpected(id.error());
    auto username = record->string("username");
    if (!username) return std::unexpected(username.error());
    return SessionUser{std::move(*id), std::move(*username)};
}

std::expected<LoginResponse, std::string> read_login_response(const Json& value) {
    auto record = json::Record::open(value, "struct LoginResponse", login_fields());
    if (!record) return std::unexpected(record.error());
    LoginResponse login;
    auto token = record->string("token");
    if (!token) return std::unexpected(token.error());
    login.token = std::move(*token);
    auto refresh = record->string("refreshToken");
    if (!refresh) return std::unexpected(refresh.error());
    login.refresh_token = std::move(*refresh);
    auto expires_in = record->uint64("expiresIn");
    if (!expires_in) return std::unexpected(expires_in.error());
    login.expires_in = *expires_in;
    // user is read as a nested record, so its own error text, which names struct SessionUser, is
    // returned unchanged.
    const Json* user = record->get("user");
    if (!user) return std::unexpected(fmt::format("missing field `user` in {}", record->name()));
    auto parsed_user = read_session_user(*user);
    if (!parsed_user) return std::unexpected(parsed_user.error());
    login.user = std::move(*parsed_user);
    // Present but null is not "absent": only true or false are booleans.
    if (record->get("isTemporary")) {
        auto flag = record->boolean("isTemporary");
        if (!flag) return std::unexpected(flag.error());
        login.is_temporary = *flag;
    }
    return login;
}

std::expected<SessionCache, std::string> read_session_cache(const Json& value) {
    auto record = json::Record::open(value, "struct SessionCache", cache_fields());
    if (!record) return std::unexpected(record.error());
    SessionCache cache;
    auto access = record->string("accessToken");
    if (!access) return std::unexpected(access.error());
    cache.access_token = std::move(*access);
    auto refresh = record->string("refreshToken");
    if (!refresh) return std::unexpected(refresh.error());
    cache.refresh_token = std::move(*refresh);
    auto expires = record->string("expiresAt");
    if (!expires) return std::unexpected(expires.error());
    // The date must parse as RFC 3339. A failure is worded in the record reader's "invalid value"
    // style, with the fault text in place of the value.
    datetime::ParsedTime parsed = datetime::parse_rfc3339(*expires);
    if (!parsed.ok())
        return std::unexpected(fmt::format("invalid value: {} for `expiresAt` in struct SessionCache",
                                           datetime::fault_text(parsed.fault)));
    cache.expires_at = parsed.utc;
    const Json* user = record->get("user");
    if (!user) return std::unexpected(fmt::format("missing field `user` in {}", record->name()));
    auto parsed_user = read_session_user(*user);
    if (!parsed_user) return std::unexpected(parsed_user.error());
    cache.user = std::move(*parsed_user);
    return cache;
}

std::string format_session_cache(const SessionCache& cache) {
    // Dates read from a file or made by from_login always have a writable
    // year; the fallback only keeps a corrupt value from producing no text.
    std::string expires =
        datetime::format_rfc3339(cache.expires_at, datetime::UtcSuffix::Z).value_or("1970-01-01T00:00:00Z");
    // The layout is fixed, with two-space indents. Every value goes through json_string, so quotes
    // or controls inside a token cannot break the document.
    return fmt::format(
        "{{\n"
        "  \"accessToken\": {},\n"
        "  \"refreshToken\": {},\n"
        "  \"expiresAt\": {},\n"
        "  \"user\": {{\n"
        "    \"id\": {},\n"
        "    \"username\": {}\n"
        "  }}\n"
        "}}",
        json_string(cache.access_token), json_string(cache.refresh_token), json_string(expires),
        json_string(cache.user.id), json_string(cache.user.username));
}

std::expected<SessionCache, std::string> parse_session_cache(std::string_view text) {
    json::ParseOptions options;
    // Duplicate keys are refused, so a file with two accessToken members is never read as either
    // of them.
    options.reject_duplicate_keys = true;
    auto value = json::parse(text, options);
    if (!value) return std::unexpected(without_file_text(value.error(), true));
    auto cache = read_session_cache(*value);
    // Record-level faults get the document's end position added, because the record reader works
    // on the parsed value and knows no position.
    if (!cache)
        return std::unexpected(fmt::format("{} {}", without_file_text(cache.error(), false), end_position(text)));
    return cache;
}

// The name is checked before it is joined. The cache and lock paths differ only in their
// extension, which SessionLock::acquire relies on when it rebuilds the cache path from the lock
// path.
Result<std::filesystem::path> session_cache_path(const std::filesystem::path& sessions_dir, std::string_view name) {
    if (auto ok = check_session_name(name); !ok) return fail(ok.error());
    return sessions_dir / (std::string(name) + ".json");
}

Result<std::filesystem::path> session_lock_path(const std::filesystem::path& sessions_dir, std::string_view name) {
    if (auto ok = check_session_name(name); !ok) return fail(ok.error());
    return sessions_dir / (std::string(name) + ".lock");
}

Result<std::optional<SessionCache>> SessionCache::load(const std::filesystem::path& sessions_dir,
                                                       std::string_view name) {
    auto path = session_cache_path(sessions_dir, name);
    if (!path) return fail(path.error());
    bool missing = false;
    auto bytes = read_whole_file(*path, missing);
    if (!bytes) return fail(bytes.error());
    // An absent file is an empty optional, meaning no session. A file that exists but does not
    // parse becomes an auth error asking the user to log in again.
    if (missing) return std::optional<SessionCache>();
    auto cache = parse_session_cache(*bytes);
    if (!cache)
        return fail(CliError::auth(
            fmt::format("session cache {} is damaged ({}): run kestrune login", path->string(), cache.error())));
    return std::optional<SessionCache>(std::move(*cache));
}

Status SessionCache::save(const std::filesystem::path& sessions_dir, std::string_view name, const SessionCache& cache,
                          std::chrono::milliseconds lock_wait) {
    auto path = session_cache_path(sessions_dir, name);
    if (!path) return fail(path.error());
    auto lock_path = session_lock_path(sessions_dir, name);
    if (!lock_path) return fail(lock_path.error());
    // The directory is made before the lock is taken, because the lock file lives inside it.
    if (auto made = create_private_directories(sessions_dir); !made)
        return fail(file_error("write", *path, made.error().value()));
    // The lock is held until this function returns, so a refresh or removal of the same session by
    // another process waits for the write.
    auto lock = SessionLock::acquire(*lock_path, lock_wait);
    if (!lock) return fail(lock.error());
    return save_locked(*path, cache);
}

Result<SessionCache> SessionCache::from_login(const LoginResponse& login, datetime::UtcTime now) {
    datetime::UtcTime latest = latest_writable_time();
    // The check is done in seconds before adding, so the sum cannot overflow. If 1,000 seconds
    // remain until the latest instant, an expiresIn of 1,001 is refused. The subtraction is
    // non-negative because now is not past latest.
    if (now > latest || static_cast<std::uint64_t>(latest.seconds - now.seconds) < login.expires_in)
        return fail(CliError::other(fmt::format("expiresIn {} is too large: the expiry date cannot be written",
                                                login.expires_in)));
    SessionCache cache;
    cache.access_token = login.token;
    cache.refresh_token = login.refresh_token;
    cache.expires_at = {now.seconds + static_cast<std::int64_t>(login.expires_in), now.nanos};
    if (cache.expires_at > latest)
        return fail(CliError::other(fmt::format("expiresIn {} is too large: the expiry date cannot be written",
                                                login.expires_in)));
    cache.user = login.user;
    return cache;
}

bool SessionCache::needs_refresh(datetime::UtcTime now) const {
    // expires_at - now < 60 s, compared without subtracting so no value can overflow.
    if (now.seconds > std::numeric_limits<std::int64_t>::max() - session_refresh_margin_seconds) return true;
    datetime::UtcTime threshold{now.seconds + session_refresh_margin_seconds, now.nanos};
    // With the 60 s margin, a token expiring at 1000 s is not yet refreshed at exactly 940 s and
    // is refreshed from any later instant.
    return expires_at < threshold;
}

Result<SessionLock> SessionLock::acquire(const std::filesystem::path& lock_path, std::chrono::milliseconds wait,
                                         std::string_view verb) {
    auto locked = lock_file(lock_path, wait);
    if (!locked) {
        // A timeout names the cache file, the one the user knows, with the given verb. Any other
        // lock failure names the lock file as a write error.
        if (locked.error().timed_out) {
            std::filesystem::path cache_path = lock_path;
            cache_path.replace_extension(".json");
            return fail(file_error(verb, cache_path, lock_held_reason(lock_path, wait)));
        }
        return fail(file_error("write", lock_path, locked.error().text()));
    }
    return SessionLock(std::move(*locked));
}

Result<std::vector<std::string>> list_session_names(const std::filesystem::path& sessions_dir) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(sessions_dir, ec);
    if (ec) {
        // A missing directory means there are no sessions, not an error.
        if (ec == std::errc::no_such_file_or_directory) return names;
        return fail(file_error("read", sessions_dir, ec.value()));
    }
    // increment reports through ec, which is checked at the top of each pass and again after the
    // loop for a failure on the last step.
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(file_error("read", sessions_dir, ec.value()));
        std::string file = it->path().filename().string();
        // Only names ending in exactly ".json" count. "work.json" gives "work" and "a.b.json"
        // gives "a.b", while "work.json.bak" is skipped.
        std::size_t dot = file.rfind('.');
        // ".json" alone is a hidden file without an extension.
        if (dot == std::string::npos || dot == 0) continue;
        if (file.compare(dot + 1, std::string::npos, "json") != 0) continue;
        std::string name = file.substr(0, dot);
        // A stem that is not valid UTF-8 is skipped before the name check sees it.
        if (!unicode::is_valid_utf8(name)) continue;
        // A name no session can have would fail every later use of it.
        if (!check_session_name(name)) continue;
        names.push_back(std::move(name));
    }
    if (ec) return fail(file_error("read", sessions_dir, ec.value()));
    // Sorted so the list comes out in byte order, whatever order the directory gave.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Removes the session's cache file under the session lock when `still_wanted`
// says so of what the file holds once the lock is taken.
Result<bool> remove_locked_cache(const std::filesystem::path& sessions_dir, std::string_view name,
                                 std::chrono::milliseconds lock_wait,
                                 const std::function<bool()>& still_wanted) {
    auto path = session_cache_path(sessions_dir, name);
    if (!path) return fail(path.error());
    auto lock_path = session_lock_path(sessions_dir, name);
    if (!lock_path) return fail(lock_path.error());
    // Without the directory there is no cache to remove, and no lock file is made.
    if (::access(sessions_dir.c_str(), F_OK) != 0 && errno == ENOENT) return false;
    auto lock = SessionLock::acquire(*lock_path, lock_wait, "remove");
    if (!lock) return fail(lock.error());
    // The check runs under the lock, so it sees what the file holds after any save by another
    // process.
    if (!still_wanted()) return false;
    // The lock file is left in place. A cache already gone counts as nothing removed rather than
    // as an error.
    if (::unlink(path->c_str()) != 0) {
        if (errno == ENOENT) return false;
        return fail(file_error("remove", *path, errno));
    }
    return true;
}

}  // namespace

// Removes without any condition. The result says whether a file was deleted.
Result<bool> remove_session_cache(const std::filesystem::path& sessions_dir, std::string_view name,
                                  std::chrono::milliseconds lock_wait) {
    return remove_locked_cache(sessions_dir, name, lock_wait, [] { return true; });
}

Result<bool> withdraw_session_cache(const std::filesystem::path& sessions_dir, std::string_view name,
                                    const SessionCache& saved, std::chrono::milliseconds lock_wait) {
    // Deletes only while the file still holds the same access and refresh tokens as saved, so a
    // newer login or refresh written in the meantime is kept. A file that is gone or cannot be
    // loaded is left alone.
    return remove_locked_cache(sessions_dir, name, lock_wait, [&] {
        auto current = SessionCache::load(sessions_dir, name);
        return current && *current && (*current)->access_token == saved.access_token &&
               (*current)->refresh_token == saved.refresh_token;
    });
}

namespace {

CliError session_expired(const SessionEndpoint& endpoint) {
    return CliError::auth(fmt::format("session expired: run kestrune login --profile {}", endpoint.profile));
}

// Buys a new token with the cache's refresh token and saves it. The caller
// holds the session lock.
Result<std::string> refresh_locked(const SessionEndpoint& endpoint, const std::filesystem::path& cache_path,
                                   const SessionCache& cache) {
    // The refresh token is the credential here: no bearer token is sent.
    auto client = ApiClient::create(endpoint.url, std::nullopt, timeout_from_seconds(endpoint.timeout_seconds));
    if (!client) return fail(client.error());
    auto answer = client->post_json({"auth", "refresh"}, Json{{"refreshToken", cache.refresh_token}});
    if (!answer) {
        const CliError& error = answer.error();
        // A 400 or 401 means the refresh token is no longer accepted, and it is worded as an
        // expired session. Other failures pass through.
        if (error.is(CliError::Kind::Api) && (error.api_error().status == 400 || error.api_error().status == 401))
            return fail(session_expired(endpoint));
        return fail(error);
    }
    auto login = read_login_response(*answer);
    if (!login) return fail(CliError::other(fmt::format("unexpected refresh response: {}", login.error())));
    // The new expiry counts from the local clock at the moment the answer has been read.
    auto fresh = SessionCache::from_login(*login, datetime::now());
    if (!fresh) return fail(CliError::other(fmt::format("unexpected refresh response: {}", fresh.error().message())));
    // Saved while the caller still holds the lock, so the new tokens are on disk before another
    // process rechecks the file.
    if (auto saved = save_locked(cache_path, *fresh); !saved) return fail(saved.error());
    return std::move(fresh->access_token);
}

}  // namespace

std::chrono::milliseconds timeout_from_seconds(std::uint64_t seconds) {
    // Beyond this the limit is longer than any request could take anyway.
    constexpr std::uint64_t most = std::numeric_limits<std::int64_t>::max() / 1000;
    // For example, 30 gives 30000 ms. The cap keeps seconds times 1000 within int64.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, most)) * 1000);
}

Result<std::string> session_access_token(const SessionEndpoint& endpoint) {
    auto cache = SessionCache::load(endpoint.sessions_dir, endpoint.session);
    if (!cache) return fail(cache.error());
    if (!*cache)
        return fail(CliError::auth(fmt::format("not logged in: run kestrune login --profile {}", endpoint.profile)));
    // This fast path takes no lock: a token with more than the margin left is returned straight
    // from a plain read.
    if (!(*cache)->needs_refresh(datetime::now())) return std::move((*cache)->access_token);

    auto cache_path = session_cache_path(endpoint.sessions_dir, endpoint.session);
    if (!cache_path) return fail(cache_path.error());
    auto lock_path = session_lock_path(endpoint.sessions_dir, endpoint.session);
    if (!lock_path) return fail(lock_path.error());
    // The directory must exist before the lock file inside it can be made, so this error names the
    // lock path.
    if (auto made = create_private_directories(endpoint.sessions_dir); !made)
        return fail(file_error("write", *lock_path, made.error().value()));
    auto lock = SessionLock::acquire(*lock_path, endpoint.lock_wait);
    if (!lock) return fail(lock.error());

    // Another process may have refreshed, logged out or logged in while this
    // one waited for the lock: decide again on what the file holds now.
    auto current = SessionCache::load(endpoint.sessions_dir, endpoint.session);
    if (!current) return fail(current.error());
    // The file vanished while this process waited, for example removed by another process. This is
    // reported as an expired session, not as "not logged in".
    if (!*current) return fail(session_expired(endpoint));
    if (!(*current)->needs_refresh(datetime::now())) return std::move((*current)->access_token);
    // refresh_locked runs while lock is still alive, so the refresh and its save both happen under
    // one hold of the lock.
    return refresh_locked(endpoint, *cache_path, **current);
}

Status logout_session(const SessionEndpoint& endpoint) {
    // A token is fetched first, refreshed if it is near expiry, so the logout is sent with a
    // current bearer token.
    auto access = session_access_token(endpoint);
    if (!access) return fail(access.error());
    // The cache is read again because a refresh inside session_access_token may have replaced the
    // refresh token sent below.
    auto cache = SessionCache::load(endpoint.sessions_dir, endpoint.session);
    if (!cache) return fail(cache.error());
    if (!*cache) return fail(CliError::other("session cache disappeared"));
    auto client = ApiClient::create(endpoint.url, std::move(*access), timeout_from_seconds(endpoint.timeout_seconds));
    if (!client) return fail(client.error());
    auto answer = client->post_json({"auth", "logout"}, Json{{"refreshToken", (*cache)->refresh_token}});
    // The cache file is not removed here; this only asks the server to end the session.
    if (!answer) return fail(answer.error());
    return {};
}

}  // namespace kestrune
