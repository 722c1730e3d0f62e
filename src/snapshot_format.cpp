/*
 * Checks a signed edge snapshot file against trusted Ed25519 keys and summarizes its payload.
 * check_snapshot drives the sequence: it parses every trusted key text, rejects duplicate key IDs,
 * decodes the outer protobuf envelope and picks the key whose ID matches. It then verifies the
 * signature over a prefixed SHA-256 digest of the payload, and only after that decodes the
 * payload. Each failure is returned as a message string in the variant rather than thrown.
 * libsodium is initialized once, lazily, on the first verification.
 */
#include "snapshot_format.hpp"

#include <memory>
#include <set>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <sodium.h>

#include "platform/base64.hpp"
#include "platform/time.hpp"
#include "platform/unicode.hpp"

namespace kestrune {

namespace {

// The signed message starts with these bytes, followed by the payload digest.
constexpr std::string_view kSignedMessagePrefix = "kestrune-edge-snapshot-v1";

// Views raw digest bytes as chars so they can be appended to a std::string; the view is valid only
// while `data` lives.
std::string_view as_view(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Deleters that free each BIGNUM and the BN_CTX on every early return of is_ed25519_point.
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// A function-local static, so sodium_init runs once; its result is cached, and `>= 0` accepts both
// a first and a repeated initialization.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

// Fields 1 to 4 are payload, alg, key_id and signature; unknown fields are skipped. `out` is reset
// first, so no earlier values leak into a new decode. Returns nullopt on success.
std::optional<protobuf::DecodeError> decode_signed_snapshot(std::string_view bytes, SignedEdgeSnapshot& out) {
    constexpr std::string_view kName = "SignedEdgeSnapshot";
    out = SignedEdgeSnapshot{};
    protobuf::Reader reader(bytes);
    while (!reader.at_end()) {
        protobuf::FieldKey key;
        // A bad key is reported without a field name; a bad value names the message and field.
        if (!reader.read_key(key)) return reader.failure();
        switch (key.number) {
        case 1:
            if (!reader.read_bytes(key, out.payload)) return reader.failure_in(kName, "payload");
            break;
        case 2:
            if (!reader.read_string(key, out.alg)) return reader.failure_in(kName, "alg");
            break;
        case 3:
            if (!reader.read_string(key, out.key_id)) return reader.failure_in(kName, "key_id");
            break;
        case 4:
            if (!reader.read_bytes(key, out.signature)) return reader.failure_in(kName, "signature");
            break;
        default:
            if (!reader.skip_field(key)) return reader.failure();
        }
    }
    return std::nullopt;
}

// Field 5 is counted, not parsed: a payload with three feature entries gives feature_count 3.
std::optional<protobuf::DecodeError> decode_snapshot_payload(std::string_view bytes, EdgeSnapshotPayload& out) {
    constexpr std::string_view kName = "EdgeSnapshotPayload";
    out = EdgeSnapshotPayload{};
    protobuf::Reader reader(bytes);
    while (!reader.at_end()) {
        protobuf::FieldKey key;
        if (!reader.read_key(key)) return reader.failure();
        // Scratch for one feature entry; its content is discarded after the read.
        std::string_view feature;
        switch (key.number) {
        case 1:
            if (!reader.read_string(key, out.team_id)) return reader.failure_in(kName, "team_id");
            break;
        case 2:
            if (!reader.read_int64_field(key, out.generated_at_unix_ms))
                return reader.failure_in(kName, "generated_at_unix_ms");
            break;
        case 3:
            if (!reader.read_string(key, out.source)) return reader.failure_in(kName, "source");
            break;
        case 4:
            if (!reader.read_string(key, out.backend_version)) return reader.failure_in(kName, "backend_version");
            break;
        case 5:
            if (!reader.read_bytes(key, feature)) return reader.failure_in(kName, "features");
            ++out.feature_count;
            break;
        default:
            if (!reader.skip_field(key)) return reader.failure();
        }
    }
    return std::nullopt;
}

// "esk_" followed by the first 8 bytes of the key's SHA-256 in lowercase hex, so every ID is 4 +
// 16 = 20 characters.
std::string derive_key_id(const Ed25519PublicKey& public_key) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, public_key.data(), public_key.size());
    std::string id = "esk_";
    for (int i = 0; i < 8; ++i) id += fmt::format("{:02x}", digest[i]);
    return id;
}

// True when the 32 bytes decode to a point on the curve: the low 255 bits, little-endian, are y
// and the top bit is the sign of x. A point exists when x^2 derived from y is a square mod p. Any
// allocation or arithmetic failure also gives false.
bool is_ed25519_point(const Ed25519PublicKey& encoded) {
    // x^2 = (y^2 - 1) / (d y^2 + 1) over p = 2^255 - 19, d = -121665 / 121666.
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    Bn p(BN_new()), y(BN_new()), d(BN_new()), one(BN_new()), y2(BN_new()), u(BN_new()), v(BN_new()),
        x2(BN_new()), t(BN_new()), inverse(BN_new());
    if (!ctx || !p || !y || !d || !one || !y2 || !u || !v || !x2 || !t || !inverse) return false;

    // A copy, so clearing the sign bit leaves the caller's key unchanged.
    Ed25519PublicKey y_bytes = encoded;
    bool x_odd = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;
    if (!BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get())) return false;
    if (!BN_set_bit(p.get(), 255) || !BN_sub_word(p.get(), 19) || !BN_one(one.get())) return false;
    if (BN_cmp(y.get(), p.get()) >= 0) return false;  // a second encoding of y

