/*
 * Builds the byte strings that the snapshot tests hand to the verifier. A small Protocol Buffers
 * encoder made of varints, field keys and length-delimited or varint fields composes both payloads
 * and SignedEdgeSnapshot files. Signer wraps a libsodium Ed25519 key pair and signs through
 * snapshot_signed_message, so its signatures cover what the verifier checks. Further helpers
 * derive the secret scalar, the challenge and fixed small-order points to build signatures a
 * strict verifier must refuse. TempFile writes the bytes under a fresh directory so
 * verify_snapshot can read them by path; sodium_init is called only from make_signer.
 */
#include "snapshot_fixtures.hpp"

#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/base64.hpp"
#include "snapshot_format.hpp"

namespace snaptest {

// Emits base-128 groups low bits first, seven value bits per byte, with the high bit set on every
// byte but the last. For 300 (0x12C) the first byte is 0x2C|0x80 = 0xAC, then 300>>7 = 2 gives
// 0x02, so the result is AC 02. Zero yields the single byte 00.
std::string varint(std::uint64_t value) {
    std::string out;
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
    return out;
}

// The key packs the field number above three wire-type bits: field 1 with wire type 2 gives
// (1<<3)|2 = 0x0A. The shift is done in 64 bits, so no 32-bit field number loses bits.
std::string field_key(std::uint32_t number, unsigned wire_type) {
    return varint(static_cast<std::uint64_t>(number) << 3 | wire_type);
}

// Wire type 2 (length-delimited) is the key, then the byte count as a varint, then the raw bytes,
// which may be empty or contain zero bytes.
std::string bytes_field(std::uint32_t number, std::string_view bytes) {
    return field_key(number, 2) + varint(bytes.size()) + std::string(bytes);
}

// Wire type 0; a negative int64 cast to uint64 becomes a ten-byte varint, since all 64 bits are
// set.
std::string varint_field(std::uint32_t number, std::uint64_t value) { return field_key(number, 0) + varint(value); }

std::string as_string(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Lower-case, two digits per byte with the high nibble first, so byte 0xA5 becomes "a5"; tests use
// it to compare 32-byte points as readable text.
std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Reads exactly 64 digits, two per byte in order; any other length throws invalid_argument before
// a byte is parsed.
Bytes32 from_hex(std::string_view text) {
    Bytes32 out{};
    if (text.size() != 64) throw std::invalid_argument("from_hex needs 64 digits");
    for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<unsigned char>(std::stoi(std::string(text.substr(2 * i, 2)), nullptr, 16));
    return out;
}

// Accepts any 32 bytes, on the curve or not, so tests can build trusted-key lines that the parser
// must accept or refuse. Standard base64 with padding turns 32 bytes into 44 characters.
std::string trusted_key_text(const Bytes32& public_key) {
    using namespace kestrune;
    return derive_key_id(public_key) + ":" +
           base64::encode(as_string(public_key.data(), 32), base64::Alphabet::Standard, base64::Padding::Required);
}

std::string Signer::key_id() const { return kestrune::derive_key_id(public_key); }

std::string Signer::trusted_key() const { return trusted_key_text(public_key); }

// Detached signature of crypto_sign_BYTES (64) bytes over the message exactly as given, without
// snapshot framing; tests use it for a signature over the wrong bytes.
std::string Signer::sign(std::string_view message) const {
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key.data());
    return as_string(sig, sizeof sig);
}

std::string Signer::sign_payload(std::string_view payload) const {
    return sign(kestrune::snapshot_signed_message(payload));
}

// Recomputes the secret scalar a from the seed: SHA-512 of the seed, whose lower 32 bytes are
// clamped (low three bits cleared, top bit cleared, bit 254 set) and then reduced modulo L. The
// public key is [a]B, which small_order_r_forgery depends on.
Bytes32 Signer::secret_scalar() const {
    unsigned char seed[crypto_sign_SEEDBYTES];
    crypto_sign_ed25519_sk_to_seed(seed, secret_key.data());
    unsigned char h[crypto_hash_sha512_BYTES];
    crypto_hash_sha512(h, seed, sizeof seed);
    h[0] &= 248;
    h[31] &= 127;
    h[31] |= 64;
    // The zero upper half makes the 64-byte reduction see only the clamped 256-bit value.
    unsigned char wide[64] = {};
    std::copy(h, h + 32, wide);
    Bytes32 a;
    crypto_core_ed25519_scalar_reduce(a.data(), wide);
    return a;
}

// Each call makes a new random key pair; sodium_init may be called repeatedly, and only a negative
// result throws.
Signer make_signer() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    Signer s;
    crypto_sign_keypair(s.public_key.data(), s.secret_key.data());
    return s;
}

