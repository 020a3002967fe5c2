// The GHASH arithmetic on the carry-less multiply instruction, shared by
// the GHASH kernel and the fused GCM kernel. Values are held the way the
// portable code holds them, as two big-endian 64-bit words with the first
// block byte in the most significant place; a block is byte-swapped into
// that form as it is loaded.
#pragma once

#include <immintrin.h>

#include <cstdint>

#if defined(__i386__)
#define GHASH_X86 __attribute__((target("pclmul,ssse3"), force_align_arg_pointer))
#else
#define GHASH_X86 __attribute__((target("pclmul,ssse3")))
#endif

namespace ghash_ops {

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

}  // namespace ghash_ops
