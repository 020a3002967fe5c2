// X25519: the Montgomery ladder over u-coordinates, with the swaps done by
// mask so the scalar's bits steer no branch or memory index.
#include "crypto/curve25519.h"

#include <cstring>

#include "crypto/field25519.h"
#include "utils/secret.h"

void x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32])
{
    uint8_t k[32];
    std::memcpy(k, scalar, 32);
    // Clamping clears the three low bits, making the scalar a multiple of 8, then clears bit 255
    // and sets bit 254, so the ladder's top step is the same for each scalar.
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;

    Fe25519 x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
    fe25519_from_bytes(x1, point);
    fe25519_one(x2);
    fe25519_zero(z2);
    x3 = x1;
    fe25519_one(z3);
    unsigned swap = 0;
    for (int i = 254; i >= 0; --i) {
        unsigned bit = (k[i >> 3] >> (i & 7)) & 1;
        // Swaps are put off: the pairs are exchanged only when this bit differs from the last one.
        // Bits 1, 1, 0 give swaps 1, 0, 1, and the swap after the loop settles whatever is still
        // pending.
        swap ^= bit;
        fe25519_cswap(x2, x3, swap);
        fe25519_cswap(z2, z3, swap);
        swap = bit;

        // One step doubles (x2:z2) and adds it to (x3:z3). The two points always differ by the
        // input point, which is why x1 enters the formula for z3.
        fe25519_add(a, x2, z2);
        fe25519_sq(aa, a);
        fe25519_sub(b, x2, z2);
        fe25519_sq(bb, b);
        fe25519_sub(e, aa, bb);
        fe25519_add(c, x3, z3);
        fe25519_sub(d, x3, z3);
        fe25519_mul(da, d, a);
        fe25519_mul(cb, c, b);
        fe25519_add(t, da, cb);
        fe25519_sq(x3, t);
        fe25519_sub(t, da, cb);
        fe25519_sq(t, t);
        fe25519_mul(z3, x1, t);
        fe25519_mul(x2, aa, bb);
        fe25519_mul_small(t, e, 121665);  // (A - 2) / 4
        fe25519_add(t, aa, t);
        fe25519_mul(z2, e, t);
    }
    fe25519_cswap(x2, x3, swap);
    fe25519_cswap(z2, z3, swap);
    // The ladder works on fractions x2/z2, so a single inversion at the end is enough.
    fe25519_invert(z2, z2);
    fe25519_mul(x2, x2, z2);
    fe25519_to_bytes(out, x2);

    secure_wipe(k, sizeof k);
    for (Fe25519* f : {&x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb, &t})
        secure_wipe_object(*f);
}

void x25519_base(uint8_t out[32], const uint8_t scalar[32])
{
    static const uint8_t nine[32] = {9};
    x25519(out, scalar, nine);
}

bool x25519_agree(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32])
{
    x25519(out, scalar, point);
    uint8_t any = 0;
    // The bytes are ORed together without an early exit. On false, out has still been written and
    // must not be used as a key.
    for (int i = 0; i < 32; ++i)
        any |= out[i];
    return any != 0;
}
