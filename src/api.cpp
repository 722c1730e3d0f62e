/*
 * Turns requests from the commands into HTTP exchanges with the service, and the answers into JSON
 * or CLI errors. ApiClient::create fixes a base URL, an optional token and a timeout. Each call
 * appends checked path segments to that base in endpoint_url, and exchange then sends the request
 * through the HttpSession and follows redirects itself, dropping the token when the origin
 * changes. send_and_read and read_answer give a Json value for a 2xx status and an ApiError for
 * any other. each_page repeats GETs with limit and offset until the list ends, and download_to
 * streams the body to a writer instead.
 */
#include "api.hpp"

#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>
#include <unistd.h>

#include "platform/gzip.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

using Clock = std::chrono::steady_clock;

// Letters, digits and the listed punctuation only; a space, a colon or any byte above 0x7F fails,
// since a negative char matches no listed character.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Takes a decoded scalar, so the C1 range 0x80 to 0x9F counts as control, as do C0 controls and
// DEL.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Control characters shown as \xNN so that a message never carries them raw.
std::string shown_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
        std::size_t start = i;
        char32_t c = unicode::next_scalar(value, i);
        // The source bytes of each scalar are copied unchanged unless it is a control; e.g. a line
        // feed becomes \x0A and a two-byte letter stays two bytes.
        if (is_control(c)) out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
        else out.append(value.substr(start, i - start));
    }
    return out;
}

bool bad_segment(std::string_view value) {
    if (value.empty() || value == "." || value == "..") return true;
    for (std::size_t i = 0; i < value.size();)
        if (is_control(unicode::next_scalar(value, i))) return true;
    return false;
}

// Stops at the first bad segment and returns its error; an empty list passes.
Status check_segments(const PathSegments& segments) {
    for (const auto& s : segments) {
        Status ok = check_path_segment(s, "path segment");
        if (!ok) return ok;
    }
    return {};
}

// A header value may not carry line breaks or other controls (TAB excepted).
bool header_safe(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Bytes at or above 0x80 pass, so a non-ASCII token goes out as raw bytes.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

TransportError builder_error(const Url& url, std::string_view what) {
    // Both flags false, so network_error reports the description alone; the URL is shown without
    // user-info.
    return TransportError{false, false, fmt::format("builder error for url ({}): {}", url.href_without_credentials(), what)};
}

// "/meta/total" when it is a whole number from 1 to the largest i64; else 0.
std::uint64_t page_total(const Json& page) {
    const Json* meta = nullptr;
    auto m = page.find("meta");
    if (m != page.end() && m->is_object()) meta = &*m;
    if (!meta) return 0;
    auto t = meta->find("total");
    if (t == meta->end()) return 0;
    if (t->is_number_unsigned()) {
        auto v = t->get<std::uint64_t>();
        // An unsigned total above the largest i64 gives 0, as does a negative or zero signed one,
        // or any non-integer.
        return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? v : 0;
    }
    if (t->is_number_integer()) {
        auto v = t->get<std::int64_t>();
        return v >= 1 ? static_cast<std::uint64_t>(v) : 0;
    }
    return 0;
}

// ASCII is skipped eight bytes at a time; only the runs of other bytes are
// decoded (every multi-byte sequence lies within one such run).
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        while (i + 8 <= text.size()) {
            std::uint64_t word;
            // memcpy reads the eight bytes without an alignment requirement; a word with any high
            // bit set ends the fast skip.
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        // The run ends at the first ASCII byte. UTF-8 continuation bytes are all at or above 0x80,
        // so no valid sequence is split across two runs.
        std::size_t run = i;
        while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) ++i;
        if (!unicode::is_valid_utf8(text.substr(run, i - run))) return false;
    }
    return true;
}

// Only white space; stops at the first byte that is not.
bool is_blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        // ASCII other than space and TAB through CR ends the test at once; other bytes go to the
        // Unicode white-space test. Empty text counts as blank.
        if (c < 0x80 && c != ' ' && (c < '\t' || c > '\r')) return false;
        if (!unicode::is_white_space(unicode::next_scalar(text, i))) return false;
    }
    return true;
}

}  // namespace

// Empty text or any byte outside the token set refuses the method; e.g. "GET" passes and "GE T"
// does not.
std::optional<HttpMethod> HttpMethod::from_token(std::string_view token) {
    if (token.empty()) return std::nullopt;
    for (char c : token)
        if (!is_tchar(c)) return std::nullopt;
    return HttpMethod{std::string(token)};
}

