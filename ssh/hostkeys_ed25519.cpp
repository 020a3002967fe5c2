// The ssh-ed25519 host-key algorithm: a 32-byte encoded point in the blob
// and a 64-byte signature, each after the algorithm name.
#include <algorithm>
#include <cstring>

#include "crypto/bignum.h"
#include "crypto/bignum_blob.h"
#include "crypto/ed25519.h"
#include "ssh/hostkey.h"
#include "utils/wire_reader.h"

namespace {

constexpr std::string_view kName = "ssh-ed25519";

// A little-endian coordinate as the cache writes numbers: "0x" and
// minimal hex.
std::string cache_number(const uint8_t le[32])
{
    uint8_t be[32];
    std::reverse_copy(le, le + 32, be);
    return "0x" + bigint_to_hex(bigint_from_bytes(be, 32));
}

class Ed25519HostKey final : public SshHostKey {
public:
    Ed25519HostKey(const uint8_t pub[32], std::span<const uint8_t> blob, const char* word)
        : blob_(blob.begin(), blob.end()), word_(word)
    {
        std::memcpy(pub_, pub, 32);
    }
    bool verify(std::span<const uint8_t> sig, std::span<const uint8_t> data) const override
    {
        WireReader r(sig.data(), sig.size());
        std::string_view name = r.get_string();
        std::string_view s = r.get_string();
        if (!r.finished() || name != kName || s.size() != ED25519_SIGNATURE_LENGTH)
            return false;
        return ed25519_verify(reinterpret_cast<const uint8_t*>(s.data()), pub_, data.data(), data.size());
    }
    std::string fingerprint() const override
    {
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
    // Host keys hold no private half.
    std::vector<uint8_t> sign(std::span<const uint8_t>) const override { return {}; }
    unsigned bits() const override { return 255; }

private:
    uint8_t pub_[32];
    std::vector<uint8_t> blob_;
    const char* word_;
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
    if (!ed25519_point_coordinates(pub, x, y))
        return nullptr;
    return std::make_unique<Ed25519HostKey>(pub, blob, alg.cache_key_word);
}

}  // namespace

// Key files of this type are named and refused for now: no from_key_file.
const HostKeyAlg hostkey_ed25519 = {"ssh-ed25519", "ssh-ed25519", ed25519_from_blob, "ssh-ed25519", nullptr};
