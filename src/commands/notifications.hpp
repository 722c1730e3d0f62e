// `notifications`: notification settings, channels and preferences; one
// request each.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "errors.hpp"
#include "platform/argparse.hpp"
#include "render.hpp"
#include "run.hpp"

namespace kestrune {

// Parsed form of `notifications`. command holds exactly one of the three subcommands, as filled by
// read from the chosen subcommand.
struct NotificationsArgs {
    struct Show {};
    struct Channel {
        std::string channel;
        // The JSON body for the channel, as the user typed it.
        std::string data;
    };
    struct Preference {
        std::string notification_type;
        std::string data;
    };
    // A default-constructed value holds Show, the first alternative.
    std::variant<Show, Channel, Preference> command;

    static constexpr std::string_view word = "notifications";
    static constexpr std::string_view about = "Notification settings";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<NotificationsArgs> read(const argparse::Matches& matches);
};

Result<CommandOutcome> run(CommandContext& context, NotificationsArgs args);

}  // namespace kestrune
