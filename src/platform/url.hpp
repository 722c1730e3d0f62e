// URLs after the WHATWG URL Standard, for the schemes this program speaks:
// http, https, ws and wss get the full "special" treatment (host parsing with
// IDNA and IPv4/IPv6, default ports, backslashes as slashes); any other scheme
// is parsed as a non-special URL so that callers can give a precise reason
// for refusing it. Only absolute URLs are parsed; there is no base.
//
// The parsed form keeps each component already serialized (percent-encoded),
// so `href()` is a plain concatenation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune {

struct Url {
    std::string scheme;    // lower case, without the ":"
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::optional<std::string> host;  // serialized: domain, dotted IPv4 or "[v6]"
    std::optional<std::uint16_t> port;  // absent when none or the scheme's default
    std::string path;      // serialized; an opaque path when opaque_path is set
    bool opaque_path = false;  // "mailto:x": no "/" after the scheme's colon
    std::optional<std::string> query;     // without the "?"
    std::optional<std::string> fragment;  // without the "#"

    std::string href() const;
    // The same URL without "user:password@", for messages.
    std::string href_without_credentials() const;
    bool is_special() const;
    // The port, or the scheme's default port when it has one.
    std::optional<std::uint16_t> port_or_default() const;
    // scheme, host and port as one comparable text ("https://a.example:443").
    std::string origin() const;
};

// Parses an absolute URL. The error is the parser's reason ("relative URL
// without a base", "invalid port number", ...).
std::expected<Url, std::string> parse_url(std::string_view input);

// True for http, https, ws and wss (the URL Standard's special schemes that
// this program knows).
bool is_special_scheme(std::string_view scheme);

// Removes the last path segment when it is empty ("/a/" -> "/a"); "/" stays.
void pop_empty_path_segment(Url& url);

// Appends one unescaped path segment. "." and ".." append nothing, TAB, LF and
// CR are dropped, and the bytes of the path-segment set (C0 controls, DEL,
// space, " # % / < > ? ` { }, non-ASCII, and "\" for special schemes) are
// percent-encoded. Requires a URL without an opaque path.
void push_path_segment(Url& url, std::string_view segment);

// One unescaped path segment as push_path_segment writes it (without the
// "." and ".." rule): a value that must stay one segment, encoded for a
// special (http, https, ws, wss) URL or not.
std::string encode_path_segment(std::string_view segment, bool special = true);

// application/x-www-form-urlencoded: pairs joined by "&", name and value by "=",
// space as "+", every byte but ASCII alphanumerics and * - . _ as %XX.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
std::string form_urlencode_component(std::string_view text);

// Appends form-encoded pairs to the URL's query ("&" after a non-empty query).
void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs);

// Best effort for text that may not parse: drops "user:password@" after "//".
std::string redact_url_credentials(std::string_view text);

}  // namespace kestrune
