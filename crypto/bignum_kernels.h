// Word-array kernels behind BigInt: plain arrays of 32-bit words, least
// significant first, with lengths given by the caller. Internal to the
// bignum files.
#pragma once

#include <cstddef>
#include <cstdint>

// r[0 .. na+nb) = a * b; r must not overlap a or b and is overwritten.
void bn_mul_words(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb);

// Long division of u (nu words) by v (nv words, top word nonzero):
// q gets max(nu - nv + 1, 1) words, r gets nv words.
void bn_divmod_words(const uint32_t* u, size_t nu, const uint32_t* v, size_t nv, uint32_t* q, uint32_t* r);

// Montgomery multiplication modulo the odd n (nw words): r = a * b / 2^(32 nw)
// mod n, for a, b < n. t is scratch of nw + 2 words; r may alias a or b.
void bn_mont_mul(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* n, size_t nw, uint32_t n0inv,
                 uint32_t* t);

// The same for r = a^2 / 2^(32 nw) mod n, about a quarter cheaper; t is
// scratch of 2 nw + 1 words; r may alias a.
void bn_mont_sqr(uint32_t* r, const uint32_t* a, const uint32_t* n, size_t nw, uint32_t n0inv, uint32_t* t);

// -n^-1 mod 2^32 for odd n0.
uint32_t bn_mont_n0inv(uint32_t n0);
