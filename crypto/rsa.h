// RSA for SSH-2 host and user keys ("ssh-rsa" keys, signatures over
// SHA-1, SHA-256 or SHA-512) and for SSH-1 (session-key encryption,
// challenge decryption, key texts). The private operation is blinded with
// a factor derived from the key and the input, so signing and decryption
// consume no random numbers and repeat exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/bignum.h"
#include "utils/secret.h"

// Sizes of modulus accepted from keys, blobs and the wire.
constexpr unsigned kRsaMinBits = 512;
constexpr unsigned kRsaMaxBits = 16384;
// Public exponents are at most this long. Real keys use 65537; a huge
// exponent only makes every verification slow (one with the modulus's
// length took seconds), so it is refused before any arithmetic.
constexpr unsigned kRsaMaxExponentBits = 64;

struct RsaKey {
    unsigned bits = 0;        // declared bit count (SSH-1 key header)
    unsigned bytes = 0;       // modulus length in bytes
    BigInt modulus;           // n
    BigInt exponent;          // e
    BigInt private_exponent;  // d; zero for a public key
    BigInt p, q, iqmp;        // p > q, iqmp = q^-1 mod p; zero unless from a key file
    std::string comment;

    bool has_private() const { return !private_exponent.is_zero(); }
};

// Which digest an SSH-2 RSA signature is made over. The name is the
// signature blob's type string.
enum class RsaSignatureHash { Sha1, Sha256, Sha512 };
const char* rsa_signature_name(RsaSignatureHash hash);  // "ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"
std::optional<RsaSignatureHash> rsa_signature_hash_by_name(std::string_view name);

// SSH-2 key blobs.
std::unique_ptr<RsaKey> rsa_new_from_public_blob(const uint8_t* blob, size_t len);
std::vector<uint8_t> rsa_export_public_blob(const RsaKey& key);
SecretBytes rsa_export_private_blob(const RsaKey& key);  // d, p, q, iqmp
// A key pair, or null when the parts are malformed or inconsistent.
std::unique_ptr<RsaKey> rsa_new_from_blobs(const uint8_t* pub, size_t pub_len, const uint8_t* priv, size_t priv_len);
// n, e, d, iqmp, p, q from *cursor; advances it on success.
std::unique_ptr<RsaKey> rsa_new_from_openssh(const uint8_t** cursor, size_t* len);
// Writes the same fields when size allows; returns the size needed.
size_t rsa_openssh_private_blob(const RsaKey& key, uint8_t* buffer, size_t size);
// Modulus bits of a public blob, or -1 when it does not parse.
int rsa_public_bits(const uint8_t* blob, size_t len);

// Texts.
std::string rsa_cache_text(const RsaKey& key);        // "0x<e>,0x<n>"
std::string rsa_fingerprint(const RsaKey& key);       // "ssh-rsa 2048 xx:xx:..."
std::string rsa_ssh1_fingerprint(const RsaKey& key);  // "1024 xx:..:xx comment"

// SSH-2 signatures. Verification answers true only for a well-formed blob
// of the given type whose signature is valid for the data.
bool rsa_verify(const RsaKey& key, RsaSignatureHash hash, const uint8_t* sig, size_t sig_len, const uint8_t* data,
                size_t data_len);
// A signature blob; empty when the key has no private half or is too
// small for the digest.
std::vector<uint8_t> rsa_sign(const RsaKey& key, RsaSignatureHash hash, const uint8_t* data, size_t data_len);

// The private operation input^d mod n, blinded; input must be below n.
// None for a public key or an input not below n.
std::optional<BigInt> rsa_blinded_private(const BigInt& input, const RsaKey& key);

// Consistency of a private key: p * q = n, p > q, e * d = 1 modulo p - 1
// and q - 1, and iqmp * q = 1 modulo p.
bool rsa_check_private(const RsaKey& key);

// SSH-1.
// Reads a 32-bit bit count and two SSH-1 integers, exponent first
// (order 0) or modulus first (order 1). Returns the bytes consumed, or -1
// when the data are short or the numbers unusable. *modulus_out, when
// asked for, points at the modulus bytes inside the data.
int rsa_read_ssh1_public(const uint8_t* data, size_t len, RsaKey* key, const uint8_t** modulus_out, int order);
int rsa_read_ssh1_private_exponent(const uint8_t* data, size_t len, RsaKey* key);
// PKCS #1 type-2 encryption in place: buffer holds length data bytes and
// has room for key.bytes. False (buffer untouched) when key.bytes leaves
// fewer than eight padding bytes.
bool rsa_ssh1_encrypt(uint8_t* buffer, size_t length, const RsaKey& key);
std::optional<BigInt> rsa_ssh1_decrypt(const BigInt& input, const RsaKey& key);
// The answer to an SSH-1 RSA challenge (response type 1): MD5 of the
// decrypted challenge's low 32 bytes and the 16-byte session id. False
// when the key cannot decrypt it.
bool rsa_ssh1_challenge_response(const BigInt& challenge, const RsaKey& key, const uint8_t* session_id,
                                 uint8_t out[16]);
// Bit length of n (32 bits), SSH-1 e, SSH-1 n: the key blob of agent requests.
std::vector<uint8_t> rsa_ssh1_key_blob(const RsaKey& key);
