// The URL parser. Properties of every URL that parses:
//   - its serialisation parses back to the same URL, serialised the same;
//   - the form shown in messages is that serialisation without user-info,
//     and it parses to the same URL without user name and password;
//   - the best-effort redaction of the serialisation drops what the
//     message form drops.
// The encoders of path segments, queries and forms run on the same bytes.
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "platform/url.hpp"

using namespace kestrune;
using kestrune::fuzz::check;

namespace {

bool same(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
           a.port == b.port && a.path == b.path && a.opaque_path == b.opaque_path && a.query == b.query &&
           a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::bytes(data, size);
    auto url = parse_url(input);
    if (!url) {
        check(!url.error().empty());
        redact_url_credentials(input);
        return 0;
    }

    std::string href = url->href();
    auto again = parse_url(href);
    check(again.has_value());
    check(same(*again, *url));
    check(again->href() == href);

    Url bare = *url;
    bare.username.clear();
    bare.password.clear();
    std::string shown = url->href_without_credentials();
    check(shown == bare.href());
    auto shown_url = parse_url(shown);
    check(shown_url.has_value() && same(*shown_url, bare));
    if (url->host) check(redact_url_credentials(href) == shown);

    url->origin();
    url->port_or_default();
    if (!url->opaque_path) {
        Url extended = *url;
        push_path_segment(extended, input);
        auto reread = parse_url(extended.href());
        check(reread.has_value() && same(*reread, extended));
        pop_empty_path_segment(extended);
        append_query_pairs(extended, {{std::string(input), std::string(input)}});
        reread = parse_url(extended.href());
        check(reread.has_value() && same(*reread, extended));
    }
    return 0;
}
