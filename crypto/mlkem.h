// ML-KEM-768 (FIPS 203), the module-lattice key encapsulation: key pairs
// from the seeds d and z, encapsulation from the message m, and
// decapsulation that answers a ciphertext it did not make with a key
// derived from z (implicit rejection), never with an error. All three run
// in time independent of the secrets.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MLKEM768_PUBLIC_BYTES = 1184;  // encapsulation key
constexpr size_t MLKEM768_SECRET_BYTES = 2400;  // decapsulation key
constexpr size_t MLKEM768_CIPHERTEXT_BYTES = 1088;
constexpr size_t MLKEM768_SHARED_BYTES = 32;
constexpr size_t MLKEM768_SEED_BYTES = 32;  // each of d, z and m

void mlkem768_keypair(uint8_t ek[MLKEM768_PUBLIC_BYTES], uint8_t dk[MLKEM768_SECRET_BYTES],
                      const uint8_t d[MLKEM768_SEED_BYTES], const uint8_t z[MLKEM768_SEED_BYTES]);
// False when ek fails the modulus check (a coefficient not below q).
bool mlkem768_encapsulate(uint8_t ct[MLKEM768_CIPHERTEXT_BYTES], uint8_t key[MLKEM768_SHARED_BYTES],
                          const uint8_t ek[MLKEM768_PUBLIC_BYTES], const uint8_t m[MLKEM768_SEED_BYTES]);
// False only when dk is inconsistent (its copy of ek does not hash to the
// hash it holds); a damaged ciphertext still gives a key.
bool mlkem768_decapsulate(uint8_t key[MLKEM768_SHARED_BYTES], const uint8_t ct[MLKEM768_CIPHERTEXT_BYTES],
                          const uint8_t dk[MLKEM768_SECRET_BYTES]);
