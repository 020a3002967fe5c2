// The host-key algorithms: RSA keys signing with SHA-512, SHA-256 or SHA-1
// (one key blob and cache entry for all three) and DSA keys.
#include "crypto/dsa.h"
#include "crypto/hash.h"
#include "crypto/rsa.h"
#include "ssh/hostkey.h"
#include "ssh/names.h"
#include "utils/strings.h"

namespace {

// Wraps the RSA and DSA primitives in the SshHostKey interface and publishes the descriptors
// through which callers reach them. A descriptor's from_public_blob makes a key that can verify,
// its from_key_file one that can also sign; both end in the same wrapper class, which owns the key
// and forwards to free functions. The signature hash is a template argument of the RSA factories,
// so three descriptors share one class. Key exchange walks host_key_list to build its offer, while
// user_key_alg picks the descriptor for a user's own key.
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
    std::vector<uint8_t> public_blob() const override { return rsa_export_public_blob(*key_); }
    std::vector<uint8_t> sign(std::span<const uint8_t> data) const override
    {
        return rsa_sign(*key_, hash_, data.data(), data.size());
    }
    unsigned bits() const override { return bigint_bit_length(key_->modulus); }

private:
    std::unique_ptr<RsaKey> key_;
    // Comes from the agreed algorithm and not from the key, whose blob reads "ssh-rsa" whichever
    // hash signs.
    RsaSignatureHash hash_;
    // Borrowed from the descriptor, whose words are string literals and so outlive the key.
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
    std::vector<uint8_t> public_blob() const override { return dsa_export_public_blob(*key_); }
    std::vector<uint8_t> sign(std::span<const uint8_t> data) const override
    {
        return dsa_sign(*key_, data.data(), data.size());
    }
    unsigned bits() const override { return bigint_bit_length(key_->p); }

private:
    std::unique_ptr<DsaKey> key_;
    const char* word_;
};

// The hash has to be a template argument because HostKeyAlg holds plain function pointers, which
// cannot carry a value of their own.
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

// A key file's parts in either layout; the private-key constructors check
// the numbers (p q = n and the rest for RSA, g^x = y for DSA).
template <class Key>
std::unique_ptr<Key> key_from_parts(const KeyFileKey& parts,
                                    std::unique_ptr<Key> (*from_blobs)(const uint8_t*, size_t, const uint8_t*, size_t),
                                    std::unique_ptr<Key> (*from_openssh)(const uint8_t**, size_t*))
{
    const uint8_t* p = parts.private_part.data();
    size_t len = parts.private_part.size();
    // In this layout the public and private halves are separate blobs and both are needed; in the
    // other the private part alone is parsed.
    if (parts.layout == KeyPrivateLayout::blobs)
        return from_blobs(parts.public_blob.data(), parts.public_blob.size(), p, len);
    auto key = from_openssh(&p, &len);
    // The parser moves p and len past what it reads, so a len above 0 means bytes follow the key
    // and the parts are refused. The explicit move is needed because the conditional would
    // otherwise try to copy a unique_ptr.
    return key && len == 0 ? std::move(key) : nullptr;
}

template <RsaSignatureHash H>
SshHostKeyPtr rsa_from_file(const HostKeyAlg& alg, const KeyFileKey& parts)
{
    // The file's type is compared with key_type, not name: under "rsa-sha2-512" the key file still
    // says "ssh-rsa". Parts of another type never reach the parsers.
    auto key = parts.type == alg.key_type ? key_from_parts(parts, rsa_new_from_blobs, rsa_new_from_openssh) : nullptr;
    if (!key)
        return nullptr;
    // Must come before the next statement, which gives the key away.
    key->comment = parts.comment;
    return std::make_unique<RsaHostKey>(std::move(key), H, alg.cache_key_word);
}

SshHostKeyPtr dss_from_file(const HostKeyAlg& alg, const KeyFileKey& parts)
{
    auto key = parts.type == alg.key_type ? key_from_parts(parts, dsa_new_from_blobs, dsa_new_from_openssh) : nullptr;
    if (!key)
        return nullptr;
    return std::make_unique<DsaHostKey>(std::move(key), alg.cache_key_word);
}

}  // namespace

// The three RSA descriptors share the cache word "rsa2", so a key cached under one is found under
// the others.
const HostKeyAlg hostkey_rsa_sha512 = {"rsa-sha2-512", "rsa2", rsa_from_blob<RsaSignatureHash::Sha512>, "ssh-rsa",
                                       rsa_from_file<RsaSignatureHash::Sha512>};
const HostKeyAlg hostkey_rsa_sha256 = {"rsa-sha2-256", "rsa2", rsa_from_blob<RsaSignatureHash::Sha256>, "ssh-rsa",
                                       rsa_from_file<RsaSignatureHash::Sha256>};
const HostKeyAlg hostkey_rsa = {"ssh-rsa", "rsa2", rsa_from_blob<RsaSignatureHash::Sha1>, "ssh-rsa",
                                rsa_from_file<RsaSignatureHash::Sha1>};
const HostKeyAlg hostkey_dss = {"ssh-dss", "dss", dss_from_blob, "ssh-dss", dss_from_file};

// Strongest RSA signature first among the RSA entries; host_key_offer keeps this order within its
// cached and uncached groups.
const HostKeyAlg* const host_key_list[] = {&hostkey_ed25519,    &hostkey_ecdsa_p256, &hostkey_ecdsa_p384,
                                           &hostkey_ecdsa_p521, &hostkey_rsa_sha512, &hostkey_rsa_sha256,
                                           &hostkey_rsa,        &hostkey_dss};
// Computed here because other files see the array declared without a size and cannot apply sizeof
// to it.
const size_t host_key_count = sizeof host_key_list / sizeof host_key_list[0];

const HostKeyAlg* user_key_alg(std::string_view key_type, std::string_view server_sig_algs)
{
    if (key_type == "ssh-rsa") {
        // Tried strongest first: with "rsa-sha2-256,ssh-ed25519" from the server, SHA-512 is not
        // found and the SHA-256 descriptor is returned.
        for (const HostKeyAlg* a : {&hostkey_rsa_sha512, &hostkey_rsa_sha256})
            if (ssh_name_in_list(a->name, server_sig_algs))
                return a;
        return &hostkey_rsa;
    }
    // The other types sign one way each, named as the key type.
    for (const HostKeyAlg* a : {&hostkey_dss, &hostkey_ed25519, &hostkey_ecdsa_p256, &hostkey_ecdsa_p384,
                                &hostkey_ecdsa_p521})
        if (key_type == a->key_type)
            return a;
    return nullptr;
}