    // d = (p - 121665) * 121666^-1 mod p
    if (!BN_set_word(t.get(), 121666) || !BN_mod_inverse(inverse.get(), t.get(), p.get(), ctx.get())) return false;
    // p - 121665 is -121665 mod p, so d becomes -121665 times the inverse of 121666.
    if (!BN_copy(d.get(), p.get()) || !BN_sub_word(d.get(), 121665)) return false;
    if (!BN_mod_mul(d.get(), d.get(), inverse.get(), p.get(), ctx.get())) return false;

    // u = y^2 - 1 and v = d*y^2 + 1, then x^2 = u / v.
    if (!BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get())) return false;
    // v is never 0: -1/d is not a square mod p.
    if (!BN_mod_inverse(inverse.get(), v.get(), p.get(), ctx.get())) return false;
    if (!BN_mod_mul(x2.get(), u.get(), inverse.get(), p.get(), ctx.get())) return false;

    // x = 0 with the sign bit set has no matching x, so it is rejected.
    if (BN_is_zero(x2.get())) return !x_odd;  // x = 0 has no negative
    // For the prime p, a Kronecker symbol of 1 means x^2 is a nonzero square and some x exists; -1
    // means no point has this y.
    return BN_kronecker(x2.get(), p.get(), ctx.get()) == 1;
}

// Parses "<key_id>:<base64 key>": trimmed, split at the first colon, standard base64 with padding
// required, exactly 32 bytes. The ID must equal derive_key_id of the key, and the key must be a
// curve point; otherwise a reason string is returned.
std::variant<TrustedKey, std::string> parse_trusted_key(std::string_view text) {
    std::string_view whole = unicode::trim(text);
    std::size_t colon = whole.find(':');
    if (colon == std::string_view::npos) return std::string("expected <key_id>:<base64 public key>");
    std::string_view key_id = whole.substr(0, colon);
    if (key_id.empty()) return std::string("the key ID is empty");

    std::optional<std::string> raw =
        base64::decode(unicode::trim(whole.substr(colon + 1)), base64::Alphabet::Standard, base64::Padding::Required);
    if (!raw) return std::string("the public key is not base64");
    if (raw->size() != 32) return std::string("the public key is not 32 bytes");

    TrustedKey key;
    key.key_id = std::string(key_id);
    std::copy(raw->begin(), raw->end(), key.public_key.begin());
    // The ID check comes first, so a key that matches neither reports the ID mismatch.
    if (derive_key_id(key.public_key) != key.key_id) return std::string("key id does not match public key");
    if (!is_ed25519_point(key.public_key)) return std::string("the public key is not a valid Ed25519 key");
    return key;
}

