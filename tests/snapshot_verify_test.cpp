/*
 * Runs verify_snapshot end to end. Each case writes bytes to a TempFile, verifies them against a
 * list of trusted-key strings, and checks either the JSON summary of a verified snapshot or the
 * exact error text. The fixture gives each test a signer, a second signer that is trusted only
 * where a case lists it, and the default payload signed into a file. Cases cover summary values
 * and defaults, errors in the key list, signature and decoding failures, repeated fields where the
 * last wins, forgeries a cofactorless verifier would accept, small-order keys, truncated or random
 * input, a large payload, and unreadable paths.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdint>
#include <limits>
#include <random>

#include "snapshot_fixtures.hpp"
#include "snapshot_format.hpp"
#include "snapshot_verify.hpp"

using namespace kestrune;
using namespace snaptest;

namespace {

// Every failure after the file has been read starts with this prefix, so the tables list only the
// text that follows it.
const std::string kNotVerified = "snapshot not verified: ";
// Decoder errors follow either "not a signed edge snapshot: " for the outer message or "signed
// payload is not an edge snapshot: " for the payload.
const std::string kDecode = "failed to decode Protobuf message: ";

// The TempFile and its file are removed when this returns, after verify_snapshot has finished with
// the path.
Result<CommandOutcome> verify_bytes(std::string_view file, const std::vector<std::string>& keys) {
    TempFile temp(file);
    return verify_snapshot(temp.path(), keys);
}

// "ok" or the error's message; every failure but an unreadable file is an
// Other error with exit code 1.
std::string outcome_of(std::string_view file, const std::vector<std::string>& keys) {
    auto result = verify_bytes(file, keys);
    if (result) return "ok";
    // These checks run for every failure, so a case with the right text but the wrong kind or exit
    // code still fails.
    EXPECT_TRUE(result.error().is(CliError::Kind::Other)) << result.error().message();
    EXPECT_EQ(result.error().exit_code(), 1);
    return result.error().message();
}

// Keys are random for each test, so IDs and signatures are computed from these members instead of
// being written as fixed text.
class SnapshotVerify : public testing::Test {
protected:
    Signer signer = make_signer();
    Signer other = make_signer();
    std::string payload = Payload{}.encode();
    // The default payload: team-1, 1700000000123 ms and three features.
    std::string file = signed_file(signer, payload);
};

}  // namespace

TEST_F(SnapshotVerify, PrintsTheSummaryOfATrustedSnapshot) {
    // The matching key comes second and is padded with a space and a newline, so the whole list is
    // searched and each entry is trimmed.
    auto result = verify_bytes(file, {other.trusted_key(), " " + signer.trusted_key() + "\n"});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->render.tag, RenderKind::Tag::KeyValue);
    EXPECT_TRUE(result->notices.empty());
    EXPECT_EQ(result->exit_code, 0);
    // Keys appear sorted by name; featureCount counts field-5 entries, and generatedAt renders the
    // milliseconds as a UTC time with a fractional part.
    EXPECT_EQ(result->output.dump(),
              "{\"featureCount\":3,\"generatedAt\":\"2023-11-14T22:13:20.123+00:00\",\"generatedAtUnixMs\":1700000000123,"
              "\"keyId\":\"" + signer.key_id() + "\",\"teamId\":\"team-1\",\"verified\":true}");
}

TEST_F(SnapshotVerify, SummaryValues) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Only the keys listed in each case are compared. A time that cannot be rendered gives an
    // empty generatedAt while generatedAtUnixMs stays exact; -1 shows a fractional .999, and a
    // time with zero milliseconds has no fraction.
    struct Case {
        std::string payload;
        Json expected;  // the keys that differ from the defaults
    } cases[] = {
        {Payload{"t", -1, 0}.encode(), {{"generatedAtUnixMs", -1}, {"generatedAt", "1969-12-31T23:59:59.999+00:00"}, {"featureCount", 0}}},
        {Payload{"t", 0, 0}.encode(), {{"generatedAtUnixMs", 0}, {"generatedAt", "1970-01-01T00:00:00+00:00"}}},
        {Payload{"t", max, 0}.encode(), {{"generatedAtUnixMs", max}, {"generatedAt", ""}}},
        {Payload{"t", std::numeric_limits<std::int64_t>::min(), 0}.encode(), {{"generatedAt", ""}}},
        {Payload{"t", 253402300800000, 0}.encode(), {{"generatedAt", "+10000-01-01T00:00:00+00:00"}}},
        // Absent fields have their defaults; empty entries count.
        {"", {{"teamId", ""}, {"generatedAtUnixMs", 0}, {"generatedAt", "1970-01-01T00:00:00+00:00"}, {"featureCount", 0}}},
        {bytes_field(5, "") + bytes_field(5, "") + bytes_field(5, "") + bytes_field(5, "") + bytes_field(5, ""),
         {{"featureCount", 5}}},
        // The last of a repeated singular field wins; unknown fields are skipped.
        {bytes_field(1, "first") + varint_field(2, 5) + bytes_field(1, "last") + varint_field(9, 1) + field_key(10, 3) +
             varint_field(1, 7) + field_key(10, 4) + field_key(11, 5) + "abcd" + field_key(12, 1) + "abcdefgh" +
             bytes_field(13, "x") + varint_field(2, 1700000000123),
         {{"teamId", "last"}, {"generatedAtUnixMs", 1700000000123}, {"featureCount", 0}}},
    };
    // In the last case the unknown fields cover each wire type. Field 9 is a varint, 10 is a group
    // holding a field-1 varint that must not be read as team_id, 11 is four fixed32 bytes, 12 is
    // eight fixed64 bytes and 13 is length-delimited. Field 2 appears twice, and the later
    // 1700000000123 wins.
    for (const Case& c : cases) {
        auto result = verify_bytes(signed_file(signer, c.payload), {signer.trusted_key()});
        ASSERT_TRUE(result) << result.error().message();
        // Besides the listed keys, verified must be true in every case.
        for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(result->output[key], value) << key;
        EXPECT_EQ(result->output["verified"], true);
    }
}

TEST_F(SnapshotVerify, Failures) {
    const std::string id = signer.key_id();
    const std::string good = signer.trusted_key();
    const std::string sig = signer.sign_payload(payload);
    const std::string message = snapshot_signed_message(payload);
    std::string tampered = payload;
    // Turns the '2' of flag-2 into '3' (0x32 ^ 1), so the payload still decodes but its signed
    // bytes change.
    tampered[tampered.size() - 3] ^= 1;
    // Valid Protobuf, but team_id needs a length-delimited value, not a varint.
    const std::string not_a_payload = varint_field(1, 5);

    // Together the cases fix the order of checks. The trusted-key strings are parsed and checked
    // for duplicate IDs after trimming, then the outer message is decoded, then alg must equal
    // ed25519 exactly, then key_id must name a trusted key, then the signature must be 64 bytes
    // and verify, and only then is the payload decoded. An empty file decodes to all-empty fields
    // and so stops at the algorithm.
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> keys;
        std::string message;
    } cases[] = {
        {"no key", file, {}, "no trusted key given"},
        {"bad key", file, {"nonsense"}, "invalid trusted key 'nonsense': expected <key_id>:<base64 public key>"},
        {"second key bad", file, {good, " " + id + ":"}, "invalid trusted key ' " + id + ":': the public key is not 32 bytes"},
        {"duplicate", file, {good, other.trusted_key(), "\t" + good + " "}, "duplicate trusted key '" + id + "'"},
        // Keys are checked before the file is even decoded.
        {"duplicate before decoding", "\xff", {good, good}, "duplicate trusted key '" + id + "'"},
        {"garbage", "\xff", {good}, "not a signed edge snapshot: " + kDecode + "invalid varint"},
        {"empty file", "", {good}, "unsupported signature algorithm '': expected ed25519"},
        {"upper-case alg", snapshot_file(payload, "ED25519", id, sig), {good},
         "unsupported signature algorithm 'ED25519': expected ed25519"},
        {"alg with blank", snapshot_file(payload, "ed25519 ", id, sig), {good},
         "unsupported signature algorithm 'ed25519 ': expected ed25519"},
        {"untrusted key", file, {other.trusted_key()},
         "snapshot key '" + id + "' is not trusted: no --trusted-key has that key ID"},
        {"no key id", snapshot_file(payload, "ed25519", "", sig), {good},
         "snapshot key '' is not trusted: no --trusted-key has that key ID"},
        {"other key's id", snapshot_file(payload, "ed25519", other.key_id(), sig), {good, other.trusted_key()},
         "invalid signature for key '" + other.key_id() + "'"},
        {"unknown key before length", snapshot_file(payload, "ed25519", other.key_id(), sig.substr(0, 63)), {good},
         "snapshot key '" + other.key_id() + "' is not trusted: no --trusted-key has that key ID"},
        {"63 bytes", snapshot_file(payload, "ed25519", id, sig.substr(0, 63)), {good}, "invalid signature: not 64 bytes"},
        {"65 bytes", snapshot_file(payload, "ed25519", id, sig + "x"), {good}, "invalid signature: not 64 bytes"},
        {"no signature", snapshot_file(payload, "ed25519", id, ""), {good}, "invalid signature: not 64 bytes"},
        {"tampered payload", snapshot_file(tampered, "ed25519", id, sig), {good}, "invalid signature for key '" + id + "'"},
        {"flipped signature bit", snapshot_file(payload, "ed25519", id, std::string(sig).replace(5, 1, 1, sig[5] ^ 4)),
         {good}, "invalid signature for key '" + id + "'"},
        {"signature over other bytes", snapshot_file(payload, "ed25519", id, signer.sign(payload)), {good},
         "invalid signature for key '" + id + "'"},
        {"signature over another payload", snapshot_file(payload, "ed25519", id, signer.sign_payload(tampered)), {good},
         "invalid signature for key '" + id + "'"},
        {"another key's signature", snapshot_file(payload, "ed25519", id, other.sign_payload(payload)), {good},
         "invalid signature for key '" + id + "'"},
        {"non-canonical S", snapshot_file(payload, "ed25519", id, with_noncanonical_s(sig)), {good},
         "invalid signature for key '" + id + "'"},
        {"small-order R", snapshot_file(payload, "ed25519", id, small_order_r_forgery(signer, message)), {good},
         "invalid signature for key '" + id + "'"},
        // The signature covers the last payload field.
        {"signed payload then another", bytes_field(1, payload) + snapshot_file(tampered, "ed25519", id, sig), {good},
         "invalid signature for key '" + id + "'"},
        {"signed but not a payload", signed_file(signer, not_a_payload), {good},
         "signed payload is not an edge snapshot: " + kDecode +
             "EdgeSnapshotPayload.team_id: invalid wire type: Varint (expected LengthDelimited)"},
        {"signed payload with bad feature", signed_file(signer, payload + field_key(5, 2) + varint(100)), {good},
         "signed payload is not an edge snapshot: " + kDecode + "EdgeSnapshotPayload.features: buffer underflow"},
        {"signed payload with bad team", signed_file(signer, bytes_field(1, "\xc3")), {good},
         "signed payload is not an edge snapshot: " + kDecode +
             "EdgeSnapshotPayload.team_id: invalid string value: data is not UTF-8 encoded"},
        {"alg not UTF-8", bytes_field(2, "ed\xff"), {good},
         "not a signed edge snapshot: " + kDecode + "SignedEdgeSnapshot.alg: invalid string value: data is not UTF-8 encoded"},
        {"key id as varint", file + varint_field(3, 1), {good},
         "not a signed edge snapshot: " + kDecode + "SignedEdgeSnapshot.key_id: invalid wire type: Varint (expected LengthDelimited)"},
        {"payload as group", field_key(1, 3) + field_key(1, 4), {good},
         "not a signed edge snapshot: " + kDecode + "SignedEdgeSnapshot.payload: invalid wire type: StartGroup (expected LengthDelimited)"},
        {"trailing garbage", file + "\x07", {good}, "not a signed edge snapshot: " + kDecode + "invalid wire type value: 7"},
        {"stray end group", file + field_key(20, 4), {good}, "not a signed edge snapshot: " + kDecode + "unexpected end group tag"},
        {"oversized length", field_key(4, 2) + varint(std::numeric_limits<std::uint64_t>::max()), {good},
         "not a signed edge snapshot: " + kDecode + "SignedEdgeSnapshot.signature: buffer underflow"},
        {"oversized key", varint(std::uint64_t{1} << 32), {good},
         "not a signed edge snapshot: " + kDecode + "invalid key value: 4294967296"},
        {"tag zero", std::string(1, '\0'), {good}, "not a signed edge snapshot: " + kDecode + "invalid tag value: 0"},
        {"eleven-byte varint", field_key(9, 0) + std::string(10, '\xff') + "\x01", {good},
         "not a signed edge snapshot: " + kDecode + "invalid varint"},
        {"deep groups", std::string(101, '\x4b') + std::string(101, '\x4c'), {good},
         "not a signed edge snapshot: " + kDecode + "recursion limit reached"},
    };
    // The decoding rows use hand-made bytes. 0x07 is field 0 with wire type 7; 2^32 is too large
    // for a key; eleven bytes exceed the ten-byte varint limit. 0x4b and 0x4c start and end a
    // group on field 9, so 101 nested starts reach the recursion limit.
    for (const Case& c : cases) EXPECT_EQ(outcome_of(c.file, c.keys), kNotVerified + c.message) << c.name;
}

TEST_F(SnapshotVerify, LastOccurrenceWins) {
    const std::string sig = signer.sign_payload(payload);
    const std::string id = signer.key_id();
    // The decoy differs in team, time and feature count, so the summary shows which payload was
    // read.
    Payload decoy{"decoy", 5, 1};
    // A second, unsigned payload after the signed one is what gets checked.
    EXPECT_EQ(outcome_of(snapshot_file(payload, "ed25519", id, sig) + bytes_field(1, decoy.encode()), {signer.trusted_key()}),
              kNotVerified + "invalid signature for key '" + id + "'");
    // The signed payload given last is verified and summarised.
    auto result = verify_bytes(bytes_field(1, decoy.encode()) + snapshot_file(payload, "ed25519", id, sig),
                               {signer.trusted_key()});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->output["teamId"], "team-1");
    EXPECT_EQ(result->output["featureCount"], 3);
    // The same for the signature, the algorithm and the key id.
    std::string file = bytes_field(4, "short") + bytes_field(2, "rsa") + bytes_field(3, other.key_id()) +
                       snapshot_file(payload, "ed25519", id, sig);
    // The earlier short signature, "rsa" algorithm and other key's ID are all replaced by the
    // valid fields that follow, so verification succeeds.
    EXPECT_TRUE(verify_bytes(file, {signer.trusted_key()}));
    // An appended 64-byte signature replaces the good one; its length is right, so the failure
    // comes from the signature check and not the length check.
    EXPECT_EQ(outcome_of(file + bytes_field(4, std::string(64, 'x')), {signer.trusted_key()}),
              kNotVerified + "invalid signature for key '" + id + "'");
}

TEST_F(SnapshotVerify, ForgeriesThatOnlyAStrictVerifierRefuses) {
    const std::string message = snapshot_signed_message(payload);
    const std::string sig = signer.sign_payload(payload);
    // The points are compared as hex so that a mismatch prints readably.
    unsigned char lhs[32], rhs[32];

    // S + L is the same scalar: [S + L]B = [S]B, so the cofactorless
    // equation still holds; only the range check on S refuses it.
    std::string big_s = with_noncanonical_s(sig);
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(lhs, reinterpret_cast<const unsigned char*>(big_s.data()) + 32), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(rhs, reinterpret_cast<const unsigned char*>(sig.data()) + 32), 0);
    ASSERT_EQ(hex(as_string(lhs, 32)), hex(as_string(rhs, 32)));
    // The two products above are equal, yet the strict check refuses the signature.
    EXPECT_FALSE(verify_ed25519_strict(big_s, message, signer.public_key));

    // R = neutral element, S = k·a: [S]B = [k]A, so [S]B - [k]A = R.
    std::string forged = small_order_r_forgery(signer, message);
    // k is recomputed from the forged R, so both sides use the challenge the verifier would hash.
    Bytes32 k = challenge(forged.substr(0, 32), signer.public_key, message);
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(lhs, reinterpret_cast<const unsigned char*>(forged.data()) + 32), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(rhs, k.data(), signer.public_key.data()), 0);
    ASSERT_EQ(hex(as_string(lhs, 32)), hex(as_string(rhs, 32)));
    EXPECT_FALSE(verify_ed25519_strict(forged, message, signer.public_key));

    // The genuine signature still passes, so the refusals above come from the strict checks alone.
    EXPECT_TRUE(verify_ed25519_strict(sig, message, signer.public_key));
}

TEST_F(SnapshotVerify, SmallOrderKeysVerifyNothing) {
    // Under the neutral element as key, R = neutral and S = 0 satisfy the
    // cofactorless equation for every message.
    std::string neutral_r = as_string(neutral_point().data(), 32);
    // The first two make [S]B the neutral element, which matches R + [k]A whenever [k]A cancels R,
    // as it does for the neutral key with the first; the third uses S = 1. Each must fail under
    // each small-order key.
    const std::string forgeries[] = {
        neutral_r + std::string(32, '\0'),
        as_string(order_two_point().data(), 32) + std::string(32, '\0'),
        neutral_r + std::string(1, '\x01') + std::string(31, '\0'),
    };
    // These keys pass parse_trusted_key in the format tests, so each failure here comes from
    // signature verification.
    for (const Bytes32& key : {neutral_point(), order_two_point(), order_four_point(), order_eight_point()}) {
        std::string trusted = trusted_key_text(key);
        // The ID is the text before the first colon, derive_key_id of the key.
        std::string id = trusted.substr(0, trusted.find(':'));
        for (const std::string& forged : forgeries) {
            EXPECT_EQ(outcome_of(snapshot_file(payload, "ed25519", id, forged), {trusted}),
                      kNotVerified + "invalid signature for key '" + id + "'")
                << trusted;
        }
    }
}

// Cutting the last 10 bytes leaves field 4 claiming 64 bytes with only 54 present, hence the
// underflow below.
TEST_F(SnapshotVerify, TruncatedAndGarbageFilesFailCleanly) {
    // Every proper prefix fails, as a decoding failure or a failed check.
    for (std::size_t n = 0; n < file.size(); ++n) {
        // Prefixes cut inside keys, lengths and values; n = 0 is the empty file, which fails the
        // algorithm check.
        std::string message = outcome_of(file.substr(0, n), {signer.trusted_key()});
        // rfind with position 0 returns 0 only when the message starts with the prefix.
        EXPECT_EQ(message.rfind(kNotVerified, 0), 0u) << n << ": " << message;
    }
    // Cut inside the signature.
    EXPECT_EQ(outcome_of(file.substr(0, file.size() - 10), {signer.trusted_key()}),
              kNotVerified + "not a signed edge snapshot: " + kDecode + "SignedEdgeSnapshot.signature: buffer underflow");

    // A fixed seed makes the random inputs the same on every run; lengths range from 0 to 511
    // bytes.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        std::string garbage(random() % 512, '\0');
        for (char& c : garbage) c = static_cast<char>(random());
        std::string message = outcome_of(garbage, {signer.trusted_key()});
        EXPECT_EQ(message.rfind(kNotVerified, 0), 0u) << message;
    }
}

TEST_F(SnapshotVerify, LargeSnapshot) {
    std::string big = Payload{"big", 1, 0}.encode();
    std::string feature = bytes_field(5, std::string(40, 'f'));
    // Each feature is a 1-byte key, a 1-byte length and 40 bytes, so 100000 of them add 4.2 MB to
    // the payload.
    for (int i = 0; i < 100000; ++i) big += feature;
    auto result = verify_bytes(signed_file(signer, big), {signer.trusted_key()});
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->output["featureCount"], 100000);
}

TEST(SnapshotVerifyFile, UnreadableFileIsAUsageError) {
    TempFile temp("");
    // The paths fail as a missing entry, as a directory and as a path below a regular file; each
    // message carries the OS text and its error number.
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {temp.dir() + "/missing", "cannot read " + temp.dir() + "/missing: No such file or directory (os error 2)"},
        {temp.dir(), "cannot read " + temp.dir() + ": Is a directory (os error 21)"},
        {temp.path() + "/below-a-file", "cannot read " + temp.path() + "/below-a-file: Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        // The file is read before the keys are looked at.
        auto result = verify_snapshot(c.path, {});
        ASSERT_FALSE(result);
        // Usage kind and exit code 2 set these apart from verification failures, which are Other
        // with exit code 1.
        EXPECT_TRUE(result.error().is(CliError::Kind::Usage));
        EXPECT_EQ(result.error().exit_code(), 2);
        EXPECT_EQ(result.error().message(), c.message);
    }
}
