// Reading gzip bodies back in tests, with zlib's own RFC 1952 reader.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <zlib.h>

namespace kestrune::testing {

// The data of exactly one gzip member, or nothing when the bytes are not one
// complete member (bad header, bad CRC or length, trailing bytes).
inline std::optional<std::string> gunzip(std::string_view bytes) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, 16 + 15) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string out;
    char buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete) return std::nullopt;
    return out;
}

}  // namespace kestrune::testing
