// Grammar of the `notifications` family: settings, channels and preferences.
#pragma once

#include <string>
#include <variant>

#include "platform/argparse.hpp"

namespace kestrune {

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
    std::variant<Show, Channel, Preference> command;
};

void augment_notifications_args(argparse::Command& cmd);
argparse::ParseResult<NotificationsArgs> notifications_args_from_matches(const argparse::Matches& matches);

}  // namespace kestrune
