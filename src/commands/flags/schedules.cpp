// `flags schedules`, `schedule`, `unschedule` and `reschedule`: scheduled changes.
#include "commands/flags/bodies.hpp"
#include "commands/inputs.hpp"
#include "commands/requests.hpp"

namespace kestrune {

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Schedules& schedules) {
    return send_for_flag(connection, schedules.id_or_key, HttpMethod::get(), {"scheduled-changes"}, std::nullopt);
}

// Times and time zones are text here: the backend parses and judges them.
// Options are sent with any action; the backend matches them to it.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Schedule& schedule) {
    Json body{{"action", schedule_action_wire_value(schedule.action)},
              {"scheduledAt", schedule.at},
              {"reason", schedule.reason}};
    if (schedule.stage) body["stageId"] = *schedule.stage;
    if (schedule.requested_status) body["requestedStatus"] = *schedule.requested_status;
    // Read before the flag lookup, so a bad payload costs no request.
    if (schedule.payload) {
        auto payload = read_data_arg(*schedule.payload);
        if (!payload) return fail(payload.error());
        body["payload"] = std::move(*payload);
    }
    if (schedule.timezone) body["timezone"] = *schedule.timezone;
    return send_for_flag(connection, schedule.id_or_key, HttpMethod::post(), {"scheduled-changes"}, body);
}

// A change is addressed by its own id: no flag and no team is looked up.
Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Unschedule& unschedule) {
    Json body = Json::object();
    if (unschedule.reason) body["reason"] = *unschedule.reason;
    return send_as_outcome(connection.client, HttpMethod::patch(), {"scheduled-changes", unschedule.change_id, "cancel"},
                           {}, body);
}

Result<CommandOutcome> run_subcommand(const Connection& connection, const FlagsArgs::Reschedule& reschedule) {
    Json body{{"scheduledAt", reschedule.at}};
    if (reschedule.reason) body["reason"] = *reschedule.reason;
    if (reschedule.timezone) body["timezone"] = *reschedule.timezone;
    return send_as_outcome(connection.client, HttpMethod::patch(),
                           {"scheduled-changes", reschedule.change_id, "reschedule"}, {}, body);
}

}  // namespace kestrune
