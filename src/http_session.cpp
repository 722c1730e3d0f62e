#include "http_session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/memory.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
    const BodySink* sink = nullptr;
    HttpAnswer answer;
    CURL* easy = nullptr;
    bool connected = false;    // the prereq callback ran: connection and TLS stand
    bool head_done = false;    // body bytes arrived, so the final head is complete
    bool streaming = false;    // the body goes to the sink
    Clock::time_point last_activity;
    std::optional<CliError> sink_error;
    // An exception a callback caught (memory running out), thrown again once
    // curl has returned: it must not pass through curl's own frames.
    std::exception_ptr thrown;
};

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

size_t keep_header(Transfer* t, char* data, size_t size, size_t count) {
    std::string_view line(data, size * count);
    t->last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
        // A new status line (after 1xx or a redirect): the head starts over.
        t->answer.headers.clear();
        return size * count;
    }
    std::string_view content = line;
    while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
    if (content.empty()) return size * count;
    if ((content.front() == ' ' || content.front() == '\t') && !t->answer.headers.empty()) {
        // An obsolete folded line continues the previous header.
        t->answer.headers.back().value += " " + std::string(trim_ows(content));
        return size * count;
    }
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return size * count;
    t->answer.headers.push_back(
        {std::string(trim_ows(content.substr(0, colon))), std::string(trim_ows(content.substr(colon + 1)))});
    return size * count;
}

size_t keep_body(Transfer* t, char* data, size_t size, size_t count) {
    std::size_t n = size * count;
    t->last_activity = Clock::now();
    if (!t->head_done) {
        t->head_done = true;
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        t->streaming = t->sink && status >= 200 && status <= 299;
    }
    if (n == 0) return 0;
    if (t->streaming) {
        Status written = (*t->sink)(std::string_view(data, n));
        t->last_activity = Clock::now();
        if (!written) {
            t->sink_error = written.error();
            return 0;  // aborts the transfer
        }
    } else {
        t->answer.body.append(data, n);
    }
    return n;
}

// A callback's body; an exception is kept for perform, and the count
// returned makes curl abort the transfer.
template <class Body>
size_t guarded(Transfer* t, Body&& body) {
    try {
        return body();
    } catch (...) {
        t->thrown = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, [&] { return keep_header(t, data, size, count); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    return guarded(t, [&] { return keep_body(t, data, size, count); });
}

int on_prereq(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->connected = true;
    return CURL_PREREQFUNC_OK;
}

// curl reports its own allocation failures as result codes; they end the
// run as memory running out, never as a failed transfer.
void throw_if_out_of_memory(CURLcode code) {
    if (code == CURLE_OUT_OF_MEMORY) memory::throw_out_of_memory();
}

void throw_if_out_of_memory(CURLMcode code) {
    if (code == CURLM_OUT_OF_MEMORY) memory::throw_out_of_memory();
}

// curl's global set-up, done once; its result stays for later sessions.
// Running out of memory is thrown before the flag is set, so the next
// session tries again.
CURLcode init_curl_once() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        throw_if_out_of_memory(code);
        result = code;
    });
    return result;
}

std::atomic<bool> transfer_memory_fault{false};
std::function<void()> transfer_memory_fault_action;

std::string millis_text(std::chrono::milliseconds ms) { return fmt::format("{} ms", ms.count()); }

std::mutex g_roots_mutex;
TlsRoots g_default_roots;

std::optional<std::string> env_value(const std::map<std::string, std::string>& env, const char* name) {
    auto it = env.find(name);
    if (it == env.end() || unicode::trim(it->second).empty()) return std::nullopt;
    return it->second;
}

}  // namespace

TlsRoots tls_roots_from_env(const std::map<std::string, std::string>& env) {
    return TlsRoots{env_value(env, "SSL_CERT_FILE"), env_value(env, "SSL_CERT_DIR")};
}