Status check_path_segment(std::string_view value, std::string_view what) {
    if (!bad_segment(value)) return {};
    // The value is shown with controls escaped, and `what` names the thing in the message.
    return fail(CliError::usage(fmt::format(
        "invalid {} '{}': it cannot be empty, \".\" or \"..\", or hold control characters", what, shown_value(value))));
}

static bool is_redirect_status(std::uint16_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// Returns the next URL only when every rule holds. On nullopt, exchange returns the redirect
// answer itself, and read_answer then makes it an ApiError since 3xx is not 2xx.
std::optional<Url> redirect_target(const HttpAnswer& answer, const Url& current, const std::string& first_origin,
                                   const std::string& method, bool has_body) {
    // Needs a redirect status, a Location header and a non-empty redirect_url all at once.
    if (!is_redirect_status(answer.status) || !answer.header("Location") || answer.redirect_url.empty())
        return std::nullopt;
    auto next = parse_url(answer.redirect_url);
    if (!next) return std::nullopt;
    if (next->scheme != "http" && next->scheme != "https") return std::nullopt;
    // An https to http step is never followed.
    if (current.scheme == "https" && next->scheme == "http") return std::nullopt;
    bool rewrites = answer.status == 301 || answer.status == 302 || answer.status == 303;
    // A 301, 302 or 303 is followed only for GET and HEAD, so a POST is neither sent again nor
    // turned into a GET.
    if (rewrites && method != "GET" && method != "HEAD") return std::nullopt;
    // A 307 or 308 resends the body, so with a body it is followed only within the first request's
    // origin.
    if (!rewrites && has_body && next->origin() != first_origin) return std::nullopt;
    return std::move(*next);
}

std::string seconds_text(std::chrono::milliseconds d) {
    // Whole seconds print as integers and others as decimals: 30000 ms gives "30" and 1500 ms
    // gives "1.5".
    if (d.count() % 1000 == 0) return fmt::format("{}", d.count() / 1000);
    return fmt::format("{}", static_cast<double>(d.count()) / 1000.0);
}

// --- The client ---------------------------------------------------------

Result<ApiClient> ApiClient::create(std::string_view url, std::optional<std::string> token,
                                    std::chrono::milliseconds timeout, std::chrono::milliseconds connect_limit,
                                    std::optional<TlsRoots> roots) {
    std::string text(unicode::trim(url));
    while (!text.empty() && text.back() == '/') text.pop_back();
    auto parsed = parse_url(text);
    if (!parsed)
        return fail(CliError::usage(fmt::format("invalid url '{}': {}", redact_url_credentials(url), parsed.error())));
    // Path segments need a "/" right after the scheme's colon; this refuses
    // "host:8080" (read as scheme "host") and "mailto:x".
    std::string href = parsed->href();
    if (href.size() <= parsed->scheme.size() + 1 || href[parsed->scheme.size() + 1] != '/')
        return fail(CliError::usage(fmt::format("invalid url '{}'", redact_url_credentials(url))));
    auto session = HttpSession::create(connect_limit, std::move(roots));
    // A session that cannot be created passes its error on unchanged.
    if (!session) return std::unexpected(session.error());

    ApiClient client;
    client.base_url_ = std::move(*parsed);
    if (token) {
        std::string trimmed(unicode::trim(*token));
        // A token of only white space counts as no token.
        if (!trimmed.empty()) client.token_ = std::move(trimmed);
    }
    client.timeout_ = timeout;
    client.http_ = std::move(*session);
    return client;
}

ApiClient ApiClient::with_token(std::optional<std::string> token) const {
    ApiClient copy = *this;
    // The token is stored as given, without the trimming create applies.
    copy.token_ = std::move(token);
    return copy;
}

Url ApiClient::endpoint_url(const PathSegments& segments) const {
    Url url = base_url_;
    // Query and fragment are set aside so that the segments go onto the path; they come back
    // afterwards.
    auto query = std::move(url.query);
    auto fragment = std::move(url.fragment);
    // A moved-from std::optional still holds a value, so it must be reset as well.
    url.query.reset();
    url.fragment.reset();
    pop_empty_path_segment(url);
    for (const auto& s : segments) push_path_segment(url, s);
    url.query = std::move(query);
    url.fragment = std::move(fragment);
    return url;
}

std::expected<HttpAnswer, HttpFailure> ApiClient::exchange(const HttpMethod& method, Url url,
                                                          const std::optional<std::string>& body, bool total_limit,
                                                          const BodySink* sink,
                                                          const std::vector<HttpHeader>& body_headers) const {
    std::optional<Clock::time_point> deadline;
    // The whole-exchange deadline is set only when total_limit is true and the timeout is
    // positive; download_to passes false, so only idle_limit applies to it.
    if (total_limit && timeout_.count() > 0) deadline = saturating_deadline(Clock::now(), timeout_);
    // Fixed at the first URL and compared on every hop for the token and body rules.
    const std::string first_origin = url.origin();
    bool send_token = token_.has_value();
    std::optional<std::string> current_body = body;
    int followed = 0;
    while (true) {
        // Checked on every hop, since the first URL can come straight from send_to_url.
        if (url.scheme != "http" && url.scheme != "https")
            return std::unexpected(builder_error(url, "URL scheme is not allowed"));
        HttpRequest request;
        request.method = method.name;
        request.url = url;
        request.body = current_body;
        request.deadline = deadline;
        request.idle_limit = timeout_;
        if (send_token) {
            // The token never changes, so the refusal comes on the first hop if it comes at all.
            if (!header_safe(*token_))
                return std::unexpected(builder_error(url, "the token holds a character that a header cannot carry"));
            request.headers.push_back({"Authorization", "Bearer " + *token_});
        }
        // Content-Type and the caller's body headers go only with a body, so they also go once a
        // 301, 302 or 303 drops it.
        if (current_body) {
            request.headers.push_back({"Content-Type", "application/json"});
            for (const HttpHeader& h : body_headers) request.headers.push_back(h);
        }

        auto answer = http_->perform(request, sink);
        // A transport or CLI failure goes back as is, without following anything.
        if (!answer) return answer;
        auto next = redirect_target(*answer, url, first_origin, method.name, current_body.has_value());
        // An answer that is not a redirect to follow is the final answer.
        if (!next) return answer;
        // followed counts hops already taken, so ten redirects are followed and the eleventh
        // fails.
        if (followed == 10)
            return std::unexpected(TransportError{
                false, false,
                fmt::format("error following redirect for url ({}): too many redirects", url.href_without_credentials())});
        ++followed;
        // Credentials never leave the origin they were meant for.
        if (next->origin() != first_origin) send_token = false;
        // A 301, 302 or 303 drops the body, and a 307 or 308 keeps it for the next hop.
        if (answer->status != 307 && answer->status != 308) current_body.reset();
        url = std::move(*next);
    }
}

Result<Json> ApiClient::send_to_url(const HttpMethod& method, const Url& url, const QueryPairs& query,
                                    const std::optional<Json>& body) const {
    Url target = url;
    // The pairs go after any query the URL already has.
    append_query_pairs(target, query);
    std::optional<std::string> body_text;
    if (body) body_text = json::dump_compact(*body);
    return send_and_read(method, std::move(target), body_text, nullptr);
}

Result<Json> ApiClient::send_and_read(const HttpMethod& method, Url url, const std::optional<std::string>& body,
                                      std::optional<json::CompactArray>* item_texts) const {
    // total_limit is true here, so the whole exchange, redirects included, shares one deadline.
    auto answer = exchange(method, std::move(url), body, true, nullptr);
    if (!answer) {
        // A TransportError becomes a network error; the other alternative is already a CliError.
        if (auto* t = std::get_if<TransportError>(&answer.error())) return fail(network_error(*t));
        return fail(std::get<CliError>(answer.error()));
    }
    return read_answer(*answer, item_texts);
}

Result<Json> ApiClient::send_json(const HttpMethod& method, const PathSegments& segments, const QueryPairs& query,
                                  const std::optional<Json>& body) const {
    // Segments are checked before any URL is built, so a bad one gives a usage error and no
    // request.
    Status ok = check_segments(segments);
    if (!ok) return std::unexpected(ok.error());
    return send_to_url(method, endpoint_url(segments), query, body);
}

Result<Json> ApiClient::get_json(const PathSegments& segments, const QueryPairs& query) const {
    return send_json(HttpMethod::get(), segments, query, std::nullopt);
}

Result<Json> ApiClient::post_json(const PathSegments& segments, const Json& body) const {
    return send_json(HttpMethod::post(), segments, {}, body);
}

Result<Json> ApiClient::delete_json(const PathSegments& segments) const {
    return send_json(HttpMethod::del(), segments, {}, std::nullopt);
}

Result<Json> ApiClient::post_gzip_json(const PathSegments& segments, const Json& body) const {
    Status ok = check_segments(segments);
    if (!ok) return std::unexpected(ok.error());
    std::string text;
    try {
        text = json::dump_compact(body);
    } catch (const std::bad_alloc&) {
        throw;  // memory, not the document, is at fault
    } catch (const std::exception& e) {
        // Any other exception from encoding becomes an ordinary error instead of escaping.
        return fail(CliError::other(fmt::format("cannot encode the request: {}", e.what())));
    }
    auto compressed = gzip::compress(text);
    if (!compressed) return fail(error_from_io(compressed.error()));
    // exchange adds Content-Type, and this header follows it on each hop that keeps the body.
    auto answer = exchange(HttpMethod::post(), endpoint_url(segments), std::move(*compressed), true, nullptr,
                           {{"Content-Encoding", "gzip"}});
    if (!answer) {
        if (auto* t = std::get_if<TransportError>(&answer.error())) return fail(network_error(*t));
        return fail(std::get<CliError>(answer.error()));
    }
    return read_response(*answer);
}

// --- Paged lists, downloads, outcomes -----------------------------------

// The paging loop of both forms: `keep(items, whole)` takes each page's
// items array and moves what it keeps; `whole` marks a bare array answer,
// which is the whole list in place of anything kept before.
template <class Keep>
Status ApiClient::each_page(const PathSegments& segments, const QueryPairs& query, bool with_texts,
                            Keep&& keep) const {
    // n is the offset: the number of items taken from pages so far.
    std::uint64_t n = 0;
    Status ok = check_segments(segments);
    if (!ok) return ok;
    while (true) {
        // Rebuilt from the caller's query on each page, so limit and offset never pile up.
        QueryPairs pairs = query;
        pairs.emplace_back("limit", "200");
        pairs.emplace_back("offset", std::to_string(n));
        Url target = endpoint_url(segments);
        append_query_pairs(target, pairs);
        std::optional<json::CompactArray> texts;
        auto page = send_and_read(HttpMethod::get(), std::move(target), std::nullopt, with_texts ? &texts : nullptr);
        if (!page) return std::unexpected(page.error());
        // A bare array is the whole list: it is kept once and paging stops.
        if (page->is_array()) {
            keep(*page, texts, true);
            return {};
        }
        auto it = page->is_object() ? page->find("items") : page->end();
        if (!page->is_object() || it == page->end() || !it->is_array())
            return fail(CliError::other("unexpected list response: no items"));
        // The count is read before keep, which may move the items out.
        std::size_t count = it->size();
        keep(*it, texts, false);
        n += count;
        std::uint64_t total = page_total(*page);
        // Total 450 gives pages of 200, 200 and 50, and stops at n = 450. A missing or zero total
        // stops after the first page, and an empty page stops even below the total.
        if (count == 0 || n >= total) return {};
    }
}

Result<Json> ApiClient::get_all_pages(const PathSegments& segments, const QueryPairs& query) const {
    Json items = Json::array();
    Status ok = each_page(segments, query, false, [&](Json& page_items, const auto&, bool whole) {
        if (whole) {
            // A bare array answer replaces anything kept from earlier pages.
            items = std::move(page_items);
            return;
        }
        for (auto& item : page_items) items.push_back(std::move(item));
    });
    if (!ok) return std::unexpected(ok.error());
    return items;
}

Result<json::CompactArray> ApiClient::get_all_compact(const PathSegments& segments, const QueryPairs& query) const {
    json::CompactArray items;
    Status ok = each_page(segments, query, true,
                          [&](const Json& page_items, const std::optional<json::CompactArray>& texts, bool whole) {
                              if (whole) items = json::CompactArray();
                              // When the parser kept the raw element texts, they are copied as
                              // they stand; otherwise each parsed item is added instead.
                              if (texts) {
                                  for (std::size_t i = 0; i < texts->size(); ++i) items.push_back_text(texts->text(i));
                                  return;
                              }
                              for (const auto& item : page_items) items.push_back(item);
                          });
    if (!ok) return std::unexpected(ok.error());
    return items;
}

Result<std::uint64_t> ApiClient::download_to(const PathSegments& segments, const QueryPairs& query,
                                             const ByteWriter& writer) const {
    Status ok = check_segments(segments);
    if (!ok) return std::unexpected(ok.error());
    Url url = endpoint_url(segments);
    append_query_pairs(url, query);
    std::uint64_t written = 0;
    // written counts only the pieces the writer accepted.
    BodySink sink = [&](std::string_view piece) -> Status {
        Status w = writer(piece);
        if (w) written += piece.size();
        return w;
    };
    // No total deadline, so a long download is cut only when data stops arriving.
    auto answer = exchange(HttpMethod::get(), std::move(url), std::nullopt, false, &sink);
    if (!answer) {
        if (auto* t = std::get_if<TransportError>(&answer.error())) return fail(download_network_error(timeout_, *t));
        return fail(std::get<CliError>(answer.error()));
    }
    if (answer->status < 200 || answer->status > 299) {
        // read_answer fails for any status outside 200 to 299, so this always returns an ApiError,
        // including for a redirect that was not followed.
        auto read = read_response(*answer);
        if (!read) return std::unexpected(read.error());
    }
    return written;
}

// --- Answers and failures -----------------------------------------------

const char* canonical_reason(std::uint16_t status) {
    // Unlisted statuses give nullptr, and read_answer then uses "request failed".
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
    }
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        // Only the seconds form is read: a control byte other than TAB, or any byte from 0x7F up,
        // refuses the value, and any other non-digit does so below.
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Blanks and one leading '+' are allowed, so " +120 " gives 120.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Refuses when seconds * 10 + digit would pass the 64-bit maximum; the maximum itself is
        // accepted.
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    return seconds;
}

