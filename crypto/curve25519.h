// X25519 Diffie-Hellman on the Montgomery form of curve25519.
#pragma once

#include <cstdint>

// out = scalar * point (u-coordinates, little-endian, 32 bytes); the scalar
// is clamped inside and the top bit of the point ignored. Constant time.
void x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]);
// scalar * 9, the public value for a private scalar.
void x25519_base(uint8_t out[32], const uint8_t scalar[32]);
// x25519 for a key agreement: false when the result is all zero, which
// only a small-order point gives and no honest peer sends.
bool x25519_agree(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]);