// The prefix's 25 bytes and the raw 32-byte digest, 57 bytes in all, not hex.
std::string snapshot_signed_message(std::string_view payload) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    std::string message(kSignedMessagePrefix);
    message.append(as_view(digest, sizeof digest));
    return message;
}

// Any length other than 64 bytes, or a failed libsodium initialization, gives false without
// verifying.
bool verify_ed25519_strict(std::string_view signature, std::string_view message, const Ed25519PublicKey& public_key) {
    if (signature.size() != crypto_sign_BYTES || !sodium_ready()) return false;
    // libsodium's verifier is the strict one: it rejects S >= L, small-order
    // R and keys, non-canonical keys, and compares [S]B - [k]A with R itself.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       public_key.data()) == 0;
}

// RFC 3339 with a numeric UTC offset; an empty string when formatting fails.
std::string generated_at_text(std::int64_t unix_ms) {
    return datetime::format_rfc3339(datetime::from_unix_millis(unix_ms), datetime::UtcSuffix::Offset).value_or("");
}

std::variant<SnapshotSummary, std::string> check_snapshot(std::string_view file_bytes,
                                                          const std::vector<std::string>& trusted_keys) {
    // At least one --trusted-key is required before the file is read.
    if (trusted_keys.empty()) return std::string("no trusted key given");
    std::vector<TrustedKey> keys;
    for (const std::string& text : trusted_keys) {
        auto parsed = parse_trusted_key(text);
        // The first unparsable key ends the check; its text is quoted in the message.
        if (auto* reason = std::get_if<std::string>(&parsed))
            return fmt::format("invalid trusted key '{}': {}", text, *reason);
        keys.push_back(std::move(std::get<TrustedKey>(parsed)));
    }
    // Views into the keys' own IDs, valid because `keys` no longer changes.
    std::set<std::string_view> seen;
    for (const TrustedKey& key : keys)
        if (!seen.insert(key.key_id).second) return fmt::format("duplicate trusted key '{}'", key.key_id);

    SignedEdgeSnapshot snapshot;
    if (auto error = decode_signed_snapshot(file_bytes, snapshot))
        return "not a signed edge snapshot: " + protobuf::to_string(*error);
    // The algorithm name must match exactly, case included.
    if (snapshot.alg != "ed25519")
        return fmt::format("unsupported signature algorithm '{}': expected ed25519", snapshot.alg);

    const TrustedKey* signer = nullptr;
    // IDs are unique by now, so at most one key matches.
    for (const TrustedKey& key : keys)
        if (key.key_id == snapshot.key_id) signer = &key;
    if (signer == nullptr)
        return fmt::format("snapshot key '{}' is not trusted: no --trusted-key has that key ID", snapshot.key_id);
    // Checked here for its own message; verify_ed25519_strict would also refuse this length.
    if (snapshot.signature.size() != crypto_sign_BYTES) return std::string("invalid signature: not 64 bytes");
    if (!verify_ed25519_strict(snapshot.signature, snapshot_signed_message(snapshot.payload), signer->public_key))
        return fmt::format("invalid signature for key '{}'", snapshot.key_id);

    // Only a payload the signature vouches for is decoded.
    EdgeSnapshotPayload payload;
    if (auto error = decode_snapshot_payload(snapshot.payload, payload))
        return "signed payload is not an edge snapshot: " + protobuf::to_string(*error);

    // The summary holds its own copies of the strings.
    SnapshotSummary summary;
    summary.team_id = std::string(payload.team_id);
    summary.generated_at_unix_ms = payload.generated_at_unix_ms;
    summary.generated_at = generated_at_text(payload.generated_at_unix_ms);
    summary.feature_count = payload.feature_count;
    summary.key_id = std::string(snapshot.key_id);
    return summary;
}

}  // namespace kestrune
