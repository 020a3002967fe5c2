// GHASH with the carry-less multiply instruction. Values are held the way
// the portable code holds them, as two big-endian 64-bit words with the
// first block byte in the most significant place; a block is byte-swapped
// into that form as it is loaded. Four blocks are multiplied by H^4..H^1
// and summed before a single reduction.
#include <immintrin.h>

#include "crypto/x86_kernels.h"

#if defined(__i386__)
#define GHASH_X86 __attribute__((target("pclmul,ssse3"), force_align_arg_pointer))
#else
#define GHASH_X86 __attribute__((target("pclmul,ssse3")))
#endif

namespace {

struct Wide {
    __m128i hi, lo;  // the 256-bit carry-less product, before the shift
};

GHASH_X86 inline __m128i load_block(const uint8_t* p)
{
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

GHASH_X86 inline __m128i from_words(const uint64_t w[2])
{
    return _mm_set_epi64x(static_cast<long long>(w[0]), static_cast<long long>(w[1]));
}

GHASH_X86 inline void to_words(uint64_t w[2], __m128i v)
{
    alignas(16) uint64_t q[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), v);
    w[0] = q[1];
    w[1] = q[0];
}

GHASH_X86 inline Wide product(__m128i a, __m128i b)
{
    __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
    return {_mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x11), _mm_srli_si128(mid, 8)),
            _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x00), _mm_slli_si128(mid, 8))};
}

GHASH_X86 inline void accumulate(Wide& sum, const Wide& p)
{
    sum.hi = _mm_xor_si128(sum.hi, p.hi);
    sum.lo = _mm_xor_si128(sum.lo, p.lo);
}

// Each 64-bit lane x: x<<63 ^ x<<62 ^ x<<57, and x ^ x>>1 ^ x>>2 ^ x>>7.
GHASH_X86 inline __m128i fold_left(__m128i x)
{
    return _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(x, 63), _mm_slli_epi64(x, 62)), _mm_slli_epi64(x, 57));
}
GHASH_X86 inline __m128i fold_right(__m128i x)
{
    __m128i r = _mm_xor_si128(x, _mm_srli_epi64(x, 1));
    return _mm_xor_si128(r, _mm_xor_si128(_mm_srli_epi64(x, 2), _mm_srli_epi64(x, 7)));
}

// The reflected product moved one place to the left, then reduced by
// x^128 = x^7 + x^2 + x + 1: the lowest word folds into the two above it,
// then the next word (with what it gained) into the two above that.
GHASH_X86 inline __m128i reduce(Wide p)
{
    __m128i lo_carry = _mm_srli_epi64(p.lo, 63);
    __m128i lo = _mm_or_si128(_mm_slli_epi64(p.lo, 1), _mm_slli_si128(lo_carry, 8));
    __m128i hi = _mm_or_si128(_mm_slli_epi64(p.hi, 1), _mm_slli_si128(_mm_srli_epi64(p.hi, 63), 8));
    hi = _mm_or_si128(hi, _mm_srli_si128(lo_carry, 8));
    lo = _mm_xor_si128(lo, _mm_slli_si128(fold_left(lo), 8));
    hi = _mm_xor_si128(hi, fold_right(lo));
    return _mm_xor_si128(hi, _mm_srli_si128(fold_left(lo), 8));
}

GHASH_X86 inline __m128i multiply(__m128i a, __m128i b) { return reduce(product(a, b)); }

}  // namespace

GHASH_X86 void ghash_x86_powers(const uint64_t h[2], uint64_t powers[8])
{
    __m128i p1 = from_words(h);
    __m128i p2 = multiply(p1, p1);
    __m128i p3 = multiply(p2, p1);
    __m128i p4 = multiply(p3, p1);
    to_words(powers, p1);
    to_words(powers + 2, p2);
    to_words(powers + 4, p3);
    to_words(powers + 6, p4);
}

GHASH_X86 void ghash_x86_blocks(const uint64_t powers[8], uint64_t y[2], const uint8_t* data, size_t blocks)
{
    __m128i h1 = from_words(powers), acc = from_words(y);
    if (blocks >= 4) {
        __m128i h2 = from_words(powers + 2), h3 = from_words(powers + 4), h4 = from_words(powers + 6);
        for (; blocks >= 4; blocks -= 4, data += 64) {
            Wide sum = product(_mm_xor_si128(acc, load_block(data)), h4);
            accumulate(sum, product(load_block(data + 16), h3));
            accumulate(sum, product(load_block(data + 32), h2));
            accumulate(sum, product(load_block(data + 48), h1));
            acc = reduce(sum);
        }
    }
    for (; blocks; --blocks, data += 16)
        acc = multiply(_mm_xor_si128(acc, load_block(data)), h1);
    to_words(y, acc);
}
