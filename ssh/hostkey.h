// Host keys: the key a server proves itself with, parsed from the public
// blob of its key-exchange reply by the descriptor of the host-key
// algorithm agreed in KEXINIT. A new key type is one more SshHostKey class
// and HostKeyAlg descriptor (ssh/hostkeys.cpp or a file of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class SshHostKey {
public:
    virtual ~SshHostKey() = default;
    // Whether sig (the signature field of the reply) signs data with this
    // key under the algorithm the key was made for.
    virtual bool verify(std::span<const uint8_t> sig, std::span<const uint8_t> data) const = 0;
    // "type bits xx:xx:..." for the user.
    virtual std::string fingerprint() const = 0;
    // The key as the host-key cache stores it.
    virtual std::string cache_text() const = 0;
    // The type word of the cache entry.
    virtual const char* cache_word() const = 0;
    // Keys we hold the private half of (user keys) will add sign() here.
};
using SshHostKeyPtr = std::unique_ptr<SshHostKey>;

// A host-key and signature algorithm offered in the key exchange.
struct HostKeyAlg {
    const char* name;            // the wire name
    const char* cache_key_word;  // host-key cache type word
    // The key in a public blob, or none when the blob is not one.
    SshHostKeyPtr (*from_public_blob)(const HostKeyAlg& alg, std::span<const uint8_t> blob);
};
extern const HostKeyAlg hostkey_rsa_sha512, hostkey_rsa_sha256, hostkey_rsa, hostkey_dss;
// Offer order.
extern const HostKeyAlg* const host_key_list[];
extern const size_t host_key_count;
