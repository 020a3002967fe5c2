// Ed25519 signatures: the 32-byte public key of a 32-byte private seed,
// signing and verification. Signing and key derivation run in constant
// time; verification refuses non-canonical points and scalars.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t ED25519_KEY_LENGTH = 32;
constexpr size_t ED25519_SIGNATURE_LENGTH = 64;

void ed25519_public_key(uint8_t pub[32], const uint8_t seed[32]);
void ed25519_sign(uint8_t sig[64], const uint8_t seed[32], const uint8_t pub[32], const uint8_t* msg, size_t len);
bool ed25519_verify(const uint8_t sig[64], const uint8_t pub[32], const uint8_t* msg, size_t len);
// The affine coordinates of an encoded point, canonical little-endian;
// false when the encoding is not a point of the curve.
bool ed25519_point_coordinates(const uint8_t pub[32], uint8_t x[32], uint8_t y[32]);
