// `jira`: one Jira integration, addressed by its id as typed: its status
// rules, secrets, write-back, events and outbound jobs. Every subcommand sends
// one request and shows the answer as it comes.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

struct JiraRules {
    std::string integration_id;
};
struct JiraSetRules {
    std::string integration_id;
    std::string data;  // a DATA argument: inline JSON, @FILE or -
};
struct JiraRotateSecret {
    std::string integration_id;
};
struct JiraWebhookSecret {
    std::string integration_id;
    bool delete_ = false;
};
struct JiraWriteback {
    std::string integration_id;
    std::string data;
};
struct JiraWritebackTest {
    std::string integration_id;
};
struct JiraWritebackResume {
    std::string integration_id;
};
struct JiraEvents {
    std::string integration_id;
};
struct JiraJobs {
    std::string integration_id;
};
struct JiraRetry {
    std::string integration_id;
    std::string job_id;
};

struct JiraArgs {
    std::variant<JiraRules, JiraSetRules, JiraRotateSecret, JiraWebhookSecret, JiraWriteback, JiraWritebackTest,
                 JiraWritebackResume, JiraEvents, JiraJobs, JiraRetry>
        command;

    static constexpr std::string_view word = "jira";
    static constexpr std::string_view about = "Jira integrations";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<JiraArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, JiraArgs args);

}  // namespace kestrune
