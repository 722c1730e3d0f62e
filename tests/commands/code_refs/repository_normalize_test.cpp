#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/code_refs/repository.hpp"

using namespace kestrune;

namespace {

struct NormalizeCase {
    std::string input;
    std::optional<std::string> expected;
};

TEST(NormalizeRemoteUrl, Table) {
    const NormalizeCase cases[] = {
        // URL form: scheme, credentials and port dropped, host lowered, ".git" stripped.
        {"https://bob:s3cret@GitHost.Example:8443/acme/shop.git", "githost.example/acme/shop"},
        {"ssh://git@GitHost.Example:22/acme/shop/", "githost.example/acme/shop"},
        {"git+ssh://GitHost.Example/acme/shop", "githost.example/acme/shop"},
        {"https://h.example:/acme/shop", "h.example/acme/shop"},
        {"https://h.example:http/acme/shop", "h.example:http/acme/shop"},  // not a port
        {"https://h.example/acme/shop?token=abc", "h.example/acme/shop"},
        {"https://h.example/acme/shop#readme", "h.example/acme/shop"},
        {"https://h.example/acme/shop.git/", "h.example/acme/shop"},
        {"https://h.example///acme/shop///", "h.example/acme/shop"},
        // The last "@" counts, also one in the path: no credential survives.
        {"https://tok:p@ss@h.example/acme/shop", "h.example/acme/shop"},
        {"https://tok:pa/ss@h.example/acme/shop", "h.example/acme/shop"},
        {"https://h.example/ac@me/shop", "me/shop"},
        // scp-like and bare forms.
        {"git@GitHost.Example:group/sub/shop.git", "githost.example/group/sub/shop"},
        {"GitHost.Example/acme/shop", "githost.example/acme/shop"},
        {"GitHost.Example:Acme/Shop.GIT", "githost.example/Acme/Shop.GIT"},
        {"h.example:8443/acme", "h.example/8443/acme"},  // no port in the scp-like form
        {"h.example/a:b", "h.example/a:b"},               // "/" before ":" is host/path
        {"  \thttps://h.example/acme/shop.git\n ", "h.example/acme/shop"},
        {"H\xC3\x96ST.example/\xC3\x9C" "ber/shop", "h\xC3\x96st.example/\xC3\x9C" "ber/shop"},  // only A-Z lowered
        {"h.example/acme/.git", "h.example/acme"},
        // Nothing to name.
        {"acme", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"https://h.example", std::nullopt},
        {"https://h.example/", std::nullopt},
        {"https://h.example/.git", std::nullopt},
        {"/srv/git/shop.git", std::nullopt},
        {"file:///srv/git/shop.git", std::nullopt},
        {"h.example:", std::nullopt},
        {"?h.example/acme", std::nullopt},
        {"user@", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_remote_url(c.input), c.expected) << "input: " << c.input;
}

TEST(UrlWithoutUserinfo, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://bob:s3cret@h.example", "https://h.example"},
        {"https://bob:s3cret@h.example:8443/x", "https://h.example:8443/x"},
        {"https://tok:p@ss@h.example", "https://h.example"},
        {"https://tok:pa/ss@h.example", "https://h.example"},
        {"git@h.example:", "h.example:"},
        {"https://h.example?mail=a@b", "https://h.example?mail=a@b"},  // query, not user-info
        {"acme", "acme"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(url_without_userinfo(input), expected) << input;
}

struct BrowseCase {
    std::optional<std::string> option;
    std::string name;
    std::optional<std::string> expected;
};

TEST(BrowseUrlTemplate, Table) {
    const BrowseCase cases[] = {
        {std::nullopt, "github.com/acme/shop", "https://github.com/acme/shop/blob/{commit}/{path}#L{line}"},
        {std::nullopt, "gitlab.com/g/sub/shop", "https://gitlab.com/g/sub/shop/-/blob/{commit}/{path}#L{line}"},
        {std::nullopt, "ghe.example/acme/shop", std::nullopt},
        {std::nullopt, "gitlab.example/acme/shop", std::nullopt},
        {std::nullopt, "github.com.evil.example/acme/shop", std::nullopt},
        {std::string("https://x/{branch}/{path}"), "github.com/acme/shop", "https://x/{branch}/{path}"},
        {std::string(" unchecked "), "ghe.example/acme/shop", " unchecked "},
    };
    for (const auto& c : cases) EXPECT_EQ(browse_url_template_for(c.option, c.name), c.expected) << c.name;
}

}  // namespace
