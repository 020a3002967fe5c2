// Poly1305 eight blocks at a time in AVX2 registers. Each 64-bit lane holds
// one of eight interleaved accumulators as five 26-bit limbs: accumulator
// i takes blocks i, i + 8, i + 16, ..., each step multiplying by r^8, and
// the last step multiplies it by r^(8 - i) before all are summed, which
// gives the same polynomial as one block at a time.
#include <immintrin.h>

#include "crypto/x86_kernels.h"
#include "utils/secret.h"

#if defined(__i386__)
#define POLY_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define POLY_AVX2 __attribute__((target("avx2")))
#endif

namespace {

constexpr uint32_t kMask26 = 0x3ffffff;

// Limbs of up to 64 bits carried down to 26 (the second a little over).
void carry_scalar(uint64_t d[5], uint32_t out[5])
{
    uint64_t c = 0;
    for (int i = 0; i < 5; ++i) {
        d[i] += c;
        c = d[i] >> 26;
        d[i] &= kMask26;
    }
    d[0] += c * 5;
    d[1] += d[0] >> 26;
    d[0] &= kMask26;
    for (int i = 0; i < 5; ++i)
        out[i] = uint32_t(d[i]);
}

// a * b modulo 2^130 - 5 on five 26-bit limbs, partly reduced.
void mul_scalar(uint32_t out[5], const uint32_t a[5], const uint32_t b[5])
{
    uint64_t d[5] = {};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            uint64_t p = uint64_t(a[i]) * b[j];
            // 2^130 = 5 modulo the prime: limbs past the fifth fold back.
            if (i + j < 5)
                d[i + j] += p;
            else
                d[i + j - 5] += p * 5;
        }
    carry_scalar(d, out);
}

struct Limbs {
    __m256i v[5];
};

POLY_AVX2 inline __m256i mul(__m256i p, __m256i q) { return _mm256_mul_epu32(p, q); }
POLY_AVX2 inline __m256i add(__m256i p, __m256i q) { return _mm256_add_epi64(p, q); }

// x * y lane by lane; s holds 5 * y's limbs for the folded products.
POLY_AVX2 inline Limbs multiply(const Limbs& x, const Limbs& y, const Limbs& s)
{
    const __m256i* a = x.v;
    const __m256i* r = y.v;
    const __m256i* r5 = s.v;
    Limbs d;
    d.v[0] = add(add(add(mul(a[0], r[0]), mul(a[1], r5[4])), add(mul(a[2], r5[3]), mul(a[3], r5[2]))),
                 mul(a[4], r5[1]));
    d.v[1] = add(add(add(mul(a[0], r[1]), mul(a[1], r[0])), add(mul(a[2], r5[4]), mul(a[3], r5[3]))), mul(a[4], r5[2]));
    d.v[2] = add(add(add(mul(a[0], r[2]), mul(a[1], r[1])), add(mul(a[2], r[0]), mul(a[3], r5[4]))), mul(a[4], r5[3]));
    d.v[3] = add(add(add(mul(a[0], r[3]), mul(a[1], r[2])), add(mul(a[2], r[1]), mul(a[3], r[0]))), mul(a[4], r5[4]));
    d.v[4] = add(add(add(mul(a[0], r[4]), mul(a[1], r[3])), add(mul(a[2], r[2]), mul(a[3], r[1]))), mul(a[4], r[0]));
    return d;
}

// Moves limb from's bits above 26 into limb to (times five when they wrap
// past 2^130).
POLY_AVX2 inline void carry_step(Limbs& d, int from, int to)
{
    __m256i c = _mm256_srli_epi64(d.v[from], 26);
    d.v[from] = _mm256_and_si256(d.v[from], _mm256_set1_epi64x(kMask26));
    if (to == 0)
        c = _mm256_add_epi64(c, _mm256_slli_epi64(c, 2));
    d.v[to] = _mm256_add_epi64(d.v[to], c);
}

