/*
 * Tests the trusted-key parser, key-ID derivation and point decoding. A table maps trusted-key
 * strings to the exact reason text that parse_trusted_key returns, or to "ok". Point decoding is
 * compared with libsodium, whose point addition rejects encodings that do not decode to a curve
 * point.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "snapshot_fixtures.hpp"
#include "snapshot_format.hpp"

using namespace kestrune;
using namespace snaptest;

namespace {

// The parse result holds either a TrustedKey or a reason string; anything that is not a string is
// reported as "ok".
std::string reason_of(std::string_view text) {
    auto parsed = parse_trusted_key(text);
    if (auto* reason = std::get_if<std::string>(&parsed)) return *reason;
    return "ok";
}

// A canonical y (sign bit clear) that is not on the curve, found by asking
// libsodium, whose point addition refuses encodings off the curve.
Bytes32 first_point_off_curve() {
    // one is the little-endian scalar 1, so base is the base point B; adding B to a candidate
    // succeeds only if the candidate decodes.
    unsigned char one[32] = {1}, base[32], sum[32];
    crypto_scalarmult_ed25519_base_noclamp(base, one);
    // Starts at 2 because 0 and 1 both decode, as the all-zero order-four point and the neutral
    // element of the fixtures; the loop stops at the first y whose addition fails.
    for (unsigned y = 2;; ++y) {
        Bytes32 candidate{};
        candidate[0] = static_cast<unsigned char>(y);
        if (crypto_core_ed25519_add(sum, candidate.data(), base) != 0) return candidate;
    }
}

}  // namespace

TEST(TrustedKey, KeyIdIsTheStartOfTheSha256Digest) {
    // SHA-256 of 32 zero bytes is 66687aad f862bd77 6c8fc18b...
    EXPECT_EQ(derive_key_id(Bytes32{}), "esk_66687aadf862bd77");
    Signer signer = make_signer();
    // A key ID is "esk_" plus 16 hex digits, 20 characters for any key.
    EXPECT_EQ(signer.key_id().size(), 20u);
}

TEST(TrustedKey, Reasons) {
    Signer signer = make_signer();
    const std::string good = signer.trusted_key();
    const std::string id = signer.key_id();
    // trusted_key() is the ID, a colon and the base64 text, so everything after the colon is the
    // base64 part.
    const std::string b64 = good.substr(id.size() + 1);
    Bytes32 off_curve = first_point_off_curve();
    Bytes32 upper_y = from_hex(  // y = p, a second encoding of 0
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    Bytes32 negative_zero = neutral_point();  // x = 0 with the sign bit set
    negative_zero[31] |= 0x80;
    // Same digits upper-cased, with the lower-case "esk_" prefix put back, so only the case of the
    // hex digits differs.
    std::string upper_id = id;
    for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper_id.replace(0, 4, "esk_");

    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {good, "ok"},
        {"  \t" + good + "\n ", "ok"},
        {"\u3000" + good + "\u00a0", "ok"},
        {id + ": " + b64 + " ", "ok"},  // the key part is trimmed again
        {"", "expected <key_id>:<base64 public key>"},
        {id + b64, "expected <key_id>:<base64 public key>"},
        {":" + b64, "the key ID is empty"},
        {"  :" + b64, "the key ID is empty"},
        {id + ":", "the public key is not 32 bytes"},
        {id + ":" + b64.substr(0, 43), "the public key is not base64"},  // "=" missing
        {id + ":" + b64 + "=", "the public key is not base64"},
        {id + ":" + std::string(42, 'A') + "==", "the public key is not 32 bytes"},
        {id + ":AAAA" + b64, "the public key is not 32 bytes"},
        {id + ":" + b64.substr(0, 20) + "\n" + b64.substr(20), "the public key is not base64"},
        {id + ":" + b64.substr(0, 20) + "-" + b64.substr(21), "the public key is not base64"},
        {id + ":" + b64.substr(0, 42) + "B=", "the public key is not base64"},  // non-zero trailing bits
        {id + " :" + b64, "key id does not match public key"},
        {upper_id + ":" + b64, "key id does not match public key"},
        {"esk_0000000000000000:" + b64, "key id does not match public key"},
        {id + ":" + b64 + ":" + b64, "the public key is not base64"},
        {trusted_key_text(off_curve), "the public key is not a valid Ed25519 key"},
        {trusted_key_text(upper_y), "the public key is not a valid Ed25519 key"},
        {trusted_key_text(negative_zero), "the public key is not a valid Ed25519 key"},
        // Small-order keys pass here; no signature verifies under them.
        {trusted_key_text(neutral_point()), "ok"},
        {trusted_key_text(order_two_point()), "ok"},
        {trusted_key_text(order_four_point()), "ok"},
        {trusted_key_text(order_eight_point()), "ok"},
    };
    // PrintToString escapes the input, so a failing row with whitespace or non-ASCII text can be
    // told apart.
    for (const Case& c : cases) EXPECT_EQ(reason_of(c.text), c.reason) << testing::PrintToString(c.text);

    // A padded valid line yields the bare key ID and exactly the signer's 32 key bytes.
    auto parsed = parse_trusted_key("  " + good + "  ");
    ASSERT_TRUE(std::holds_alternative<TrustedKey>(parsed));
    EXPECT_EQ(std::get<TrustedKey>(parsed).key_id, id);
    EXPECT_EQ(std::get<TrustedKey>(parsed).public_key, signer.public_key);
}

TEST(TrustedKey, PointDecodingAgreesWithLibsodium) {
    // base is [1]B; an encoding counts as a point exactly when libsodium can add it to B.
    unsigned char one[32] = {1}, base[32], sum[32];
    crypto_scalarmult_ed25519_base_noclamp(base, one);
    int on_curve = 0;
    // y goes from 0 to 299 in the two low bytes with byte 31 zero, so each encoding has a clear
    // sign bit and a y far below p.
    for (unsigned y = 0; y < 300; ++y) {
        Bytes32 p{};
        p[0] = static_cast<unsigned char>(y & 0xFF);
        p[1] = static_cast<unsigned char>(y >> 8);
        bool expected = crypto_core_ed25519_add(sum, p.data(), base) == 0;
        on_curve += expected;
        EXPECT_EQ(is_ed25519_point(p), expected) << y;
        p[31] |= 0x80;  // the other x, except for x = 0
        // For y = 1 the only point has x = 0, and x = 0 with the sign bit set is refused (the
        // negative_zero case above), so the two answers differ.
        if (y != 1) {
            EXPECT_EQ(is_ed25519_point(p), expected) << y;
        }
    }
    EXPECT_GT(on_curve, 100);  // about half of all y have a point
    // Keys from crypto_sign_keypair must always decode.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(is_ed25519_point(make_signer().public_key));
}
