// Feeds the snapshot decoders, the trusted-key parser and the whole offline
// check with arbitrary bytes. The first byte picks the entry:
//   0  SignedEdgeSnapshot, then its payload as EdgeSnapshotPayload
//   1  EdgeSnapshotPayload alone, with its generatedAt text
//   2  one trusted-key text
//   3  trusted-key lines, a NUL, then a snapshot file: the whole check
//   4  base64 and RFC 3339 round trips
//   5  32 bytes as a public key under its own key id: point decoding,
//      cross-checked with libsodium's own
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64.hpp"
#include "platform/time.hpp"
#include "snapshot_format.hpp"

using namespace kestrune;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void round_trips(std::string_view text) {
    for (auto alphabet : {base64::Alphabet::Standard, base64::Alphabet::UrlSafe}) {
        for (auto padding : {base64::Padding::Required, base64::Padding::None}) {
            // Strict decoding accepts only the one canonical text of its bytes.
            if (auto bytes = base64::decode(text, alphabet, padding)) check(base64::encode(*bytes, alphabet, padding) == text);
            check(base64::decode(base64::encode(text, alphabet, padding), alphabet, padding) == std::string(text));
        }
    }
    datetime::ParsedTime parsed = datetime::parse_rfc3339(text);
    if (parsed.ok()) {
        check(parsed.utc.nanos < 1'000'000'000);
        for (auto suffix : {datetime::UtcSuffix::Z, datetime::UtcSuffix::Offset}) {
            auto written = datetime::format_rfc3339(parsed.utc, suffix);
            // Four-digit years stay writable and read back to the same instant.
            check(written.has_value());
            datetime::ParsedTime again = datetime::parse_rfc3339(*written);
            if (again.ok()) check(again.utc == parsed.utc);
            else check(parsed.utc.seconds >= 253402300800 || parsed.utc.seconds < -62167219200);
        }
    }
}

// libsodium adds only points on the curve, but reads y modulo p and ignores
// the sign of x = 0; compare where the two decodings agree to look.
bool canonical_y(const Ed25519PublicKey& key) {
    if ((key[31] & 0x7F) != 0x7F || key[0] < 0xED) return true;
    for (int i = 1; i < 31; ++i)
        if (key[i] != 0xFF) return true;
    return false;
}

void public_key(std::string_view bytes) {
    Ed25519PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    std::string text = derive_key_id(key) + ":" + base64::encode(bytes, base64::Alphabet::Standard, base64::Padding::Required);
    auto parsed = parse_trusted_key(text);
    check(std::holds_alternative<TrustedKey>(parsed) == is_ed25519_point(key));
    if (!std::holds_alternative<TrustedKey>(parsed))
        check(std::get<std::string>(parsed) == "the public key is not a valid Ed25519 key");

    key[31] &= 0x7F;
    if (canonical_y(key)) {
        static unsigned char base[32];
        static bool ready = [] {
            unsigned char one[32] = {1};
            return sodium_init() >= 0 && crypto_scalarmult_ed25519_base_noclamp(base, one) == 0;
        }();
        unsigned char sum[32];
        check(ready);
        check(is_ed25519_point(key) == (crypto_core_ed25519_add(sum, key.data(), base) == 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0: {
        SignedEdgeSnapshot snapshot;
        if (!decode_signed_snapshot(input, snapshot)) {
            EdgeSnapshotPayload payload;
            decode_snapshot_payload(snapshot.payload, payload);
        }
        break;
    }
    case 1: {
        EdgeSnapshotPayload payload;
        if (!decode_snapshot_payload(input, payload)) {
            std::string text = generated_at_text(payload.generated_at_unix_ms);
            check(text.empty() || datetime::parse_rfc3339(text).ok() || text[0] == '+' || text[0] == '-');
        }
        break;
    }
    case 2: {
        auto parsed = parse_trusted_key(input);
        if (auto* key = std::get_if<TrustedKey>(&parsed)) check(key->key_id == derive_key_id(key->public_key));
        break;
    }
    case 3: {
        std::size_t nul = input.find('\0');
        std::string_view keys = input.substr(0, nul);
        std::string_view file = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
        check_snapshot(file, split_lines(keys));
        break;
    }
    case 4: round_trips(input); break;
    case 5:
        if (input.size() >= 32) public_key(input.substr(0, 32));
        break;
    }
    return 0;
}
