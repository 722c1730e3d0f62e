// Signed edge snapshot files: the two messages they hold, trusted keys, the
// signed message and its strict Ed25519 check, and the whole offline check
// of a file's bytes against a list of trusted-key texts.
//
// The file is a SignedEdgeSnapshot (1 payload, 2 alg, 3 key_id, 4 signature)
// whose payload is an encoded EdgeSnapshotPayload (1 team_id,
// 2 generated_at_unix_ms, 3 source, 4 backend_version, 5 features). A field
// given twice keeps its last occurrence; unknown fields are skipped.
//
// Kept free of the program's error types so the fuzz target builds with
// clang; snapshot_verify.hpp turns the results into the command's outcome.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/protobuf.hpp"

namespace kestrune {

// Views into the decoded buffer, which must outlive them.
struct SignedEdgeSnapshot {
    std::string_view payload;
    std::string_view alg;
    std::string_view key_id;
    std::string_view signature;
};

struct EdgeSnapshotPayload {
    std::string_view team_id;
    std::int64_t generated_at_unix_ms = 0;
    std::string_view source;
    std::string_view backend_version;
    std::uint64_t feature_count = 0;  // the entries are opaque: only counted
};

// On failure the error names the message and field it happened in, if any.
std::optional<protobuf::DecodeError> decode_signed_snapshot(std::string_view bytes, SignedEdgeSnapshot& out);
std::optional<protobuf::DecodeError> decode_snapshot_payload(std::string_view bytes, EdgeSnapshotPayload& out);

using Ed25519PublicKey = std::array<unsigned char, 32>;

struct TrustedKey {
    std::string key_id;  // exactly as given before the ':'
    Ed25519PublicKey public_key{};
};

// "esk_" and the first 16 lower-case hex digits of the key's SHA-256 digest.
std::string derive_key_id(const Ed25519PublicKey& public_key);

// "<key_id>:<base64 public key>" (standard alphabet, padded). Returns the key
// or one of the reasons "expected <key_id>:<base64 public key>", "the key ID
// is empty", "the public key is not base64", "the public key is not 32
// bytes", "key id does not match public key", "the public key is not a valid
// Ed25519 key". A key of small order is accepted here; no signature verifies
// under it.
std::variant<TrustedKey, std::string> parse_trusted_key(std::string_view text);

// RFC 8032 point decoding: the encoded y is below 2^255 - 19 and a matching
// x exists (x = 0 only with a clear sign bit).
bool is_ed25519_point(const Ed25519PublicKey& encoded);

// "kestrune-edge-snapshot-v1" followed by the SHA-256 digest of the payload.
std::string snapshot_signed_message(std::string_view payload);

// Cofactorless Ed25519 with canonical S and no small-order R or key.
bool verify_ed25519_strict(std::string_view signature, std::string_view message, const Ed25519PublicKey& public_key);

// The instant as "2023-11-14T22:13:20.123+00:00", or "" outside the years
// that can be written.
std::string generated_at_text(std::int64_t unix_ms);

struct SnapshotSummary {
    std::string team_id;
    std::int64_t generated_at_unix_ms = 0;
    std::string generated_at;
    std::uint64_t feature_count = 0;
    std::string key_id;
};

// Checks a snapshot file's bytes against the trusted-key texts (in
// command-line order): parses the keys, rejects duplicate ids, decodes the
// file, checks the algorithm, finds the key, verifies the signature, and only
// then decodes the payload. Returns the summary, or the reason it is not
// verified ("no trusted key given", "duplicate trusted key 'esk_...'", ...).
std::variant<SnapshotSummary, std::string> check_snapshot(std::string_view file_bytes,
                                                          const std::vector<std::string>& trusted_keys);

}  // namespace kestrune
