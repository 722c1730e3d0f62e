// Writes a starting corpus for snapshot_fuzz into the directory given:
// signed snapshots with their keys, payloads, trusted keys and times.
#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/base64.hpp"
#include "snapshot_format.hpp"

using namespace kestrune;

namespace {

// Base-128 with the low seven bits first and the high bit set on every byte but the last; e.g. 300
// gives 0xAC 0x02.
std::string varint(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
}

// Length-delimited field: a varint key of the field number shifted left three with wire type 2,
// then the byte count, then the bytes; field(1, "team-1") starts 0x0A 0x06.
std::string field(int number, std::string_view bytes) {
    return varint(static_cast<std::uint64_t>(number) << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}

// Wire type 0; a negative value is cast to 64 bits, so -1 takes ten varint bytes.
std::string int_field(int number, std::int64_t value) {
    return varint(static_cast<std::uint64_t>(number) << 3) + varint(static_cast<std::uint64_t>(value));
}

// Each seed is one mode byte followed by the input, so mode 0 writes a NUL byte first.
void write(const std::string& dir, const std::string& name, char mode, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << mode << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    // A failed sodium_init also ends with the usage text and status 2.
    if (argc != 2 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: snapshot_seeds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    Ed25519PublicKey key;
    std::copy(pk, pk + 32, key.begin());
    std::string key_id = derive_key_id(key);
    std::string trusted = key_id + ":" +
        base64::encode(std::string(reinterpret_cast<char*>(pk), 32), base64::Alphabet::Standard, base64::Padding::Required);

    // Field 5 comes twice, once empty, and field 2 twice, the second negative, so the corpus holds
    // repeated and negative values.
    std::string payload = field(1, "team-1") + int_field(2, 1700000000123) + field(3, "backend") + field(4, "2.0.1") +
                          field(5, "{\"key\":\"a\"}") + field(5, "") + int_field(2, -1);
    std::string message = snapshot_signed_message(payload);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    // The signature covers snapshot_signed_message(payload), not the raw payload; the bytes after
    // field 4 are appended as they stand.
    std::string file = field(1, payload) + field(2, "ed25519") + field(3, key_id) +
                       field(4, std::string(reinterpret_cast<char*>(sig), sizeof sig)) + "\x2b\x08\x01\x2c" + "\x35" "abcd";

    write(dir, "snapshot", 0, file);
    write(dir, "payload", 1, payload);
    write(dir, "key", 2, trusted);
    write(dir, "key-small-order", 2, "esk_0:AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    // The trusted key line, a newline, one NUL byte, then the signed snapshot.
    write(dir, "check", 3, trusted + "\n" + std::string(1, '\0') + file);
    write(dir, "time", 4, "2027-01-01T08:00:00.123456+02:00");
    write(dir, "base64", 4, "Zm9vYmE=");
    write(dir, "point", 5, std::string(reinterpret_cast<char*>(pk), 32));
    write(dir, "point-neutral", 5, std::string(1, '\x01') + std::string(31, '\0'));
    return 0;
}
