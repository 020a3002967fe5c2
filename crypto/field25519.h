// Arithmetic modulo p = 2^255 - 19, shared by X25519 and Ed25519. Internal
// to the curve25519 files.
//
// An element is ten signed limbs of alternately 26 and 25 bits (limb i
// starts at bit ceil(25.5 i)), so products fit 64-bit integers on every
// host, the 32-bit Windows build included. Every operation takes the same
// path whatever the values: no branch or index depends on them.
#pragma once

#include <cstdint>

struct Fe25519 {
    int64_t v[10];
};

void fe25519_zero(Fe25519& h);
void fe25519_one(Fe25519& h);
void fe25519_add(Fe25519& h, const Fe25519& f, const Fe25519& g);
void fe25519_sub(Fe25519& h, const Fe25519& f, const Fe25519& g);
void fe25519_neg(Fe25519& h, const Fe25519& f);
void fe25519_mul(Fe25519& h, const Fe25519& f, const Fe25519& g);
void fe25519_sq(Fe25519& h, const Fe25519& f);
void fe25519_mul_small(Fe25519& h, const Fe25519& f, int32_t k);
// f^(p-2), the inverse (0 for 0).
void fe25519_invert(Fe25519& h, const Fe25519& f);
// f^((p-5)/8), the step of the square root used by point decoding.
void fe25519_pow_p58(Fe25519& h, const Fe25519& f);
// Reads 32 little-endian bytes, ignoring the top bit; values of p and above
// are taken mod p.
void fe25519_from_bytes(Fe25519& h, const uint8_t s[32]);
// The canonical encoding, below p.
void fe25519_to_bytes(uint8_t s[32], const Fe25519& f);
// Swaps (or, for cmov, copies g into f) when bit is 1; bit must be 0 or 1.
void fe25519_cswap(Fe25519& f, Fe25519& g, unsigned bit);
void fe25519_cmov(Fe25519& f, const Fe25519& g, unsigned bit);
// 1 when f is 0 mod p, else 0.
unsigned fe25519_is_zero(const Fe25519& f);
// The low bit of the canonical encoding (the "sign" of Ed25519 points).
unsigned fe25519_is_negative(const Fe25519& f);