// Fields 1 to 4 come first, then one field-5 JSON entry per feature, named by index: features = 3
// gives flag-0, flag-1 and flag-2. A count of zero or less writes no entries.
std::string Payload::encode() const {
    std::string out = bytes_field(1, team_id) + varint_field(2, static_cast<std::uint64_t>(generated_at_unix_ms)) +
                      bytes_field(3, "backend") + bytes_field(4, "2.0.1");
    for (int i = 0; i < features; ++i) out += bytes_field(5, "{\"key\":\"flag-" + std::to_string(i) + "\"}");
    return out;
}

std::string snapshot_file(std::string_view payload, std::string_view alg, std::string_view key_id,
                          std::string_view signature) {
    return bytes_field(1, payload) + bytes_field(2, alg) + bytes_field(3, key_id) + bytes_field(4, signature);
}

std::string signed_file(const Signer& signer, std::string_view payload) {
    return snapshot_file(payload, "ed25519", signer.key_id(), signer.sign_payload(payload));
}

// Adds L to the little-endian S half (bytes 32 to 63) with a byte-wise carry, leaving R unchanged.
// A valid S is below L, and L is below 2^253, so S + L stays below 2^254 and the final carry is
// zero. Expects a 64-byte signature.
std::string with_noncanonical_s(std::string_view signature) {
    // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
    static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                            0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                            0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    std::string out(signature);
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned sum = static_cast<unsigned char>(out[32 + i]) + order[i] + carry;
        out[32 + i] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    return out;
}

// Hashes R, then A, then M in that order and reduces the 64-byte digest modulo L to a 32-byte
// scalar.
Bytes32 challenge(std::string_view r, const Bytes32& public_key, std::string_view message) {
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(r.data()), r.size());
    crypto_hash_sha512_update(&st, public_key.data(), public_key.size());
    crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    unsigned char h[64];
    crypto_hash_sha512_final(&st, h);
    Bytes32 k;
    crypto_core_ed25519_scalar_reduce(k.data(), h);
    return k;
}

// With R the neutral point, the check [S]B = R + [k]A becomes [S]B = [k]A = [k·a]B, so S = k·a mod
// L satisfies it for this signer's key. The message must be the one the verifier hashes,
// snapshot_signed_message of the payload.
std::string small_order_r_forgery(const Signer& signer, std::string_view message) {
    Bytes32 r = neutral_point();
    std::string r_bytes = as_string(r.data(), 32);
    Bytes32 k = challenge(r_bytes, signer.public_key, message);
    Bytes32 a = signer.secret_scalar();
    Bytes32 s;
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());
    return r_bytes + as_string(s.data(), 32);
}

Bytes32 neutral_point() { return from_hex("0100000000000000000000000000000000000000000000000000000000000000"); }
Bytes32 order_two_point() { return from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"); }
Bytes32 order_four_point() { return from_hex("0000000000000000000000000000000000000000000000000000000000000000"); }
Bytes32 order_eight_point() { return from_hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"); }

TempFile::TempFile(std::string_view contents) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-snapshot-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so afterwards pattern names the created
    // directory.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    path_ = dir_ + "/edge.snapshot";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any test opens the path.
    std::ofstream(path_, std::ios::binary) << contents;
}

// The error_code overload of remove_all does not throw, so a failed cleanup is ignored rather than
// escaping the destructor.
TempFile::~TempFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace snaptest
