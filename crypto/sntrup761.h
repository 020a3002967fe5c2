// Streamlined NTRU Prime sntrup761: p = 761, q = 4591, w = 286, with the
// SHA-512 hashes of its definition (plaintext confirmation and implicit
// rejection). Key generation and encapsulation draw from the random source
// given; decapsulation runs in time independent of the secret key and of
// whether the ciphertext was valid, and a bad ciphertext yields a key
// unrelated to the real one rather than an error.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SNTRUP761_PUBLIC_BYTES = 1158;
constexpr size_t SNTRUP761_SECRET_BYTES = 1763;
constexpr size_t SNTRUP761_CIPHERTEXT_BYTES = 1039;
constexpr size_t SNTRUP761_SHARED_BYTES = 32;

// Fills buf with len random bytes.
using Sntrup761Random = void (*)(void* context, uint8_t* buf, size_t len);

void sntrup761_keypair(uint8_t pk[SNTRUP761_PUBLIC_BYTES], uint8_t sk[SNTRUP761_SECRET_BYTES], Sntrup761Random random,
                       void* context);
void sntrup761_encapsulate(uint8_t ct[SNTRUP761_CIPHERTEXT_BYTES], uint8_t key[SNTRUP761_SHARED_BYTES],
                           const uint8_t pk[SNTRUP761_PUBLIC_BYTES], Sntrup761Random random, void* context);
void sntrup761_decapsulate(uint8_t key[SNTRUP761_SHARED_BYTES], const uint8_t ct[SNTRUP761_CIPHERTEXT_BYTES],
                           const uint8_t sk[SNTRUP761_SECRET_BYTES]);
