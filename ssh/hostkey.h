// Host keys and user keys: the key a server proves itself with, parsed
// from the public blob of its key-exchange reply by the descriptor of the
// host-key algorithm agreed in KEXINIT, and the user's own key, made from
// a key file's parts, which also signs. A new key type is one more
// SshHostKey class and HostKeyAlg descriptor (ssh/hostkeys.cpp or a file
// of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keyfile.h"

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
    // The SSH-2 public blob.
    virtual std::vector<uint8_t> public_blob() const = 0;
    // A signature blob over data under the key's algorithm; empty when the
    // key has no private half.
    virtual std::vector<uint8_t> sign(std::span<const uint8_t> data) const = 0;
    // Modulus (or p) bits.
    virtual unsigned bits() const = 0;
};
using SshHostKeyPtr = std::unique_ptr<SshHostKey>;

// A host-key and signature algorithm offered in the key exchange.
struct HostKeyAlg {
    const char* name;            // the wire name
    const char* cache_key_word;  // host-key cache type word
    // The key in a public blob, or none when the blob is not one.
    SshHostKeyPtr (*from_public_blob)(const HostKeyAlg& alg, std::span<const uint8_t> blob);
    // The type string inside its key blobs ("ssh-rsa" for all RSA algorithms).
    const char* key_type;
    // A key pair from a key file's parts, or none when they do not make
    // one (malformed, inconsistent, or of another type).
    SshHostKeyPtr (*from_key_file)(const HostKeyAlg& alg, const KeyFileKey& parts);
};
extern const HostKeyAlg hostkey_rsa_sha512, hostkey_rsa_sha256, hostkey_rsa, hostkey_dss;
extern const HostKeyAlg hostkey_ed25519, hostkey_ecdsa_p256, hostkey_ecdsa_p384, hostkey_ecdsa_p521;
// Offer order.
extern const HostKeyAlg* const host_key_list[];
extern const size_t host_key_count;

// The algorithm a user key of this blob type signs with: for RSA the
// strongest SHA-2 signature the server's server-sig-algs list names, else
// "ssh-rsa". None for a type this build has no signer for.
const HostKeyAlg* user_key_alg(std::string_view key_type, std::string_view server_sig_algs);

