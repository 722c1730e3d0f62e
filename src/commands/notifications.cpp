/*
 * Maps each `notifications` subcommand to one account request. `show` reads the settings with GET,
 * while `channel` and `preference` PUT a JSON body to a path ending in the id the user typed. read
 * turns the chosen subcommand into the variant in NotificationsArgs, plan_notifications turns that
 * variant into a request, and send_planned sends it.
 */
#include "commands/notifications.hpp"

#include "api.hpp"
#include "commands/account_requests.hpp"

namespace kestrune {

using argparse::Command;
using argparse::Matches;
using argparse::required_text;

namespace {

// Show and Channel are tested first, so the final std::get can only see Preference. The typed id
// is both a path segment and a separate argument, passed with a label for it.
Result<AccountRequest> plan_notifications(const NotificationsArgs& args) {
    using Args = NotificationsArgs;
    if (std::holds_alternative<Args::Show>(args.command))
        return without_body(HttpMethod::get(), {"notifications", "settings"});
    if (auto* c = std::get_if<Args::Channel>(&args.command))
        return data_request(HttpMethod::put(), {"notifications", "channels", c->channel}, c->data, c->channel,
                            "channel");
    const auto& c = std::get<Args::Preference>(args.command);
    return data_request(HttpMethod::put(), {"notifications", "preferences", c.notification_type}, c.data,
                        c.notification_type, "notification type");
}

}  // namespace

void NotificationsArgs::grammar(argparse::Command& cmd) {
    cmd.subcommand(Command("show", "Show notification settings"));
    cmd.subcommand(with_id_and_data(Command("channel", "Configure a channel (JSON body)"), "channel", "CHANNEL"));
    cmd.subcommand(with_id_and_data(Command("preference", "Configure a notification type (JSON body)"),
                                    "notification_type", "NOTIFICATION_TYPE"));
    cmd.require_subcommand();
}

argparse::ParseResult<NotificationsArgs> NotificationsArgs::read(const argparse::Matches& matches) {
    auto chosen = argparse::chosen_subcommand(matches);
    if (!chosen) return std::unexpected(chosen.error());
    std::string_view name = chosen->word;
    const Matches& m = *chosen->matches;
    argparse::RequiredValues r(m);
    using Args = NotificationsArgs;
    // show takes no values, so it skips the required-value reader.
    if (name == "show") return Args{Args::Show{}};
    if (name == "channel") return r.result(Args{Args::Channel{r.text("channel"), r.text("data")}});
    if (name == "preference") return r.result(Args{Args::Preference{r.text("notification_type"), r.text("data")}});
    // Reached only for a subcommand word not handled above.
    return std::unexpected(argparse::unknown_subcommand_error(name));
}

Result<CommandOutcome> run(CommandContext& context, NotificationsArgs args) {
    return send_planned(context, plan_notifications(args));
}

}  // namespace kestrune
