/*
 * Checks the URL parser and the helpers built on Url. It covers href serialization, the error
 * texts of rejected input, opaque paths and origins, appending encoded path segments and query
 * pairs, and removing credentials from text. Each helper takes a Url from parse_url and changes it
 * in place, and href shows the result.
 */
#include <gtest/gtest.h>

#include "platform/url.hpp"

using namespace kestrune;

// Scheme and host are lowercased, and a special scheme's default port is dropped. Tabs and
// newlines are removed, and outer spaces trimmed. Special schemes read backslashes as slashes. Dot
// segments are resolved, %2e included. IPv4 in hex, octal or one number becomes dotted decimal.
// IPv6 is compressed at its longest zero run, and international hosts become punycode. A quote in
// the query is encoded only for special schemes.
TEST(Url, ParsesAndSerializes) {
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"http://example.com", "http://example.com/"},
        {"HTTPS://Example.COM:443/a/b?x=1#f", "https://example.com/a/b?x=1#f"},
        {"http://example.com:8080/api/v1", "http://example.com:8080/api/v1"},
        {"ws://h:80/x", "ws://h/x"},
        {"wss://h:444/x", "wss://h:444/x"},
        {"  http://h/a \t", "http://h/a"},
        {"http://h/a\tb\nc", "http://h/abc"},
        {"http:\\\\h\\a\\b", "http://h/a/b"},
        {"http:h/x", "http://h/x"},
        {"http://h/a/./b/../c", "http://h/a/c"},
        {"http://h/a/%2e%2E/c", "http://h/c"},
        {"http://h/a/..", "http://h/"},
        {"http://h/a b\"<>`{}", "http://h/a%20b%22%3C%3E%60%7B%7D"},
        {"http://h/é", "http://h/%C3%A9"},
        {"http://h/?q=a b'\"", "http://h/?q=a%20b%27%22"},
        {"foo://h/?q='", "foo://h/?q='"},
        {"http://h/#a b`", "http://h/#a%20b%60"},
        {"http://user:p@ss@h/", "http://user:p%40ss@h/"},
        {"http://us er:pa:ss@h/", "http://us%20er:pa%3Ass@h/"},
        {"http://127.0.0.1:1/", "http://127.0.0.1:1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://Bücher.example/", "http://xn--bcher-kva.example/"},
        {"http://%41.com/", "http://a.com/"},
        {"mailto:x@y", "mailto:x@y"},
        {"foo:/a/b", "foo:/a/b"},
        {"foo://host", "foo://host"},
        {"foo:///x", "foo:///x"},
        {"localhost:8080", "localhost:8080"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error();
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

TEST(Url, Failures) {
    struct Case {
        const char* input;
        const char* reason;
    };
    const Case cases[] = {
        {"example.com", "relative URL without a base"},
        {"/api/v1", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"1http://h", "relative URL without a base"},
        {"http://", "empty host"},
        {"http://user@/x", "empty host"},
        {"http://h:65536/", "invalid port number"},
        {"http://h:8o/", "invalid port number"},
        {"http://[::1/", "invalid IPv6 address"},
        {"http://[1:2]/", "invalid IPv6 address"},
        {"http://1.2.3.256/", "invalid IPv4 address"},
        {"http://1.2.3.4.5/", "invalid IPv4 address"},
        {"http://h<x/", "invalid domain character"},
        {"http://a%25b/", "invalid domain character"},
        {"http://xn--a/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto url = parse_url(c.input);
        // The message is only built when the assertion fails, which means url holds a value, so
        // url->href() is reached only then.
        ASSERT_FALSE(url) << c.input << " -> " << url->href();
        EXPECT_EQ(url.error(), c.reason) << c.input;
    }
}

// "localhost:8080" parses with scheme "localhost" and an opaque path. A path starting with a slash
// is not opaque. origin always shows the port, even the default, while href leaves it out.
TEST(Url, OpaquePathAndOrigin) {
    EXPECT_TRUE(parse_url("mailto:x")->opaque_path);
    EXPECT_TRUE(parse_url("localhost:8080")->opaque_path);
    EXPECT_FALSE(parse_url("foo:/x")->opaque_path);
    EXPECT_EQ(parse_url("http://h/x")->origin(), "http://h:80");
    EXPECT_EQ(parse_url("https://H:443/x")->origin(), "https://h:443");
    EXPECT_EQ(parse_url("http://u:p@h:81/")->href_without_credentials(), "http://h:81/");
}

// pop_empty_path_segment drops a final empty segment left by a trailing slash, but never the root
// "/". push_path_segment encodes slash, question mark, percent, non-ASCII, controls, and, for
// special schemes, backslash. It drops tabs and newlines and ignores "." and "..". An empty
// segment on the bare root adds no second slash.
TEST(Url, PathSegmentSetter) {
    struct Case {
        const char* base;
        std::vector<std::string> segments;
        const char* href;
    };
    const Case cases[] = {
        {"http://h/api/v1", {"teams"}, "http://h/api/v1/teams"},
        {"http://h", {"health"}, "http://h/health"},
        {"http://h/api/v1", {"a b", "c/d", "e?f", "50%", "é"}, "http://h/api/v1/a%20b/c%2Fd/e%3Ff/50%25/%C3%A9"},
        {"http://h/api/v1", {"teams", "", "x"}, "http://h/api/v1/teams//x"},
        {"http://h", {"", "x"}, "http://h/x"},
        {"http://h/api/v1", {".", "..", "x"}, "http://h/api/v1/x"},
        {"http://h/api/v1", {"a\tb\nc\rd"}, "http://h/api/v1/abcd"},
        {"http://h/p", {"#\"<>`{}"}, "http://h/p/%23%22%3C%3E%60%7B%7D"},
        {"http://h/p", {std::string("\x01\x7f", 2)}, "http://h/p/%01%7F"},
        {"http://h/p", {"a\\b"}, "http://h/p/a%5Cb"},
        {"foo://h/p", {"a\\b"}, "foo://h/p/a\\b"},
        {"http://h/p", {"~!$&'()*+,;=:@[]|^"}, "http://h/p/~!$&'()*+,;=:@[]|^"},
    };
    for (const auto& c : cases) {
        Url url = *parse_url(c.base);
        pop_empty_path_segment(url);
        for (const auto& s : c.segments) push_path_segment(url, s);
        EXPECT_EQ(url.href(), c.href) << c.base;
    }
    Url trailing = *parse_url("http://h/a/");
    pop_empty_path_segment(trailing);
    EXPECT_EQ(trailing.path, "/a");
    Url root = *parse_url("http://h/");
    pop_empty_path_segment(root);
    EXPECT_EQ(root.path, "/");
}

TEST(Url, FormEncoding) {
    EXPECT_EQ(form_urlencode({{"q", "a b"}, {"tag", "x"}, {"tag", "y"}}), "q=a+b&tag=x&tag=y");
    // Form encoding leaves letters, digits and * - . _ as they are and writes space as +.
    // Everything else is percent-encoded, including ~ and the UTF-8 bytes of é.
    EXPECT_EQ(form_urlencode_component("aZ09*-._ ~!'()/?&=+é"), "aZ09*-._+%7E%21%27%28%29%2F%3F%26%3D%2B%C3%A9");
    EXPECT_EQ(form_urlencode({}), "");

    Url url = *parse_url("http://h/x");
    // An empty list leaves the URL untouched, not even adding "?". Later pairs join with "&", and
    // an existing empty query is filled while the fragment stays after it.
    append_query_pairs(url, {});
    EXPECT_EQ(url.href(), "http://h/x");
    append_query_pairs(url, {{"a", "1"}});
    EXPECT_EQ(url.href(), "http://h/x?a=1");
    append_query_pairs(url, {{"b", "2"}});
    EXPECT_EQ(url.href(), "http://h/x?a=1&b=2");
    Url empty_query = *parse_url("http://h/x?#frag");
    append_query_pairs(empty_query, {{"a", "1"}});
    EXPECT_EQ(empty_query.href(), "http://h/x?a=1#frag");
}

TEST(Url, RedactsCredentialsInText) {
    EXPECT_EQ(redact_url_credentials("http://u:secret@h:1/x@y"), "http://h:1/x@y");
    EXPECT_EQ(redact_url_credentials("http://h/x"), "http://h/x");
    // Only the authority loses credentials: the "@" in the path of the first case stays, and
    // "u:secret@h", which has no "//", comes back unchanged.
    EXPECT_EQ(redact_url_credentials("u:secret@h"), "u:secret@h");
}