Result<Json> read_response(const HttpAnswer& answer) { return read_answer(answer, nullptr); }

Result<Json> read_answer(const HttpAnswer& answer, std::optional<json::CompactArray>* item_texts) {
    std::optional<std::uint64_t> retry_after;
    // Parsed for every status but used only in the ApiError.
    if (const std::string* h = answer.header("Retry-After")) retry_after = parse_retry_after(*h);

    // Bodies are nearly always valid UTF-8: only a broken one is copied.
    std::string repaired;
    std::string_view text = answer.body;
    if (!valid_utf8(text)) {
        repaired = unicode::lossy_utf8(text);
        text = repaired;
    }
    Json value;
    // Any blank body, e.g. that of a 204, becomes an empty object whatever the status.
    if (is_blank(text)) {
        value = Json::object();
    } else if (item_texts && answer.status >= 200 && answer.status <= 299) {
        json::ElementTexts elements{"items", {}, false};
        if (auto parsed = json::parse(text, {}, elements)) {
            value = std::move(*parsed);
            if (elements.complete) {
                json::CompactArray& kept = item_texts->emplace();
                for (std::string_view element : elements.texts) kept.push_back_text(element);
            }
        } else {
            value = Json::object();
            // Even for 2xx a body that is not JSON succeeds, as an object holding the first 200
            // scalars as message.
            value["message"] = std::string(unicode::take_scalars(text, 200));
        }
    } else if (auto parsed = json::parse(text)) {
        value = std::move(*parsed);
    } else {
        value = Json::object();
        value["message"] = std::string(unicode::take_scalars(text, 200));
    }
    if (answer.status >= 200 && answer.status <= 299) return value;

    ApiError error;
    error.status = answer.status;
    error.code = "unknown";
    if (value.is_object()) {
        auto code = value.find("code");
        auto err = value.find("error");
        // "code" wins over "error", and a non-string value in either counts as absent.
        if (code != value.end() && code->is_string()) error.code = code->get<std::string>();
        else if (err != value.end() && err->is_string()) error.code = err->get<std::string>();
    }
    auto message = value.is_object() ? value.find("message") : value.end();
    // A 404 whose body is HTML gets the first 200 scalars of that HTML as its message, while a
    // blank 404 body gives "Not Found".
    if (value.is_object() && message != value.end() && message->is_string()) {
        error.message = message->get<std::string>();
    } else if (const char* reason = canonical_reason(answer.status)) {
        error.message = reason;
    } else {
        error.message = "request failed";
    }
    error.body = std::move(value);
    error.retry_after = retry_after;
    return fail(CliError::api(std::move(error)));
}

CliError network_error(const TransportError& e) {
    // timed_out is checked first, so when both flags are set the timeout wording wins.
    if (e.timed_out) return CliError::network(fmt::format("request timed out: {}", e.description));
    if (e.while_connecting) return CliError::network(fmt::format("cannot connect: {}", e.description));
    return CliError::network(e.description);
}

CliError download_network_error(std::chrono::milliseconds timeout, const TransportError& e) {
    // Only an idle timeout after connecting gets the download hint; e.g. a 30000 ms timeout reads
    // "no data from the server for 30s".
    if (e.timed_out && !e.while_connecting)
        return CliError::network(fmt::format(
            "no data from the server for {}s; raise --timeout or KESTRUNE_TIMEOUT to wait longer: {}",
            seconds_text(timeout), e.description));
    return network_error(e);
}

}  // namespace kestrune
