// How an answer of the backend is read: any status, any headers' Retry-After
// and any bytes as the body give a value or an API error, never a crash, and
// the error prints both as text and as a JSON document. A list answer read
// with its items kept as texts gives the same items and the same error.
// Input: two bytes of status (big-endian), the Retry-After value up to the
// first NUL, then the body.
#include <cstdint>
#include <string>

#include "api.hpp"
#include "errors.hpp"
#include "fuzz_input.hpp"
#include "platform/json.hpp"

using namespace kestrune;
using kestrune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    HttpAnswer answer;
    answer.status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    std::string_view rest = fuzz::bytes(data + 2, size - 2);
    std::size_t nul = rest.find('\0');
    if (nul != std::string_view::npos) {
        answer.headers.push_back({"Retry-After", std::string(rest.substr(0, nul))});
        rest.remove_prefix(nul + 1);
    }
    answer.body = std::string(rest);

    auto result = read_response(answer);
    bool success = answer.status >= 200 && answer.status <= 299;
    check(result.has_value() == success);
    if (!result) {
        error_to_string(result.error());
        json::dump_compact(error_document(result.error()));
        check(result.error().exit_code() != 0);
    }

    std::optional<json::CompactArray> texts;
    auto kept = read_answer(answer, &texts);
    check(kept.has_value() == success);
    if (!kept) {
        check(error_to_string(kept.error()) == error_to_string(result.error()));
        check(error_document(kept.error()) == error_document(result.error()));
        return 0;
    }
    if (!texts) {
        check(*kept == *result);
        return 0;
    }
    // The items are left null in the value; their texts read back to them.
    // An answer that holds no list has no texts.
    bool listed = result->is_array() ||
                  (result->is_object() && result->contains("items") && (*result)["items"].is_array());
    if (!listed) {
        check(texts->empty() && *kept == *result);
        return 0;
    }
    const json::Json& whole = result->is_array() ? *result : (*result)["items"];
    json::Json& list = kept->is_array() ? *kept : (*kept)["items"];
    check(list.is_array() && list.size() == texts->size() && whole.size() == texts->size());
    for (std::size_t i = 0; i < texts->size(); ++i) {
        check(list[i].is_null());
        list[i] = texts->at(i);
    }
    check(*kept == *result);
    return 0;
}
