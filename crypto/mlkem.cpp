// ML-KEM-768: k = 3, eta1 = eta2 = 2, du = 10, dv = 4 over
// Z_3329[X]/(X^256 + 1). Coefficients are kept reduced in [0, q); every
// reduction and rounding of secret values is a multiply-and-shift, never
// a data-dependent branch or division.
#include "crypto/mlkem.h"

#include <cstring>

#include "crypto/sha3.h"
#include "utils/secret.h"

namespace {

constexpr int kN = 256;
constexpr int kK = 3;
constexpr uint32_t kQ = 3329;
constexpr int kDu = 10, kDv = 4;
// Also the size of one encoded polynomial in both the public and the secret key.
constexpr size_t kPolyBytes = 384;  // 256 coefficients of 12 bits
constexpr size_t kVecBytes = kK * kPolyBytes;
constexpr size_t kUBytes = kK * 32 * kDu;
constexpr size_t kVBytes = 32 * kDv;
// 3 * 320 + 128 = 1088: the compressed vector u comes first, then v.
static_assert(kUBytes + kVBytes == MLKEM768_CIPHERTEXT_BYTES);
static_assert(kVecBytes + 32 == MLKEM768_PUBLIC_BYTES);
// 1152 + 1184 + 64 = 2400: the secret vector, a copy of the public key, its hash and z, in that
// order.
static_assert(kVecBytes + MLKEM768_PUBLIC_BYTES + 64 == MLKEM768_SECRET_BYTES);

// floor(x / q) for x < 2^31, exact: ceil(2^44 / q) is close enough.
constexpr uint64_t kQReciprocal = ((uint64_t(1) << 44) + kQ - 1) / kQ;
// The reciprocal is about 2^32.3, so for x below 2^31 the product still fits in 64 bits.
inline uint32_t div_q(uint32_t x) { return uint32_t((uint64_t(x) * kQReciprocal) >> 44); }
inline uint16_t mod_q(uint32_t x) { return uint16_t(x - div_q(x) * kQ); }

// Holds either ordinary coefficients or transform-domain values; nothing in the type says which,
// so callers must keep track.
struct Poly {
    uint16_t c[kN];
};
using PolyVec = Poly[kK];

// zeta^BitRev7(i) for the transform and zeta^(2 BitRev7(i) + 1) for the
// base-case products, zeta = 17; computed once.
struct Zetas {
    uint16_t ntt[128], gamma[128];
    Zetas()
    {
        // The plain % is acceptable here because the exponents are public constants.
        auto pow17 = [](unsigned e) {
            uint32_t r = 1;
            for (unsigned i = 0; i < e; ++i)
                r = r * 17 % kQ;
            return uint16_t(r);
        };
        for (unsigned i = 0; i < 128; ++i) {
            // Reverses the seven bits of i: 1 becomes 64, so ntt[1] = 17^64 = 1729 and gamma[1] =
            // 17^129 = 3312, which is -17 mod q.
            unsigned rev = 0;
            for (int b = 0; b < 7; ++b)
                rev |= ((i >> b) & 1) << (6 - b);
            ntt[i] = pow17(rev);
            gamma[i] = pow17(2 * rev + 1);
        }
    }
};
const Zetas& zetas()
{
    static const Zetas z;
    return z;
}

inline uint16_t add_q(uint16_t a, uint16_t b) { return mod_q(uint32_t(a) + b); }
// q is added before subtracting so the unsigned value can't wrap: 3 - 5 becomes 3327. This needs b
// <= q.
inline uint16_t sub_q(uint16_t a, uint16_t b) { return mod_q(uint32_t(a) + kQ - b); }
inline uint16_t mul_q(uint16_t a, uint16_t b) { return mod_q(uint32_t(a) * b); }

// Transforms in place through seven layers, stopping at pairs because q has 256th but no 512th
// roots of unity. The result is 128 degree-one remainders, which multiply_add multiplies pairwise.
void ntt(Poly& f)
{
    const Zetas& z = zetas();
    // Entry 0 is skipped; the layers use 1 + 2 + ... + 64 = 127 entries, one for each group.
    int i = 1;
    for (int len = 128; len >= 2; len /= 2)
        for (int start = 0; start < kN; start += 2 * len) {
            uint16_t zeta = z.ntt[i++];
            for (int j = start; j < start + len; ++j) {
                uint16_t t = mul_q(zeta, f.c[j + len]);
                // The upper half must be written first, while f.c[j] still has its old value.
                f.c[j + len] = sub_q(f.c[j], t);
                f.c[j] = add_q(f.c[j], t);
            }
        }
}

// Undoes ntt by running the layers in reverse and the zetas from 127 down to 1. The table holds no
// inverses: taking upper minus lower, the opposite of ntt's order, supplies the missing sign.
void inverse_ntt(Poly& f)
{
    const Zetas& z = zetas();
    int i = 127;
    for (int len = 2; len <= 128; len *= 2)
        for (int start = 0; start < kN; start += 2 * len) {
            uint16_t zeta = z.ntt[i--];
            for (int j = start; j < start + len; ++j) {
                uint16_t t = f.c[j];
                f.c[j] = add_q(t, f.c[j + len]);
                f.c[j + len] = mul_q(zeta, sub_q(f.c[j + len], t));
            }
        }
    // Each of the seven layers doubled the values, so divide by 128: 128 * 3303 = 422784 = 127 * q
    // + 1.
    for (uint16_t& c : f.c)
        c = mul_q(c, 3303);  // 128^-1 mod q
}

// acc += a * b in the transform domain (pairs of degree-one products).
void multiply_add(Poly& acc, const Poly& a, const Poly& b)
{
    const Zetas& z = zetas();
    for (int i = 0; i < 128; ++i) {
        uint16_t a0 = a.c[2 * i], a1 = a.c[2 * i + 1], b0 = b.c[2 * i], b1 = b.c[2 * i + 1];
        // (a0 + a1 X)(b0 + b1 X) modulo X^2 - gamma: the X^2 term folds into the constant as a1 *
        // b1 * gamma.
        uint16_t c0 = add_q(mul_q(a0, b0), mul_q(mul_q(a1, b1), z.gamma[i]));
        uint16_t c1 = add_q(mul_q(a0, b1), mul_q(a1, b0));
        acc.c[2 * i] = add_q(acc.c[2 * i], c0);
        acc.c[2 * i + 1] = add_q(acc.c[2 * i + 1], c1);
    }
}

// Both operands must be in the same domain, ordinary or transformed.
void poly_add(Poly& a, const Poly& b)
{
    for (int i = 0; i < kN; ++i)
        a.c[i] = add_q(a.c[i], b.c[i]);
}

// Little-endian packing of d-bit values, d <= 12.
void encode_bits(uint8_t* out, const Poly& f, int d)
{
    // At most 7 bits wait between values, so 32 bits are enough. Values must be below 2^d or they
    // spill into their neighbour. With d = 12, 0x123 and 0x456 become bytes 23 61 45; a polynomial
    // takes 32 * d bytes.
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < kN; ++i) {
        acc |= uint32_t(f.c[i]) << bits;
        bits += d;
        while (bits >= 8) {
            *out++ = uint8_t(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
}

void decode_bits(Poly& f, const uint8_t* in, int d)
{
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < kN; ++i) {
        while (bits < d) {
            acc |= uint32_t(*in++) << bits;
            bits += 8;
        }
        // With d = 12 this can yield up to 4095, above q; modulus_check relies on seeing such
        // values unreduced.
        f.c[i] = uint16_t(acc & ((1u << d) - 1));
        acc >>= d;
        bits -= d;
    }
}

// round(2^d x / q) mod 2^d, and back: round(q y / 2^d).
inline uint16_t compress(uint16_t x, int d) { return uint16_t(div_q((uint32_t(x) << d) + kQ / 2) & ((1u << d) - 1)); }
// The added half makes the shift round to nearest: for d = 1, 1 becomes (3329 + 1) >> 1 = 1665 and
// 0 stays 0.
inline uint16_t decompress(uint16_t y, int d) { return uint16_t((uint32_t(y) * kQ + (1u << (d - 1))) >> d); }

// Lossy, and the results are d-bit numbers, no longer residues mod q. The mask in compress wraps
// the top: with d = 1, 3328 rounds to 2 and becomes 0, as it is -1 mod q.
void compress_poly(Poly& f, int d)
{
    for (uint16_t& c : f.c)
        c = compress(c, d);
}
void decompress_poly(Poly& f, int d)
{
    for (uint16_t& c : f.c)
        c = decompress(c, d);
}

// Uniform coefficients from SHAKE128(rho || j || i) by rejection; the
// matrix is public, so the variable number of draws leaks nothing.
void sample_ntt(Poly& f, const uint8_t rho[32], uint8_t j, uint8_t i)
{
    KeccakSponge xof = shake128_sponge();
    xof.absorb(rho, 32);
    // The column index goes in first; swapping the two would produce the transposed matrix and
    // incompatible keys.
    uint8_t ji[2] = {j, i};
    xof.absorb(ji, 2);
    int n = 0;
    while (n < kN) {
        // One SHAKE128 output block, 56 whole triples, so no bytes are dropped between squeezes.
        uint8_t b[168];
        xof.squeeze(b, sizeof b);
        for (size_t p = 0; p + 3 <= sizeof b && n < kN; p += 3) {
            // Three bytes hold two 12-bit candidates; values from 3329 to 4095 are discarded
            // rather than reduced, which would bias the result.
            uint16_t d1 = uint16_t(b[p] | ((b[p + 1] & 0x0f) << 8));
            uint16_t d2 = uint16_t((b[p + 1] >> 4) | (b[p + 2] << 4));
            if (d1 < kQ)
                f.c[n++] = d1;
            // d1 may just have filled the last slot, so n is tested again.
            if (d2 < kQ && n < kN)
                f.c[n++] = d2;
        }
    }
}

// Centred binomial with eta = 2 from PRF(s, n) = SHAKE256(s || n).
void sample_cbd2(Poly& f, const uint8_t s[32], uint8_t n)
{
    uint8_t buf[64 * 2];
    KeccakSponge prf = shake256_sponge();
    prf.absorb(s, 32);
    prf.absorb(&n, 1);
    prf.squeeze(buf, sizeof buf);
    for (int i = 0; i < kN; ++i) {
        // Four bits of coefficient i: x = b0 + b1, y = b2 + b3.
        unsigned bits = (buf[i / 2] >> (4 * (i % 2))) & 0x0f;
        unsigned x = (bits & 1) + ((bits >> 1) & 1);
        unsigned y = ((bits >> 2) & 1) + ((bits >> 3) & 1);
        // x - y lies in -2..2; adding q keeps it unsigned, so 0 - 2 is stored as 3327.
        f.c[i] = mod_q(x + kQ - y);
    }
    secure_wipe(buf, sizeof buf);
}

// The samples are taken as already transformed, so no ntt follows.
void matrix(Poly (&a)[kK][kK], const uint8_t rho[32])
{
    for (int i = 0; i < kK; ++i)
        for (int j = 0; j < kK; ++j)
            sample_ntt(a[i][j], rho, uint8_t(j), uint8_t(i));
}

// G: SHA3-512 of the concatenation, split in halves.
void hash_g(uint8_t out[64], const uint8_t* a, size_t alen, const uint8_t* b, size_t blen)
{
    KeccakSponge g = sha3_512_sponge();
    g.absorb(a, alen);
    g.absorb(b, blen);
    g.squeeze(out, 64);
}

// The inner public-key scheme: key pair from d.
void pke_keygen(uint8_t ek[MLKEM768_PUBLIC_BYTES], uint8_t dk_pke[kVecBytes], const uint8_t d[32])
{
    uint8_t seeds[64];
    // Hashing k with d ties the seed to this parameter set.
    uint8_t k = kK;
    hash_g(seeds, d, 32, &k, 1);
    const uint8_t* rho = seeds;
    const uint8_t* sigma = seeds + 32;
    Poly a[kK][kK];
    matrix(a, rho);
    PolyVec s, e;
    // The counter gives each polynomial its own PRF input: 0..2 for s, 3..5 for e. The order is
    // part of the key derivation.
    uint8_t n = 0;
    for (Poly& p : s)
        sample_cbd2(p, sigma, n++);
    for (Poly& p : e)
        sample_cbd2(p, sigma, n++);
    for (int i = 0; i < kK; ++i) {
        ntt(s[i]);
        ntt(e[i]);
    }
    for (int i = 0; i < kK; ++i) {
        // Computes t = A s + e wholly in the transform domain; t and s are stored that way,
        // sparing later transforms.
        Poly t = e[i];
        for (int j = 0; j < kK; ++j)
            multiply_add(t, a[i][j], s[j]);
        encode_bits(ek + i * kPolyBytes, t, 12);
        encode_bits(dk_pke + i * kPolyBytes, s[i], 12);
    }
    // The matrix itself isn't stored; pke_encrypt rebuilds it from rho.
    std::memcpy(ek + kVecBytes, rho, 32);
    secure_wipe(seeds, sizeof seeds);
    secure_wipe(s, sizeof s);
    secure_wipe(e, sizeof e);
}

void pke_encrypt(uint8_t ct[MLKEM768_CIPHERTEXT_BYTES], const uint8_t ek[MLKEM768_PUBLIC_BYTES], const uint8_t m[32],
                 const uint8_t r[32])
{
    PolyVec t;
    for (int i = 0; i < kK; ++i)
        decode_bits(t[i], ek + i * kPolyBytes, 12);
    Poly a[kK][kK];
    matrix(a, ek + kVecBytes);
    PolyVec y, e1;
    Poly e2;
    // Counters 0..2 make y, 3..5 e1 and 6 e2. Only y is transformed, as the errors are added after
    // inverse_ntt.
    uint8_t n = 0;
    for (Poly& p : y)
        sample_cbd2(p, r, n++);
    for (Poly& p : e1)
        sample_cbd2(p, r, n++);
    sample_cbd2(e2, r, n);
    for (Poly& p : y)
        ntt(p);
    for (int i = 0; i < kK; ++i) {
        // u = NTT^-1(A^T y) + e1
        Poly u = {};
        // The indices are swapped against pke_keygen to use the transpose of A.
        for (int j = 0; j < kK; ++j)
            multiply_add(u, a[j][i], y[j]);
        inverse_ntt(u);
        poly_add(u, e1[i]);
        compress_poly(u, kDu);
        encode_bits(ct + i * 32 * kDu, u, kDu);
    }
    Poly v = {};
    for (int j = 0; j < kK; ++j)
        multiply_add(v, t[j], y[j]);
    inverse_ntt(v);
    poly_add(v, e2);
    Poly mu;
    // Each message bit becomes a coefficient, 0 or 1665 (about q / 2), so that it survives the
    // small noise.
    decode_bits(mu, m, 1);
    decompress_poly(mu, 1);
    poly_add(v, mu);
    compress_poly(v, kDv);
    encode_bits(ct + kUBytes, v, kDv);
    secure_wipe(y, sizeof y);
    secure_wipe(e1, sizeof e1);
    secure_wipe(&e2, sizeof e2);
    secure_wipe(&mu, sizeof mu);
}

void pke_decrypt(uint8_t m[32], const uint8_t dk_pke[kVecBytes], const uint8_t ct[MLKEM768_CIPHERTEXT_BYTES])
{
    Poly w = {};
    for (int i = 0; i < kK; ++i) {
        Poly u, s;
        decode_bits(u, ct + i * 32 * kDu, kDu);
        decompress_poly(u, kDu);
        ntt(u);
        decode_bits(s, dk_pke + i * kPolyBytes, 12);
        multiply_add(w, s, u);
        secure_wipe(&s, sizeof s);
    }
    inverse_ntt(w);
    Poly v;
    decode_bits(v, ct + kUBytes, kDv);
    decompress_poly(v, kDv);
    // v - s u leaves the message coefficients plus noise. Compressing to one bit reads 833..2496
    // as 1 and the rest as 0.
    for (int i = 0; i < kN; ++i)
        w.c[i] = sub_q(v.c[i], w.c[i]);
    compress_poly(w, 1);
    encode_bits(m, w, 1);
    secure_wipe(&w, sizeof w);
}

// Every 12-bit field of the key's vector below q: decoding and encoding
// again gives the same bytes.
bool modulus_check(const uint8_t ek[MLKEM768_PUBLIC_BYTES])
{
    // Returning early reveals nothing secret, as ek is public.
    for (int i = 0; i < kK; ++i) {
        Poly t;
        decode_bits(t, ek + i * kPolyBytes, 12);
        for (uint16_t c : t.c)
            if (c >= kQ)
                return false;
    }
    return true;
}

// All ones when the buffers differ, zero when equal, without branching.
uint8_t differ_mask(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i)
        acc |= a[i] ^ b[i];
    // acc = 0 gives 0xff >> 8 = 0; any acc from 1 to 255 gives 1, negated to 0xff.
    return uint8_t(-((uint32_t(acc) + 0xff) >> 8));
}

}  // namespace

