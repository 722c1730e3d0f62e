// Grammar of the `notifications` family: settings, channels and preferences.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "platform/argparse.hpp"

namespace kestrune {

// One subcommand variant, plus the word, help text, grammar and reader that the argument parser is
// given for `notifications`.
struct NotificationsArgs {
    struct Show {};
    struct Channel {
        std::string channel;
        std::string data;
    };
    struct Preference {
        std::string notification_type;
        std::string data;
    };
    // Channel and Preference each carry their target id and the body text for it.
    std::variant<Show, Channel, Preference> command;

    static constexpr std::string_view word = "notifications";
    static constexpr std::string_view about = "Notification settings";
    static void grammar(argparse::Command& cmd);
    static argparse::ParseResult<NotificationsArgs> read(const argparse::Matches& matches);
};


}  // namespace kestrune
