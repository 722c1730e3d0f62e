#include "platform/gzip.hpp"

#include <cerrno>
#include <cstring>
#include <new>

#include <zlib.h>

#include "platform/memory.hpp"

namespace kestrune::gzip {

namespace {

bool allocation_fault = false;

voidpf refuse_allocation(voidpf, uInt, uInt) { return Z_NULL; }

// zlib reports running out of memory as a result code: it is thrown, as
// memory running out is everywhere else. Any other failure is EIO.
std::error_code zlib_error(int code) {
    if (code == Z_MEM_ERROR) memory::throw_out_of_memory();
    return std::error_code(EIO, std::generic_category());
}

// Frees the deflate state however compress leaves, a failed allocation of
// the output included.
struct DeflateState {
    z_stream stream;
    bool open = false;
    DeflateState() { std::memset(&stream, 0, sizeof stream); }
    ~DeflateState() {
        if (open) deflateEnd(&stream);
    }
    DeflateState(const DeflateState&) = delete;
    DeflateState& operator=(const DeflateState&) = delete;
};

}  // namespace

std::expected<std::string, std::error_code> compress(std::string_view data, int level) {
    DeflateState state;
    z_stream& stream = state.stream;
    if (allocation_fault) stream.zalloc = refuse_allocation;
    // 15 window bits plus 16 asks for the gzip framing.
    int rc = deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return std::unexpected(zlib_error(rc));
    state.open = true;

    gz_header header;
    std::memset(&header, 0, sizeof header);
    header.os = 255;
    rc = deflateSetHeader(&stream, &header);
    if (rc != Z_OK) return std::unexpected(zlib_error(rc));

    std::string out;
    out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    // Inputs larger than one uInt go in several steps.
    std::size_t fed = 0;
    while (true) {
        std::size_t left = data.size() - fed;
        uInt chunk = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
        stream.avail_in = chunk;
        int flush = fed + chunk == data.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            std::size_t produced = stream.total_out;
            if (out.size() - produced < 65536) out.resize(out.size() * 2 + 65536);
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
            std::size_t room = out.size() - produced;
            stream.avail_out = room > 0x40000000u ? 0x40000000u : static_cast<uInt>(room);
            rc = deflate(&stream, flush);
            if (rc == Z_STREAM_ERROR) return std::unexpected(zlib_error(rc));
        } while (stream.avail_in > 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        fed += chunk;
        if (flush == Z_FINISH) break;
    }
    out.resize(stream.total_out);
    return out;
}

namespace test_hooks {
void set_allocation_fault(bool fault) { allocation_fault = fault; }
}  // namespace test_hooks

}  // namespace kestrune::gzip