// Deterministic in d and z, so both must be fresh random bytes. Offsets in dk: vector 0, ek 1152,
// its hash 2336, z 2368.
void mlkem768_keypair(uint8_t ek[MLKEM768_PUBLIC_BYTES], uint8_t dk[MLKEM768_SECRET_BYTES],
                      const uint8_t d[MLKEM768_SEED_BYTES], const uint8_t z[MLKEM768_SEED_BYTES])
{
    pke_keygen(ek, dk, d);
    std::memcpy(dk + kVecBytes, ek, MLKEM768_PUBLIC_BYTES);
    sha3_256(ek, MLKEM768_PUBLIC_BYTES, dk + kVecBytes + MLKEM768_PUBLIC_BYTES);
    std::memcpy(dk + kVecBytes + MLKEM768_PUBLIC_BYTES + 32, z, 32);
}

bool mlkem768_encapsulate(uint8_t ct[MLKEM768_CIPHERTEXT_BYTES], uint8_t key[MLKEM768_SHARED_BYTES],
                          const uint8_t ek[MLKEM768_PUBLIC_BYTES], const uint8_t m[MLKEM768_SEED_BYTES])
{
    // On failure neither ct nor key is written.
    if (!modulus_check(ek))
        return false;
    uint8_t h[32], kr[64];
    sha3_256(ek, MLKEM768_PUBLIC_BYTES, h);
    // The first half of kr is the shared key, the second the encryption randomness. Deriving both
    // from m lets decapsulation repeat the encryption exactly.
    hash_g(kr, m, 32, h, 32);
    pke_encrypt(ct, ek, m, kr + 32);
    std::memcpy(key, kr, 32);
    secure_wipe(kr, sizeof kr);
    return true;
}

