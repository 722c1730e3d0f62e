// `sso`: single sign-on provider mappings, SCIM provisioning and tokens, and
// the SSO settings; one request each, the answer shown as it comes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct SsoArgs {
    struct Mappings {
        std::string provider_id;
    };
    struct SetMappings {
        std::string provider_id;
        std::string data;
    };
    struct Test {
        std::string provider_id;
    };
    struct Scim {
        std::string provider_id;
    };
    struct ScimTokens {
        std::string provider_id;
    };
    struct CreateScimToken {
        std::string provider_id;
        std::string name;
        std::optional<std::string> expires_at;  // as typed; checked, never reformatted
    };
    struct RevokeScimToken {
        std::string provider_id;
        std::string token_id;
    };
    struct Settings {};
    struct SetSettings {
        std::string data;
    };
    std::variant<Mappings, SetMappings, Test, Scim, ScimTokens, CreateScimToken, RevokeScimToken, Settings,
                 SetSettings>
        command;

    static constexpr std::string_view word = "sso";
    static constexpr std::string_view about = "SSO mappings and settings";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<SsoArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, SsoArgs args);

}  // namespace kestrune
