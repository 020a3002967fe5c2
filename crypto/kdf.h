// Key derivation from passphrases, for the encrypted private key formats
// that users bring: PBKDF2 over HMAC-SHA1 or HMAC-SHA256, the bcrypt-based
// derivation of the "openssh-key-v1" format, and the one-iteration MD5
// derivation of legacy PEM encryption. All write exactly out_len bytes.
#pragma once

#include <cstddef>
#include <cstdint>

enum class Pbkdf2Hash { Sha1, Sha256 };
void pbkdf2_hmac(Pbkdf2Hash hash, const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len,
                 uint32_t iterations, uint8_t* out, size_t out_len);

// Rounds must be at least 1; the cost is linear in rounds * out_len.
void bcrypt_pbkdf(const void* pass, size_t pass_len, const uint8_t* salt, size_t salt_len, uint32_t rounds,
                  uint8_t* out, size_t out_len);
// The core of bcrypt_pbkdf: Blowfish keyed expensively from two 64-byte
// digests, encrypting a fixed 32-byte text 64 times (crypto/blowfish.cpp).
void bcrypt_hash(const uint8_t sha2pass[64], const uint8_t sha2salt[64], uint8_t out[32]);

// MD5(pass || salt8), then MD5(previous || pass || salt8)... : the key
// derivation of PEM "Proc-Type: 4,ENCRYPTED" with its 8-byte salt.
void pem_md5_derive(const void* pass, size_t pass_len, const uint8_t salt[8], uint8_t* out, size_t out_len);