// One carry pass, two chains interleaved: every limb back under about 2^26.
POLY_AVX2 inline void carry(Limbs& d)
{
    carry_step(d, 0, 1);
    carry_step(d, 3, 4);
    carry_step(d, 1, 2);
    carry_step(d, 4, 0);
    carry_step(d, 2, 3);
    carry_step(d, 0, 1);
    carry_step(d, 3, 4);
}

// Four message blocks, block i in lane i, with the 2^128 bit of each.
POLY_AVX2 inline Limbs load_blocks(const uint8_t* m)
{
    const __m256i mask = _mm256_set1_epi64x(kMask26);
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32));
    __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xd8);
    __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xd8);
    Limbs t;
    t.v[0] = _mm256_and_si256(lo, mask);
    t.v[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask);
    t.v[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask);
    t.v[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask);
    t.v[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
    return t;
}

POLY_AVX2 inline void add_into(Limbs& x, const Limbs& y)
{
    for (int i = 0; i < 5; ++i)
        x.v[i] = _mm256_add_epi64(x.v[i], y.v[i]);
}

// Limbs of four values, value i in lane i; and their multiples by five.
POLY_AVX2 inline void spread(Limbs& out, Limbs& five, const uint32_t* const values[4])
{
    for (int k = 0; k < 5; ++k) {
        out.v[k] = _mm256_set_epi64x(values[3][k], values[2][k], values[1][k], values[0][k]);
        five.v[k] = _mm256_add_epi64(out.v[k], _mm256_slli_epi64(out.v[k], 2));
    }
}

}  // namespace

POLY_AVX2 size_t poly1305_avx2_blocks(uint32_t h[5], const uint32_t r[5], const uint8_t* m, size_t len)
{
    // Two sets of lanes, eight blocks apart, so the second set's multiply
    // runs while the first's carries settle.
    const size_t pairs = len / 128;
    if (!pairs)
        return 0;
    uint32_t pw[8][5];  // r^1 .. r^8
    for (int k = 0; k < 5; ++k)
        pw[0][k] = r[k];
    for (int i = 1; i < 8; ++i)
        mul_scalar(pw[i], pw[i - 1], r);
    Limbs p8, p8x5, last_a, last_ax5, last_b, last_bx5;
    const uint32_t* const all8[4] = {pw[7], pw[7], pw[7], pw[7]};
    const uint32_t* const tail_a[4] = {pw[7], pw[6], pw[5], pw[4]};
    const uint32_t* const tail_b[4] = {pw[3], pw[2], pw[1], pw[0]};
    spread(p8, p8x5, all8);
    spread(last_a, last_ax5, tail_a);
    spread(last_b, last_bx5, tail_b);

    Limbs a = load_blocks(m), b = load_blocks(m + 64);
    for (int k = 0; k < 5; ++k)  // the running value joins block 0's lane
        a.v[k] = _mm256_add_epi64(a.v[k], _mm256_set_epi64x(0, 0, 0, h[k]));
    for (size_t i = 1; i < pairs; ++i) {
        a = multiply(a, p8, p8x5);
        b = multiply(b, p8, p8x5);
        carry(a);
        carry(b);
        add_into(a, load_blocks(m + 128 * i));
        add_into(b, load_blocks(m + 128 * i + 64));
    }
    a = multiply(a, last_a, last_ax5);
    b = multiply(b, last_b, last_bx5);
    add_into(a, b);
    Limbs& acc = a;
    carry(acc);

    // Sum the lanes, then carry the sum once more (in scalar code).
    uint64_t d[5];
    for (int k = 0; k < 5; ++k) {
        alignas(16) uint64_t pair[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(pair),
                        _mm_add_epi64(_mm256_castsi256_si128(acc.v[k]), _mm256_extracti128_si256(acc.v[k], 1)));
        d[k] = pair[0] + pair[1];
    }
    carry_scalar(d, h);
    secure_wipe(pw, sizeof pw);
    return pairs * 128;
}
