// The host-key algorithms: RSA keys signing with SHA-512, SHA-256 or SHA-1
// (one key blob and cache entry for all three) and DSA keys.
#include "crypto/dsa.h"
#include "crypto/rsa.h"
#include "ssh/hostkey.h"

namespace {

class RsaHostKey final : public SshHostKey {
public:
    RsaHostKey(std::unique_ptr<RsaKey> key, RsaSignatureHash hash, const char* word)
        : key_(std::move(key)), hash_(hash), word_(word)
    {}
    bool verify(std::span<const uint8_t> sig, std::span<const uint8_t> data) const override
    {
        return rsa_verify(*key_, hash_, sig.data(), sig.size(), data.data(), data.size());
    }
    std::string fingerprint() const override { return rsa_fingerprint(*key_); }
    std::string cache_text() const override { return rsa_cache_text(*key_); }
    const char* cache_word() const override { return word_; }

private:
    std::unique_ptr<RsaKey> key_;
    RsaSignatureHash hash_;
    const char* word_;
};

class DsaHostKey final : public SshHostKey {
public:
    DsaHostKey(std::unique_ptr<DsaKey> key, const char* word) : key_(std::move(key)), word_(word) {}
    bool verify(std::span<const uint8_t> sig, std::span<const uint8_t> data) const override
    {
        return dsa_verify(*key_, sig.data(), sig.size(), data.data(), data.size());
    }
    std::string fingerprint() const override { return dsa_fingerprint(*key_); }
    std::string cache_text() const override { return dsa_cache_text(*key_); }
    const char* cache_word() const override { return word_; }

private:
    std::unique_ptr<DsaKey> key_;
    const char* word_;
};

template <RsaSignatureHash H>
SshHostKeyPtr rsa_from_blob(const HostKeyAlg& alg, std::span<const uint8_t> blob)
{
    auto key = rsa_new_from_public_blob(blob.data(), blob.size());
    if (!key)
        return nullptr;
    return std::make_unique<RsaHostKey>(std::move(key), H, alg.cache_key_word);
}

SshHostKeyPtr dss_from_blob(const HostKeyAlg& alg, std::span<const uint8_t> blob)
{
    auto key = dsa_new_from_public_blob(blob.data(), blob.size());
    if (!key)
        return nullptr;
    return std::make_unique<DsaHostKey>(std::move(key), alg.cache_key_word);
}

}  // namespace

const HostKeyAlg hostkey_rsa_sha512 = {"rsa-sha2-512", "rsa2", rsa_from_blob<RsaSignatureHash::Sha512>};
const HostKeyAlg hostkey_rsa_sha256 = {"rsa-sha2-256", "rsa2", rsa_from_blob<RsaSignatureHash::Sha256>};
const HostKeyAlg hostkey_rsa = {"ssh-rsa", "rsa2", rsa_from_blob<RsaSignatureHash::Sha1>};
const HostKeyAlg hostkey_dss = {"ssh-dss", "dss", dss_from_blob};

const HostKeyAlg* const host_key_list[] = {&hostkey_rsa_sha512, &hostkey_rsa_sha256, &hostkey_rsa, &hostkey_dss};
const size_t host_key_count = sizeof host_key_list / sizeof host_key_list[0];