std::optional<std::string> tls_roots_problem(const TlsRoots& roots) {
    if (roots.ca_file) {
        int fd = ::open(roots.ca_file->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int err = fd < 0 ? errno : 0;
        std::string why;
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) err = errno;
            else if (S_ISDIR(st.st_mode)) err = EISDIR;
            else if (!S_ISREG(st.st_mode)) why = "not a regular file";  // a FIFO would hang the handshake
            ::close(fd);
        }
        if (err != 0) why = error_from_errno(err).message();
        if (!why.empty()) return fmt::format("error setting certificate file: {}: {}", *roots.ca_file, why);
    }
    if (roots.ca_dir) {
        int fd = ::open(roots.ca_dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fmt::format("error setting certificate path: {}: {}", *roots.ca_dir,
                                       error_from_errno(errno).message());
        ::close(fd);
    }
    return std::nullopt;
}

TlsRoots default_tls_roots() {
    std::lock_guard lock(g_roots_mutex);
    return g_default_roots;
}

TlsRootsScope::TlsRootsScope(TlsRoots roots) {
    std::lock_guard lock(g_roots_mutex);
    previous_ = std::exchange(g_default_roots, std::move(roots));
}

TlsRootsScope::~TlsRootsScope() {
    std::lock_guard lock(g_roots_mutex);
    g_default_roots = std::move(previous_);
}

const std::string* HttpAnswer::header(std::string_view name) const {
    for (const auto& h : headers)
        if (unicode::ascii_iequals(h.name, name)) return &h.value;
    return nullptr;
}

Result<std::shared_ptr<HttpSession>> HttpSession::create(std::chrono::milliseconds connect_limit,
                                                         std::optional<TlsRoots> roots) {
    const CURLcode set_up = init_curl_once();
    std::shared_ptr<HttpSession> session(new HttpSession());
    session->connect_limit_ = connect_limit;
    session->roots_ = roots ? std::move(*roots) : default_tls_roots();
    session->multi_ = curl_multi_init();
    session->easy_ = curl_easy_init();
    if (!session->multi_ || !session->easy_) {
        // Once the global set-up stands, a handle is refused only for want of memory.
        if (set_up == CURLE_OK) memory::throw_out_of_memory();
        return fail(CliError::other("cannot create the HTTP client"));
    }
    return session;
}

