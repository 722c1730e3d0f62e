// `edge snapshot verify` from the command line to the exit code, with
// snapshots this test signs itself. The signing here is written out from
// the file format with libsodium alone, so it does not lean on the code
// under test.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/run_driver.hpp"

namespace kestrune {
namespace {

using testing::RunResult;
using testing::TempHome;
using testing::run_kestrune;

// Base-128 little-endian varint as in Protobuf: seven bits per byte, high bit set on every byte
// but the last, e.g. 300 gives 0xAC 0x02.
std::string varint(std::uint64_t value) {
    std::string out;
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    out.push_back(static_cast<char>(value));
    return out;
}
// Wire type 2 tag: (field << 3) | 2, since << binds tighter than |, so field 1 gives the byte
// 0x0A, followed by the byte count and the bytes.
std::string length_delimited(unsigned field, std::string_view bytes) {
    return varint(field << 3 | 2) + varint(bytes.size()) + std::string(bytes);
}
// Wire type 0 tag, (field << 3) with low bits zero, followed by the value as a varint.
std::string varint_field(unsigned field, std::uint64_t value) { return varint(field << 3) + varint(value); }

// Returns the raw 32-byte digest, not hex, so it can be concatenated into the signed message and
// sliced for the key ID.
std::string sha256(std::string_view bytes) {
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

// Each instance makes a fresh random key pair, so signer and stranger get different key IDs and a
// snapshot signed by one is rejected for the other.
struct TestSigner {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

    TestSigner() {
        // sodium_init must succeed before crypto_sign_keypair is called; failure throws so the
        // fixture never runs with an unset key.
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        crypto_sign_keypair(public_key.data(), secret_key.data());
    }
    std::string public_bytes() const { return std::string(public_key.begin(), public_key.end()); }
    // "esk_" and the first 8 bytes of the key's SHA-256 in lower-case hex.
    std::string key_id() const {
        // 8 digest bytes give 16 hex digits, so every ID is "esk_" plus 16 characters.
        static const char* digits = "0123456789abcdef";
        std::string id = "esk_";
        std::string digest = sha256(public_bytes());
        for (int i = 0; i < 8; ++i) {
            auto c = static_cast<unsigned char>(digest[i]);
            id += digits[c >> 4];
            id += digits[c & 15];
        }
        return id;
    }
    std::string trusted_key() const {
        // The buffer size includes the terminating NUL that sodium_bin2base64 writes, so text can
        // be appended as a C string.
        char text[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(text, sizeof text, public_key.data(), public_key.size(), sodium_base64_VARIANT_ORIGINAL);
        // Same "<key_id>:<base64 public key>" form that the tool's error for a malformed
        // --trusted-key asks for.
        return key_id() + ":" + text;
    }
    // Ed25519 over "kestrune-edge-snapshot-v1" followed by SHA-256(payload).
    std::string sign(std::string_view payload) const {
        // The prefix is 25 bytes and the digest 32, so 57 bytes are signed; the payload itself is
        // never signed directly.
        std::string message = "kestrune-edge-snapshot-v1" + sha256(payload);
        std::string signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(), secret_key.data());
        return signature;
    }
    std::string snapshot(std::string_view payload) const {
        // Fields 1 to 4 hold payload, algorithm name, key ID and signature; the unsigned-alg case
        // reuses this layout with only field 2 changed.
        return length_delimited(1, payload) + length_delimited(2, "ed25519") + length_delimited(3, key_id()) +
               length_delimited(4, sign(payload));
    }
};

// Fields are team (1), generated_at_ms as a varint (2), two fixed strings (3, 4), and one JSON
// object per feature in repeated field 5; the feature count becomes featureCount in the summary.
std::string payload(std::string_view team, std::uint64_t generated_at_ms, int features) {
    std::string out = length_delimited(1, team) + varint_field(2, generated_at_ms) + length_delimited(3, "backend") +
                      length_delimited(4, "9.9.9");
    for (int i = 0; i < features; ++i) out += length_delimited(5, "{\"key\":\"f" + std::to_string(i) + "\"}");
    return out;
}

// Members are built in declaration order, so home exists before file is derived from home.dir(),
// and signer exists before SetUp signs body.
class EdgeSnapshotVerify : public ::testing::Test {
protected:
    TempHome home;
    TestSigner signer;
    TestSigner stranger;
    // With these values body is 88 bytes (9 + 7 + 9 + 7 + 4 × 14), short enough for a one-byte
    // length in field 1.
    std::string body = payload("team-42", 1700000000123, 4);
    std::filesystem::path file = home.dir() / "snapshot.bin";

    void SetUp() override { home.write(file, signer.snapshot(body)); }

    // Appends more after the snapshot path and merges extra into the home's environment before
    // running the binary.
    RunResult verify(std::vector<std::string> more, EnvMap extra = {}) const {
        std::vector<std::string> words{"edge", "snapshot", "verify", file.string()};
        words.insert(words.end(), more.begin(), more.end());
        EnvMap env = home.env();
        env.insert(extra.begin(), extra.end());
        return run_kestrune(words, env);
    }
};

TEST_F(EdgeSnapshotVerify, PrintsTheSummaryOfATrustedSnapshot) {
    RunResult r = verify({"--trusted-key", signer.trusted_key()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Keys come out in alphabetical order and the millisecond timestamp appears both raw and as an
    // ISO time in UTC.
    EXPECT_EQ(r.out, "{\n"
                     "  \"featureCount\": 4,\n"
                     "  \"generatedAt\": \"2023-11-14T22:13:20.123+00:00\",\n"
                     "  \"generatedAtUnixMs\": 1700000000123,\n"
                     "  \"keyId\": \"" + signer.key_id() + "\",\n"
                     "  \"teamId\": \"team-42\",\n"
                     "  \"verified\": true\n"
                     "}\n");

    RunResult text = verify({"--trusted-key", signer.trusted_key(), "--output", "text"});
    ASSERT_EQ(text.exit_code, 0) << text.err;
    EXPECT_NE(text.out.find("team-42"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(signer.key_id()), std::string::npos) << text.out;
    // Text output carries the team and key ID but no JSON braces.
    EXPECT_EQ(text.out.find('{'), std::string::npos) << text.out;
}

TEST_F(EdgeSnapshotVerify, PurelyLocal) {
    // No profile, team, URL or token is looked at, and nothing is contacted.
    home.write_config("[default]\nurl = http://127.0.0.1:1/api/v1\n");
    // Success here shows that an untrusted key listed first is skipped, spaces around a key are
    // trimmed, and the bogus profile, timeout and URL settings are ignored rather than parsed.
    RunResult r = verify({"--trusted-key", stranger.trusted_key(), "--trusted-key", " " + signer.trusted_key() + " ",
                          "--profile", "ghost", "--team", "t", "--token", "x", "--timeout", "1"},
                         {{"KESTRUNE_TIMEOUT", "never"}, {"KESTRUNE_EDGE_URL", "not a url"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["teamId"], "team-42");
}

TEST_F(EdgeSnapshotVerify, FailuresAndTheirExitCodes) {
    std::string tampered = signer.snapshot(body);
    // The file starts with tag 0x0A and length 88, so index 10 is payload byte 8, the last
    // character of "team-42"; flipping bit 0 turns '2' into '3'.
    tampered[10] ^= 0x01;  // inside the payload, which the signature covers
    home.write("tampered.bin", tampered);
    // Same layout as a good snapshot except the algorithm name's case, so the algorithm check must
    // be case-sensitive to fail it.
    home.write("unsigned-alg.bin", length_delimited(1, body) + length_delimited(2, "ED25519") +
                                       length_delimited(3, signer.key_id()) + length_delimited(4, signer.sign(body)));
    // Three 0xff bytes are continuation bytes with no end, so varint decoding fails.
    home.write("garbage.bin", "\xff\xff\xff");
    std::filesystem::create_directories(home.dir() / "a-directory");

    // Verification failures share this prefix and exit with 1; unreadable files use exit 2
    // instead.
    const std::string no = "error: snapshot not verified: ";
    struct Case {
        std::string file;  // relative to the home; empty: the good snapshot
        std::vector<std::string> keys;
        int exit_code;
        std::string err;
    } cases[] = {
        {"", {stranger.trusted_key()}, 1,
         no + "snapshot key '" + signer.key_id() + "' is not trusted: no --trusted-key has that key ID\n"},
        {"tampered.bin", {signer.trusted_key()}, 1, no + "invalid signature for key '" + signer.key_id() + "'\n"},
        {"unsigned-alg.bin", {signer.trusted_key()}, 1,
         no + "unsupported signature algorithm 'ED25519': expected ed25519\n"},
        {"garbage.bin", {signer.trusted_key()}, 1,
         no + "not a signed edge snapshot: failed to decode Protobuf message: invalid varint\n"},
        {"", {signer.trusted_key(), "nonsense"}, 1,
         no + "invalid trusted key 'nonsense': expected <key_id>:<base64 public key>\n"},
        {"", {signer.trusted_key(), signer.trusted_key()}, 1,
         no + "duplicate trusted key '" + signer.key_id() + "'\n"},
        {"missing.bin", {signer.trusted_key()}, 2, "error: cannot read "},
        {"a-directory", {signer.trusted_key()}, 2, "error: cannot read "},
    };
    // Each row uses text output and its own key list, so the exit code and the message prefix are
    // checked for every failure kind.
    for (const Case& c : cases) {
        std::filesystem::path path = c.file.empty() ? file : home.dir() / c.file;
        std::vector<std::string> words{"edge", "snapshot", "verify", path.string(), "--output", "text"};
        for (const std::string& key : c.keys) words.insert(words.end(), {"--trusted-key", key});
        RunResult r = run_kestrune(words, home.env());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.file << ": " << r.err;
        // Only a prefix is compared because read failures end with a system-specific reason after
        // "cannot read ".
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.file;
        EXPECT_EQ(r.out, "");
    }

    // The JSON error document names the category.
    RunResult r = verify({"--trusted-key", stranger.trusted_key(), "--json"});
    // With --json the error goes to stderr as a JSON object whose "error" field gives the
    // category: "error" for exit 1 and "usage" for exit 2.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(nlohmann::json::parse(r.err)["error"], "error") << r.err;
    r = run_kestrune({"edge", "snapshot", "verify", (home.dir() / "missing.bin").string(), "--trusted-key",
                      signer.trusted_key(), "--json"},
                     home.env());
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(nlohmann::json::parse(r.err)["error"], "usage") << r.err;
}

TEST_F(EdgeSnapshotVerify, FileNameNeedNotBeUtf8) {
    // 0xff is never valid in UTF-8, so the path must be passed as bytes rather than decoded text.
    std::filesystem::path odd = home.dir() / "snap\xff.bin";
    home.write(odd, signer.snapshot(body));
    RunResult r = run_kestrune({"edge", "snapshot", "verify", odd.string(), "--trusted-key", signer.trusted_key()},
                               home.env());
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(EdgeSnapshotVerify, TrustedKeyIsRequired) {
    // With no --trusted-key the argument parser itself rejects the call, exit 2, and its message
    // names the required option.
    RunResult r = verify({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--trusted-key <TRUSTED_KEY>"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kestrune
