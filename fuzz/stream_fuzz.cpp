// One message of the live stream as `watch` takes it: any payload, text or
// binary, is a line to print (one line: no line break in it) or an error
// that prints both as text and as a JSON document.
#include <cstdint>
#include <string>

#include "commands/watch.hpp"
#include "errors.hpp"
#include "fuzz_input.hpp"
#include "platform/json.hpp"
#include "platform/unicode.hpp"

using namespace kestrune;
using kestrune::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    bool binary = data[0] & 1;
    std::string payload(fuzz::bytes(data + 1, size - 1));
    auto read = read_stream_message(payload, binary);
    if (auto* line = std::get_if<StreamLine>(&read)) {
        // A JSON value prints compact, so on one line; other text as it came.
        if (json::parse(binary ? unicode::lossy_utf8(payload) : payload))
            check(line->text.find('\n') == std::string::npos);
        if (binary) check(unicode::is_valid_utf8(line->text));
    } else {
        const auto& error = std::get<StreamError>(read);
        check(error.body.is_object());
        CliError ended = stream_error(error.code, error.body);
        error_to_string(ended);
        json::dump_compact(error_document(ended));
    }
    return 0;
}
