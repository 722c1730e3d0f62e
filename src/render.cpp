// Placeholder rendering until the real renderer lands.
#include "render.hpp"

namespace kestrune {

CommandOutcome message_outcome(std::string text) {
    return CommandOutcome{RenderKind::message(), {}, Json{{"message", std::move(text)}}, 0};
}

std::string pretty_json(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

std::string value_text(const Json* value) {
    if (!value || value->is_null()) return "-";
    if (value->is_string()) return value->get<std::string>();
    return value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string render_output(const Json& output, const RenderKind&, OutputFormat) { return pretty_json(output); }

}  // namespace kestrune
