// DSA for SSH-2 "ssh-dss" keys: FIPS 186-2 signatures over SHA-1 with a
// 160-bit q. The signing nonce is derived from the private key and the
// message, so a signature consumes no random numbers and repeats exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/bignum.h"
#include "utils/secret.h"

// The sizes FIPS 186-2 allows with its 160-bit q: p of 512 to 1024 bits
// in steps of 64. Anything else is refused before any arithmetic, so a
// key with a huge q or p cannot stall a verification.
constexpr unsigned kDsaMinBits = 512;  // of p
constexpr unsigned kDsaMaxBits = 1024;
constexpr unsigned kDsaBitsStep = 64;
constexpr unsigned kDsaQBits = 160;  // exactly; a 20-byte r and s carry it

struct DsaKey {
    BigInt p, q, g, y;
    BigInt x;  // zero for a public key

    bool has_private() const { return !x.is_zero(); }
};

std::unique_ptr<DsaKey> dsa_new_from_public_blob(const uint8_t* blob, size_t len);
std::vector<uint8_t> dsa_export_public_blob(const DsaKey& key);
SecretBytes dsa_export_private_blob(const DsaKey& key);  // mpint x
// Public blob plus x, optionally followed by a 20-byte string holding the
// SHA-1 of p, q and g; null when anything is malformed or inconsistent
// (the hash differs, or g^x mod p is not y).
std::unique_ptr<DsaKey> dsa_new_from_blobs(const uint8_t* pub, size_t pub_len, const uint8_t* priv, size_t priv_len);
// p, q, g, y, x from *cursor; advances it on success.
std::unique_ptr<DsaKey> dsa_new_from_openssh(const uint8_t** cursor, size_t* len);
size_t dsa_openssh_private_blob(const DsaKey& key, uint8_t* buffer, size_t size);
int dsa_public_bits(const uint8_t* blob, size_t len);

std::string dsa_cache_text(const DsaKey& key);   // "0x<p>,0x<q>,0x<g>,0x<y>"
std::string dsa_fingerprint(const DsaKey& key);  // "ssh-dss 1024 xx:xx:..."

// Accepts the standard blob (string "ssh-dss", string r||s) or bare 40
// bytes of r and s.
bool dsa_verify(const DsaKey& key, const uint8_t* sig, size_t sig_len, const uint8_t* data, size_t data_len);
// The standard signature blob; empty for a public key.
std::vector<uint8_t> dsa_sign(const DsaKey& key, const uint8_t* data, size_t data_len);
