// The ssh-ed25519 host-key and user-key algorithm: a 32-byte encoded point
// in the blob and a 64-byte signature, each after the algorithm name. A
// user key also holds its 32-byte seed.
#include <algorithm>
#include <cstring>

#include "crypto/bignum.h"
#include "crypto/bignum_blob.h"
#include "crypto/ed25519.h"
#include "ssh/hostkey.h"
#include "utils/secret.h"
#include "utils/wire_reader.h"

namespace {

// Implements Ed25519 keys: the factories check a server's blob or a key file's parts and build an
// Ed25519HostKey, which verifies with the encoded point and signs when it also has a seed. The
// curve functions take bare pointers for the key, seed and signature, so lengths are checked here
// before the calls that read them from the wire. The cache text holds the point's two coordinates,
// which are worked out from the encoded point on demand.
constexpr std::string_view kName = "ssh-ed25519";

// A little-endian coordinate as the cache writes numbers: "0x" and
// minimal hex.
std::string cache_number(const uint8_t le[32])
{
    uint8_t be[32];
    // The number reader wants the most significant byte first. A coordinate of 5 has le[0] = 5,
    // which becomes be[31] = 5 and prints as 0x5.
    std::reverse_copy(le, le + 32, be);
    return "0x" + bigint_to_hex(bigint_from_bytes(be, 32));
}

class Ed25519HostKey final : public SshHostKey {
public:
    Ed25519HostKey(const uint8_t pub[32], std::span<const uint8_t> blob, const char* word, SecretBytes seed = {})
        : blob_(blob.begin(), blob.end()), word_(word), seed_(std::move(seed))
    {
        std::memcpy(pub_, pub, 32);
    }
    bool verify(std::span<const uint8_t> sig, std::span<const uint8_t> data) const override
    {
        WireReader r(sig.data(), sig.size());
        std::string_view name = r.get_string();
        std::string_view s = r.get_string();
        // The length test has to precede the call below, which passes the signature as a pointer
        // with no size.
        if (!r.finished() || name != kName || s.size() != ED25519_SIGNATURE_LENGTH)
            return false;
        return ed25519_verify(reinterpret_cast<const uint8_t*>(s.data()), pub_, data.data(), data.size());
    }
    std::string fingerprint() const override
    {
        // 255 is the size shown to the user, the same value bits() returns, though the encoded key
        // fills 256 bits.
        return key_fingerprint_text("ssh-ed25519", 255, blob_.data(), blob_.size());
    }
    std::string cache_text() const override
    {
        uint8_t x[32], y[32];
        ed25519_point_coordinates(pub_, x, y);  // checked when the blob was read
        return cache_number(x) + "," + cache_number(y);
    }
    const char* cache_word() const override { return word_; }
    std::vector<uint8_t> public_blob() const override { return blob_; }
    std::vector<uint8_t> sign(std::span<const uint8_t> data) const override
    {
        // Testing for exactly 32 covers the empty seed of a host key and also any other length,
        // which the signer could not detect from a pointer.
        if (seed_.size() != 32)
            return {};  // a host key: no private half
        uint8_t sig[ED25519_SIGNATURE_LENGTH];
        ed25519_sign(sig, seed_.data(), pub_, data.data(), data.size());
        std::vector<uint8_t> out;
        blob_put_string(out, kName);
        blob_put_string(out, sig, sizeof sig);
        return out;
    }
    unsigned bits() const override { return 255; }

private:
    uint8_t pub_[32];
    std::vector<uint8_t> blob_;
    const char* word_;
    // Left empty by ed25519_from_blob; its presence is what lets sign() work.
    SecretBytes seed_;
};

SshHostKeyPtr ed25519_from_blob(const HostKeyAlg& alg, std::span<const uint8_t> blob)
{
    WireReader r(blob.data(), blob.size());
    std::string_view name = r.get_string();
    std::string_view key = r.get_string();
    if (!r.finished() || name != kName || key.size() != ED25519_KEY_LENGTH)
        return nullptr;
    const uint8_t* pub = reinterpret_cast<const uint8_t*>(key.data());
    uint8_t x[32], y[32];
    // The coordinates are thrown away; the call is made to learn whether the 32 bytes decode to a
    // point. cache_text() repeats it later without looking at the result.
    if (!ed25519_point_coordinates(pub, x, y))
        return nullptr;
    return std::make_unique<Ed25519HostKey>(pub, blob, alg.cache_key_word);
}

SshHostKeyPtr ed25519_from_file(const HostKeyAlg& alg, const KeyFileKey& parts)
{
    std::optional<CurveKeyPair> pair = curve_key_from_parts(parts);
    // A key file may hold another curve's pair, whose point and private part have different sizes,
    // so the type is settled before either is used.
    if (!pair || pair->type != alg.key_type)
        return nullptr;
    std::vector<uint8_t> blob = curve_key_public_blob(*pair);
    // The constructor copies the point and the blob, so both may go with this scope, while the
    // seed is moved into the key.
    return std::make_unique<Ed25519HostKey>(pair->point.data(), blob, alg.cache_key_word, std::move(pair->priv));
}

}  // namespace

const HostKeyAlg hostkey_ed25519 = {"ssh-ed25519", "ssh-ed25519", ed25519_from_blob, "ssh-ed25519",
                                    ed25519_from_file};
