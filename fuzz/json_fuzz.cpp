// The strict JSON reader and the records read from the backend's answers and
// from the session cache files. Modes:
//   0  parse (duplicate keys refused or not, nesting limit from the input),
//      then the compact text of the value parses back to the same value;
//   1  a session cache file: what reads is written and reads back the same;
//   2  every record reader over one parsed value;
//   3  the claims of a bearer token (its middle part as base64url JSON);
//   4  a list read with its elements' texts: each text parses to the element
//      the plain reading gives, and the rest of the value is the same.
#include <cstdint>
#include <string>

#include "auth/device.hpp"
#include "auth/session.hpp"
#include "context.hpp"
#include "fuzz_input.hpp"
#include "platform/json.hpp"

using namespace kestrune;
using kestrune::fuzz::check;

namespace {

// The value a plain parse gives, the list's elements set back from their texts.
void check_element_texts(std::string_view text) {
    json::ElementTexts elements{"items", {}, false};
    auto value = json::parse(text, {}, elements);
    auto plain = json::parse(text);
    check(value.has_value() == plain.has_value());
    if (!value) {
        check(value.error() == plain.error());
        return;
    }
    if (!elements.complete) {
        check(*value == *plain);
        return;
    }
    json::Json* list = value->is_array() ? &*value : nullptr;
    if (!list && value->is_object()) {
        auto found = value->find("items");
        if (found != value->end() && found->is_array()) list = &*found;
    }
    // With no list to read, there are no texts.
    if (!list) check(elements.texts.empty());
    if (!list) {
        check(*value == *plain);
        return;
    }
    check(list->size() == elements.texts.size());
    json::CompactArray kept;
    for (std::size_t i = 0; i < elements.texts.size(); ++i) {
        check((*list)[i].is_null());
        kept.push_back_text(elements.texts[i]);
        auto element = json::parse(elements.texts[i]);
        check(element.has_value());
        (*list)[i] = std::move(*element);
    }
    check(*value == *plain);
    for (std::size_t i = 0; i < kept.size(); ++i) check(kept.at(i) == (*list)[i]);
}

bool same_user(const SessionUser& a, const SessionUser& b) { return a.id == b.id && a.username == b.username; }

bool same_cache(const SessionCache& a, const SessionCache& b) {
    return a.access_token == b.access_token && a.refresh_token == b.refresh_token && a.expires_at == b.expires_at &&
           same_user(a.user, b.user);
}

void read_records(const json::Json& value) {
    read_session_user(value);
    read_login_response(value);
    if (auto cache = read_session_cache(value)) {
        auto again = parse_session_cache(format_session_cache(*cache));
        check(again.has_value() && same_cache(*again, *cache));
    }
    read_device_authorization(value);
    read_team(value);
    read_environment(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::bytes(data, size);
    switch (fuzz::mode(input, 5)) {
    case 0: {
        json::ParseOptions options;
        if (!input.empty()) {
            options.reject_duplicate_keys = input[0] & 1;
            options.max_depth = static_cast<unsigned char>(input[0]) >> 1;
            input.remove_prefix(1);
        }
        auto value = json::parse(input, options);
        if (!value) {
            check(value.error().find("at line ") != std::string::npos);
            break;
        }
        json::describe(*value);
        std::string compact = json::dump_compact(*value);
        auto again = json::parse(compact, options);
        check(again.has_value() && *again == *value);
        check(json::dump_compact(*again) == compact);
        break;
    }
    case 1:
        if (auto cache = parse_session_cache(input)) {
            std::string written = format_session_cache(*cache);
            auto again = parse_session_cache(written);
            check(again.has_value() && same_cache(*again, *cache));
            check(format_session_cache(*again) == written);
        }
        break;
    case 2:
        if (auto value = json::parse(input)) read_records(*value);
        break;
    case 3:
        decode_token_claims(input);
        break;
    case 4:
        check_element_texts(input);
        break;
    }
    return 0;
}