bool mlkem768_decapsulate(uint8_t key[MLKEM768_SHARED_BYTES], const uint8_t ct[MLKEM768_CIPHERTEXT_BYTES],
                          const uint8_t dk[MLKEM768_SECRET_BYTES])
{
    const uint8_t* ek = dk + kVecBytes;
    const uint8_t* h = ek + MLKEM768_PUBLIC_BYTES;
    const uint8_t* z = h + 32;
    uint8_t check[32];
    sha3_256(ek, MLKEM768_PUBLIC_BYTES, check);
    if (std::memcmp(check, h, 32) != 0)
        return false;
    uint8_t m[32], kr[64], rejected[32];
    pke_decrypt(m, dk, ct);
    hash_g(kr, m, 32, h, 32);
    // The rejection key is computed for valid ciphertexts too, so timing doesn't show which key is
    // returned.
    KeccakSponge j = shake256_sponge();
    j.absorb(z, 32);
    j.absorb(ct, MLKEM768_CIPHERTEXT_BYTES);
    j.squeeze(rejected, 32);
    uint8_t again[MLKEM768_CIPHERTEXT_BYTES];
    pke_encrypt(again, ek, m, kr + 32);
    uint8_t mask = differ_mask(ct, again, MLKEM768_CIPHERTEXT_BYTES);
    // Mask 0 keeps kr; mask 0xff turns kr ^ (kr ^ rejected) into rejected.
    for (int i = 0; i < 32; ++i)
        key[i] = uint8_t(kr[i] ^ (mask & (kr[i] ^ rejected[i])));
    secure_wipe(m, sizeof m);
    secure_wipe(kr, sizeof kr);
    secure_wipe(rejected, sizeof rejected);
    return true;
}
