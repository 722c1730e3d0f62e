/*
 * Parses absolute URLs into Url fields by a subset of the URL Standard's steps and writes them
 * back with href. parse_url trims the input, reads the scheme and cuts off fragment then query.
 * For special schemes or "//" it hands the authority to parse_authority, which splits credentials,
 * host and port and picks the special host parser (percent-decoding, ICU UTS #46, then IPv4 when
 * the name ends in a number) or the opaque one. parse_path removes dot segments. The rest edits
 * parsed URLs (path segments, form-encoded query pairs) and strips credentials from URLs inside
 * text.
 */
#include "platform/url.hpp"

#include <array>
#include <cstring>
#include <new>

#include <unicode/uidna.h>

#include "platform/icu_data.hpp"
#include "platform/memory.hpp"

namespace kestrune {

namespace {

using Failure = std::unexpected<std::string>;

bool is_ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(unsigned char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Callers check is_ascii_hex first; any other byte gives a meaningless value.
int hex_value(unsigned char c) {
    if (is_ascii_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The URL Standard's percent-encode sets, as byte predicates.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// Each set contains the C0 control set, which takes DEL and every byte above it, so non-ASCII text
// is encoded byte by byte: é (C3 A9) becomes %C3%A9.
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
// Special schemes also encode the apostrophe in queries.
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
// The path set contains the query set and the userinfo set contains the path set, each adding the
// delimiters its part of the URL cannot hold.
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '^' || c == '|';
}

// Upper-case hex: 0x20 becomes %20, 0xE9 becomes %E9.
void append_encoded(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

template <class Pred>
std::string encode(std::string_view in, Pred in_set) {
    std::string out;
    out.reserve(in.size());
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c)) append_encoded(out, c);
        else out += ch;
    }
    return out;
}

// A "%" not followed by two hex digits stays as it is: "a%2Fb" gives "a/b", while "%zz" and a
// final "%4" are kept. The result may hold any byte, invalid UTF-8 included.
std::string percent_decode(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(static_cast<unsigned char>(in[i + 1])) && is_ascii_hex(static_cast<unsigned char>(in[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(in[i + 2])));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// Bytes that can never appear in a host; a domain also refuses the other C0 controls, "%" and DEL.
bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// --- IPv4 ---------------------------------------------------------------

// An IPv4 number ("0x1F", "017", "42"); std::nullopt on failure. Values past
// 2^32 are clamped so that the range checks fail without overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    // An empty part is not a number. "0x" alone leaves nothing to read and gives 0, and a lone "0"
    // stays decimal; "0x1F" gives 31 and "017" gives 15.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        int d;
        if (radix == 16 && is_ascii_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        value = value * radix + d;
        // Clamping at 2^33 keeps value * 16 + 15 far from overflow while staying above every limit
        // parse_ipv4 checks, the largest being 2^32.
        if (value > (1ull << 33)) value = 1ull << 33;
    }
    return value;
}

// There is always at least one part: "" gives one empty part, "a..b" gives a, empty, b, and a
// trailing dot gives a trailing empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// One trailing dot is ignored. The name is numeric when its last label is all decimal digits or
// parses as a hex or octal IPv4 number: "1.2.3.4." and "foo.0x10" are, "example.com" is not.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Failure("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return Failure("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return Failure("invalid IPv4 address");
    // With one to four numbers the shift is 8 to 32 bits.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return Failure("invalid IPv4 address");
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// --- IPv6 ---------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    // compress is the piece index where "::" stood; pieces after it move to the end once the text
    // is read, and without "::" exactly eight pieces are needed. "::1" sets compress to 1, stores
    // 1 in piece 1, then swaps it into piece 7.
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = in.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    // A leading colon must be part of "::".
    if (p < n && at(p) == ':') {
        if (p + 1 >= n || at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (p < n) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // At most four hex digits per piece; a fifth digit is left in place and fails the checks
        // that follow.
        while (length < 4 && p < n && is_ascii_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        // A dot means the digits just read begin a dotted IPv4 tail. p rewinds to them, and the
        // tail must fit in the last two pieces as four decimal numbers of at most 255 with no
        // leading zeros, two numbers per piece.
        if (p < n && at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (p < n) {
                int v4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (p >= n || !is_ascii_digit(at(p))) return std::nullopt;
                while (p < n && is_ascii_digit(at(p))) {
                    int number = at(p) - '0';
                    if (v4_piece == -1) v4_piece = number;
                    else if (v4_piece == 0) return std::nullopt;
                    else v4_piece = v4_piece * 10 + number;
                    if (v4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        // A colon must be followed by more text, so a single trailing colon fails.
        if (p < n && at(p) == ':') {
            ++p;
            if (p >= n) return std::nullopt;
        } else if (p < n) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // Compress the first longest run of two or more zero pieces.
    int best_start = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        // best_len starts at 1 and the test is strict, so a lone zero piece is never compressed
        // and the earlier of two equal runs wins.
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        // Past the start only one colon is written, since the previous piece already wrote its
        // own; ignore0 then skips the rest of the run. Pieces 2001, db8, 0, 0, 0, 0, 0, 1 give
        // "[2001:db8::1]".
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        // Lower-case hex without leading zeros; a 16-bit value needs at most four digits, so buf
        // is large enough.
        std::snprintf(buf, sizeof buf, "%x", a[i]);
        out += buf;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// --- Hosts --------------------------------------------------------------

// ICU's UTS #46 processor, or null when ICU cannot make one (its data is
// missing). Running out of memory is thrown instead, so that it is neither
// kept for later calls nor taken for a bad name.
UIDNA* open_idna() {
    UErrorCode status = U_ZERO_ERROR;
    // Nontransitional processing keeps deviation characters such as ß and ς as themselves, and the
    // Bidi and ContextJ rules are checked.
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    if (status == U_MEMORY_ALLOCATION_ERROR) memory::throw_out_of_memory();
    return idna;
}

std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    // Pure ASCII names with no label beginning "xn--" are only lower-cased: "Example.COM" gives
    // "example.com".
    bool plain = true;
    for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) {
        std::string lowered;
        for (char c : domain) lowered += lower(c);
        // Labels already in Punycode still need IDNA validation.
        bool punycode = lowered.rfind("xn--", 0) == 0 || lowered.find(".xn--") != std::string::npos;
        if (!punycode) return lowered;
    }
    // ICU data must be loaded before the processor is opened.
    icu_data::ensure_loaded();
    // Opened on the first call that reaches ICU and kept for every later call; a null result is
    // kept too, so later calls fail at once.
    static UIDNA* idna = open_idna();
    if (!idna) return Failure("invalid international domain name");
    // Four bytes per input byte plus slack usually suffices; on U_BUFFER_OVERFLOW_ERROR the call
    // is repeated with the length ICU reported, plus one.
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                         static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(len) + 1, '\0');
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
    }
    // Length and hyphen rules are not checked for URLs (VerifyDnsLength and
    // CheckHyphens are false in the URL Standard).
    const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                             UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (status == U_MEMORY_ALLOCATION_ERROR) memory::throw_out_of_memory();
    // Any error outside the ignored set, or an empty result, rejects the name.
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return Failure("invalid international domain name");
    out.resize(static_cast<std::size_t>(len));
    if (out.empty()) return Failure("invalid international domain name");
    return out;
}

std::expected<std::string, std::string> parse_special_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return Failure("invalid IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return Failure("invalid IPv6 address");
        return serialize_ipv6(*v6);
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    for (char c : *ascii)
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return Failure("invalid domain character");
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// No percent-decoding or IDNA: forbidden bytes fail ("%" is allowed here) and bytes outside
// printable ASCII are percent-encoded.
std::expected<std::string, std::string> parse_opaque_host(std::string_view input) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return Failure("invalid IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return Failure("invalid IPv6 address");
        return serialize_ipv6(*v6);
    }
    for (char c : input)
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) return Failure("invalid domain character");
    return encode(input, in_c0_control_set);
}

// Schemes without a default, every non-special one included, get none, so any port they give is
// kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return std::nullopt;
}

// --- Paths --------------------------------------------------------------

bool is_single_dot(std::string_view s) {
    // Dot segments also match in percent-encoded form, "%2e" in either case: ".", "%2E", "..",
    // ".%2e" and "%2E%2e" all count.
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e');
}
bool is_double_dot(std::string_view s) {
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path state of the URL Standard, after the leading "/" was consumed.
std::string parse_path(std::string_view in, bool special) {
    // The end of input acts as one last separator. ".." drops the previous segment and "." adds
    // nothing, but when either is last an empty segment keeps a trailing "/". "a/b/../c" gives
    // "/a/c", "a/.." gives "/" and empty input gives "/".
    std::vector<std::string> segments;
    std::string buffer;
    for (std::size_t i = 0; i <= in.size(); ++i) {
        bool end = i == in.size();
        char c = end ? '\0' : in[i];
        bool slash = !end && (c == '/' || (special && c == '\\'));
        if (end || slash) {
            if (is_double_dot(buffer)) {
                if (!segments.empty()) segments.pop_back();
                if (!slash) segments.emplace_back();
            } else if (is_single_dot(buffer)) {
                if (!slash) segments.emplace_back();
            } else {
                segments.push_back(buffer);
            }
            buffer.clear();
        } else {
            auto b = static_cast<unsigned char>(c);
            // "%" is not in the path set, so escapes already in the text survive unchanged.
            if (in_path_set(b)) append_encoded(buffer, b);
            else buffer += c;
        }
    }
    std::string path;
    for (const auto& s : segments) path += "/" + s;
    return path;
}

// Splits "user:pass@host:port" and fills the URL; `special` picks the host parser.
std::expected<void, std::string> parse_authority(std::string_view authority, bool special, Url& url) {
    // The last "@" splits userinfo from host, so in "a@b@h" the userinfo is "a@b" and its "@"
    // becomes %40.
    std::size_t at = authority.rfind('@');
    std::string_view hostport = authority;
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        hostport = authority.substr(at + 1);
        if (hostport.empty()) return Failure("empty host");
        std::size_t colon = userinfo.find(':');
        auto enc = [](std::string_view s) {
            std::string out;
            for (char ch : s) {
                auto c = static_cast<unsigned char>(ch);
                if (in_userinfo_set(c)) append_encoded(out, c);
                else out += ch;
            }
            return out;
        };
        // The first ":" in userinfo ends the username; a password is set only when that colon
        // exists.
        url.username = enc(userinfo.substr(0, colon));
        if (colon != std::string_view::npos) url.password = enc(userinfo.substr(colon + 1));
    }
    // The port separator is the first ":" outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < hostport.size(); ++i) {
        // Brackets keep the colons of an IPv6 literal from being taken as the port separator.
        if (hostport[i] == '[') in_brackets = true;
        else if (hostport[i] == ']') in_brackets = false;
        else if (hostport[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host_text = hostport.substr(0, colon);
    if (host_text.empty()) {
        // An empty host is allowed only for a non-special URL with neither port nor userinfo; the
        // opaque host parser then stores an empty host.
        if (special || colon != std::string_view::npos || at != std::string_view::npos) return Failure("empty host");
    }
    auto host = special ? parse_special_host(host_text) : parse_opaque_host(host_text);
    if (!host) return std::unexpected(host.error());
    url.host = *host;
    if (colon != std::string_view::npos) {
        std::string_view port_text = hostport.substr(colon + 1);
        if (!port_text.empty()) {
            std::uint32_t port = 0;
            // Digits only, and the value is checked after each digit, so it fails before passing
            // 65535; an empty port text leaves the port unset.
            for (char c : port_text) {
                if (!is_ascii_digit(static_cast<unsigned char>(c))) return Failure("invalid port number");
                port = port * 10 + (c - '0');
                if (port > 65535) return Failure("invalid port number");
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
        }
    }
    return {};
}

}  // namespace

// Only these four schemes are special here.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// An explicit port wins over the scheme's default.
std::optional<std::uint16_t> Url::port_or_default() const { return port ? port : default_port(scheme); }

// A missing host writes nothing between "://" and the port.
std::string Url::origin() const {
    std::string out = scheme + "://" + host.value_or("");
    if (auto p = port_or_default()) out += ":" + std::to_string(*p);
    return out;
}

// Credentials are written only when one of them is non-empty, and a colon and the password only
// when the password is non-empty.
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Keeps "//x" from reading back as a host.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Works on a copy, so this URL keeps its credentials.
std::string Url::href_without_credentials() const {
    Url copy = *this;
    copy.username.clear();
    copy.password.clear();
    return copy.href();
}

std::expected<Url, std::string> parse_url(std::string_view raw) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines
    // anywhere are removed.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string input;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    Url url;
    std::size_t colon = std::string::npos;
    // The scheme is a letter followed by letters, digits, "+", "-" or "."; any other byte before
    // the first ":" means there is no scheme, so "/a" or "a b:c" fails.
    if (!input.empty() && is_ascii_alpha(static_cast<unsigned char>(input[0]))) {
        for (std::size_t i = 1; i < input.size(); ++i) {
            auto c = static_cast<unsigned char>(input[i]);
            if (c == ':') {
                colon = i;
                break;
            }
            if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) break;
        }
    }
    if (colon == std::string::npos) return Failure("relative URL without a base");
    // The scheme is lower-cased, so "HTTP:" is special too.
    for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(input[i]);
    const bool special = url.is_special();

    std::string_view rest = std::string_view(input).substr(colon + 1);
    // Fragment and query are cut off first; neither can hold the other's start.
    std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        // A "?" after "#" stays in the fragment, because the fragment is cut off before the query
        // is looked for.
        url.fragment = encode(rest.substr(hash + 1), in_fragment_set);
        rest = rest.substr(0, hash);
    }
    std::size_t question = rest.find('?');
    std::string_view query_text;
    bool has_query = question != std::string_view::npos;
    if (has_query) {
        query_text = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }

    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    // Special URLs skip any number of slashes and backslashes, so "http:example.com" and
    // "http:\\example.com" read the same host; the authority ends at the next slash or backslash.
    if (special) {
        std::size_t i = 0;
        while (i < rest.size() && is_slash(rest[i])) ++i;
        rest.remove_prefix(i);
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        auto ok = parse_authority(rest.substr(0, end), true, url);
        if (!ok) return std::unexpected(ok.error());
        std::string_view path = rest.substr(end);
        // Only the separating slash is dropped; an empty path becomes "/" through parse_path.
        if (!path.empty()) path.remove_prefix(1);
        url.path = parse_path(path, true);
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t end = rest.find('/');
        if (end == std::string_view::npos) end = rest.size();
        auto ok = parse_authority(rest.substr(0, end), false, url);
        if (!ok) return std::unexpected(ok.error());
        std::string_view path = rest.substr(end);
        if (!path.empty()) url.path = parse_path(path.substr(1), false);
    } else if (rest.starts_with("/")) {
        url.path = parse_path(rest.substr(1), false);
    } else {
        // Anything else, such as "mailto:a@b", is an opaque path: only bytes outside printable
        // ASCII are encoded and dot segments stay.
        url.opaque_path = true;
        url.path = encode(rest, in_c0_control_set);
    }
    if (has_query) url.query = special ? encode(query_text, in_special_query_set) : encode(query_text, in_query_set);
    return url;
}

// A path that is only "/" keeps it; "/a/" becomes "/a".
void pop_empty_path_segment(Url& url) {
    if (url.path.size() > 1 && url.path.back() == '/') url.path.pop_back();
}

// Unlike the path set, "%" and "/" are encoded too, so the segment is taken literally: "a/b%"
// becomes "a%2Fb%25". Tab, line feed and carriage return are dropped.
std::string encode_path_segment(std::string_view segment, bool special) {
    std::string out;
    for (char ch : segment) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        bool encode_it = c < 0x20 || c >= 0x7F || c == ' ' || c == '"' || c == '#' || c == '%' || c == '/' ||
                         c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}' ||
                         (special && c == '\\');
        if (encode_it) append_encoded(out, c);
        else out += ch;
    }
    return out;
}

// Single and double dot segments are ignored, not resolved. A path of just "/" takes the segment
// with no extra slash: "/" plus "a b" gives "/a%20b", and "/x" plus "y" gives "/x/y".
void push_path_segment(Url& url, std::string_view segment) {
    if (segment == "." || segment == "..") return;
    if (url.path != "/") url.path += '/';
    url.path += encode_path_segment(segment, url.is_special());
}

// The application/x-www-form-urlencoded byte rule: letters, digits and "*-._" stay, space becomes
// "+" and every other byte is percent-encoded, so "a b&c" becomes "a+b%26c".
std::string form_urlencode_component(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') out += ch;
        else if (c == ' ') out += '+';
        else append_encoded(out, c);
    }
    return out;
}

// Pairs are joined with "&" in the given order; duplicates are kept, and an empty name still
// writes "=" and the value.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += form_urlencode_component(name);
        out += '=';
        out += form_urlencode_component(value);
    }
    return out;
}

// No pairs leave the query untouched, even when it is absent. A non-empty query gets "&" before
// the new pairs; an absent or empty one is replaced.
void append_query_pairs(Url& url, const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (pairs.empty()) return;
    std::string encoded = form_urlencode(pairs);
    if (url.query && !url.query->empty()) *url.query += "&" + encoded;
    else url.query = encoded;
}

std::string redact_url_credentials(std::string_view text) {
    std::size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return std::string(text);
    std::size_t start = scheme_end + 3;
    std::size_t end = text.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t at = text.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(text);
    return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

}  // namespace kestrune
