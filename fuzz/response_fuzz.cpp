// How an answer of the backend is read: any status, any headers' Retry-After
// and any bytes as the body give a value or an API error, never a crash, and
// the error prints both as text and as a JSON document.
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
    return 0;
}
