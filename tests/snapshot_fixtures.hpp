// Builders for snapshot files in tests: a small Protocol Buffers encoder,
// Ed25519 signers made on the spot, and the forgeries a strict verifier
// must refuse.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace snaptest {

using Bytes32 = std::array<unsigned char, 32>;

std::string varint(std::uint64_t value);
std::string field_key(std::uint32_t number, unsigned wire_type);
std::string bytes_field(std::uint32_t number, std::string_view bytes);
std::string varint_field(std::uint32_t number, std::uint64_t value);
std::string as_string(const unsigned char* data, std::size_t size);
std::string hex(std::string_view bytes);
Bytes32 from_hex(std::string_view hex);

// "<key_id>:<base64 public key>" for any 32 bytes.
std::string trusted_key_text(const Bytes32& public_key);

struct Signer {
    Bytes32 public_key{};
    std::array<unsigned char, 64> secret_key{};

    std::string key_id() const;
    std::string trusted_key() const;
    // Ed25519 over exactly these bytes.
    std::string sign(std::string_view message) const;
    // Ed25519 over the snapshot's signed message for this payload.
    std::string sign_payload(std::string_view payload) const;
    // The clamped secret scalar, reduced modulo the group order.
    Bytes32 secret_scalar() const;
};

Signer make_signer();

struct Payload {
    std::string team_id = "team-1";
    std::int64_t generated_at_unix_ms = 1700000000123;
    int features = 3;

    std::string encode() const;
};

// A SignedEdgeSnapshot with the fields in order 1 to 4.
std::string snapshot_file(std::string_view payload, std::string_view alg, std::string_view key_id,
                          std::string_view signature);
// A correctly signed file.
std::string signed_file(const Signer& signer, std::string_view payload);

// S + L, the same point scalar written without reduction.
std::string with_noncanonical_s(std::string_view signature);
// R = the neutral element and S = k·a: satisfies [S]B - [k]A = R for the
// signer's own key, so only the small-order check on R refuses it.
std::string small_order_r_forgery(const Signer& signer, std::string_view message);
// k = SHA-512(R, A, M) reduced modulo L.
Bytes32 challenge(std::string_view r, const Bytes32& public_key, std::string_view message);

// Canonical encodings of points of small order.
Bytes32 neutral_point();
Bytes32 order_two_point();
Bytes32 order_four_point();
Bytes32 order_eight_point();

// A file in a fresh temporary directory; removed with the object.
class TempFile {
public:
    explicit TempFile(std::string_view contents);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace snaptest