HttpSession::~HttpSession() {
    if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::expected<HttpAnswer, HttpFailure> HttpSession::perform(const HttpRequest& request, const BodySink* sink) {
    CURL* easy = static_cast<CURL*>(easy_);
    CURLM* multi = static_cast<CURLM*>(multi_);
    const std::string url_text = request.url.href();
    const std::string shown_url = request.url.href_without_credentials();

    Transfer t;
    t.sink = sink;
    t.easy = easy;
    t.last_activity = Clock::now();
    const Clock::time_point start = t.last_activity;

    // Options start from scratch each time; the connection cache lives on.
    curl_easy_reset(easy);
    char error_buffer[CURL_ERROR_SIZE] = {0};

    // However perform ends, the handle leaves the multi handle and keeps no
    // pointer into this frame, and the header list is freed. Removing an
    // unfinished transfer closes its connection; a finished one goes back to
    // the cache for the next request. (Removing a handle never added is a
    // no-op.)
    struct Cleanup {
        CURLM* multi;
        CURL* easy;
        curl_slist* headers = nullptr;
        ~Cleanup() {
            curl_multi_remove_handle(multi, easy);
            curl_easy_reset(easy);
            curl_slist_free_all(headers);
        }
    } cleanup{multi, easy};

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    // The options given as strings are copied, which can fail for memory.
    throw_if_out_of_memory(curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str()));
    throw_if_out_of_memory(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    throw_if_out_of_memory(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);  // the path is already in its final form
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!roots_.uses_system_store()) {
        // Either one replaces the whole built-in store: the other is cleared.
        const char* none = nullptr;
        throw_if_out_of_memory(curl_easy_setopt(easy, CURLOPT_CAINFO, roots_.ca_file ? roots_.ca_file->c_str() : none));
        throw_if_out_of_memory(curl_easy_setopt(easy, CURLOPT_CAPATH, roots_.ca_dir ? roots_.ca_dir->c_str() : none));
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit_.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_prereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);

    const std::string& method = request.method;
    // libcurl silently sends a request again when a reused connection dies
    // before the answer. That is harmless for a read, but a write could be
    // applied twice, so writes always go out on a connection of their own.
    if (method != "GET" && method != "HEAD") curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        if (method != "GET") throw_if_out_of_memory(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }
    bool empty_write = !request.body && (method == "POST" || method == "PUT" || method == "PATCH");
    if (request.body || empty_write) {
        static const std::string no_body;
        const std::string& body = request.body ? *request.body : no_body;
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        throw_if_out_of_memory(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }

    // curl_slist_append gives nothing back when it fails and leaves the list
    // as it was: a header dropped in silence could be the Authorization.
    auto add_header = [&](const char* line) {
        curl_slist* longer = curl_slist_append(cleanup.headers, line);
        if (!longer) memory::throw_out_of_memory();
        cleanup.headers = longer;
    };
    add_header("Accept: */*");
    add_header("Expect:");  // no 100-continue round trip for larger bodies
    if (empty_write) add_header("Content-Type:");  // curl would claim a form
    for (const auto& h : request.headers) add_header((h.name + ": " + h.value).c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, cleanup.headers);

    auto transport = [&](bool timed_out, std::string detail) -> HttpFailure {
        const char* what = t.head_done ? "error reading response body for url" : "error sending request for url";
        return TransportError{timed_out, !t.connected, fmt::format("{} ({}): {}", what, shown_url, detail)};
    };

    // Checked before each https request: curl does not say why a bundle
    // failed to load, and misses a missing directory until no root is found.
    if (request.url.scheme == "https" && !roots_.uses_system_store()) {
        if (auto why = tls_roots_problem(roots_)) return std::unexpected(transport(false, *why));
    }

    if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
        throw_if_out_of_memory(added);
        return std::unexpected(transport(false, curl_multi_strerror(added)));
    }
    std::optional<HttpFailure> failure;
    CURLcode result = CURLE_OK;
    while (true) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (t.thrown) break;
        if (t.sink_error) {
            failure = *t.sink_error;
            break;
        }
        if (mc != CURLM_OK) {
            throw_if_out_of_memory(mc);
            failure = transport(false, curl_multi_strerror(mc));
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
            if (transfer_memory_fault.exchange(false)) {
                result = CURLE_OUT_OF_MEMORY;
                if (transfer_memory_fault_action) std::exchange(transfer_memory_fault_action, nullptr)();
            }
            break;
        }
        Clock::time_point now = Clock::now();
        if (request.deadline && now >= *request.deadline) {
            failure = transport(true, fmt::format("operation timed out after {}",
                                                  millis_text(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      now - start))));
            break;
        }
        if (request.idle_limit.count() > 0 && now >= saturating_deadline(t.last_activity, request.idle_limit)) {
            failure = transport(true, fmt::format("no data received for {}", millis_text(request.idle_limit)));
            break;
        }
        // Sleep until curl wants to run again or one of our limits is due.
        long wait_ms = 1000;
        long curl_wait = -1;
        curl_multi_timeout(multi, &curl_wait);
        if (curl_wait >= 0) wait_ms = std::min(wait_ms, curl_wait);
        auto until = [&](Clock::time_point due) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1;
            wait_ms = std::min<long>(wait_ms, std::max<long>(left, 0));
        };
        if (request.deadline) until(*request.deadline);
        if (request.idle_limit.count() > 0) until(saturating_deadline(t.last_activity, request.idle_limit));
        throw_if_out_of_memory(curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr));
    }
    if (!failure && result != CURLE_OK) {
        if (t.sink_error) {
            failure = *t.sink_error;
        } else {
            throw_if_out_of_memory(result);
            std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
            failure = transport(result == CURLE_OPERATION_TIMEDOUT, detail);
        }
    }
    if (!failure && !t.thrown) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        t.answer.status = static_cast<std::uint16_t>(status);
        char* location = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            t.answer.redirect_url = location;
    }
    if (t.thrown) std::rethrow_exception(t.thrown);
    if (failure) return std::unexpected(std::move(*failure));
    return std::move(t.answer);
}

namespace test_hooks {
void fail_next_transfer_for_memory(std::function<void()> as_it_fails) {
    transfer_memory_fault_action = std::move(as_it_fails);
    transfer_memory_fault.store(true);
}
}  // namespace test_hooks

}  // namespace kestrune
