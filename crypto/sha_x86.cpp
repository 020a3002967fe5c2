// SHA-1 and SHA-256 with the SHA extensions. The message schedule lives in
// four vectors of four words that rotate through the rounds; each step of
// the loops below is one group of four rounds.
#include <immintrin.h>

#include <utility>

#include "crypto/sha256_constants.h"
#include "crypto/x86_kernels.h"

#if defined(__i386__)
#define SHA_X86 __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))
#else
#define SHA_X86 __attribute__((target("sha,sse4.1,ssse3")))
#endif

namespace {

SHA_X86 inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// One group of four SHA-256 rounds; G is known at compile time so the
// schedule vectors stay in registers.
template <int G>
SHA_X86 inline void sha256_group(__m128i (&w)[4], __m128i& abef, __m128i& cdgh, const uint8_t* p, __m128i word_swap)
{
    __m128i& cur = w[G & 3];
    if constexpr (G < 4)
        cur = _mm_shuffle_epi8(load(p + 16 * G), word_swap);
    __m128i m = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(sha256_round_constants + 4 * G)));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
    if constexpr (G >= 3 && G <= 14) {
        __m128i& next = w[(G + 1) & 3];
        next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(cur, w[(G - 1) & 3], 4)), cur);
    }
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(m, 0x0E));
    if constexpr (G >= 1 && G <= 12)
        w[(G - 1) & 3] = _mm_sha256msg1_epu32(w[(G - 1) & 3], cur);
}

template <int... G>
SHA_X86 inline void sha256_groups(std::integer_sequence<int, G...>, __m128i (&w)[4], __m128i& abef, __m128i& cdgh,
                                  const uint8_t* p, __m128i word_swap)
{
    (sha256_group<G>(w, abef, cdgh, p, word_swap), ...);
}

}  // namespace

SHA_X86 void sha256_x86_blocks(uint32_t h[8], const uint8_t* p, size_t blocks)
{
    // The instructions want the state as (A, B, E, F) and (C, D, G, H).
    const __m128i word_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i dcba = _mm_shuffle_epi32(load(h), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(load(h + 4), 0x1B);
    __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
    for (; blocks; --blocks, p += 64) {
        const __m128i abef_in = abef, cdgh_in = cdgh;
        __m128i w[4];
        sha256_groups(std::make_integer_sequence<int, 16>(), w, abef, cdgh, p, word_swap);
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

namespace {

// One group of four SHA-1 rounds. Groups alternate which of e0 and e1
// carries E into the group; the other keeps the state for the next.
template <int G>
SHA_X86 inline void sha1_group(__m128i (&w)[4], __m128i& abcd, __m128i& e0, __m128i& e1, const uint8_t* p,
                               __m128i reverse)
{
    __m128i& cur = w[G & 3];
    if constexpr (G < 4)
        cur = _mm_shuffle_epi8(load(p + 16 * G), reverse);
    __m128i& e = G & 1 ? e1 : e0;
    __m128i& saved = G & 1 ? e0 : e1;
    if constexpr (G == 0)
        e = _mm_add_epi32(e, cur);
    else
        e = _mm_sha1nexte_epu32(e, cur);
    saved = abcd;
    if constexpr (G >= 3 && G <= 18)
        w[(G + 1) & 3] = _mm_sha1msg2_epu32(w[(G + 1) & 3], cur);
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
    if constexpr (G >= 1 && G <= 16)
        w[(G - 1) & 3] = _mm_sha1msg1_epu32(w[(G - 1) & 3], cur);
    if constexpr (G >= 2 && G <= 17)
        w[(G - 2) & 3] = _mm_xor_si128(w[(G - 2) & 3], cur);
}

template <int... G>
SHA_X86 inline void sha1_groups(std::integer_sequence<int, G...>, __m128i (&w)[4], __m128i& abcd, __m128i& e0,
                                __m128i& e1, const uint8_t* p, __m128i reverse)
{
    (sha1_group<G>(w, abcd, e0, e1, p, reverse), ...);
}

}  // namespace

SHA_X86 void sha1_x86_blocks(uint32_t h[5], const uint8_t* p, size_t blocks)
{
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(load(h), 0x1B);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (; blocks; --blocks, p += 64) {
        const __m128i abcd_in = abcd, e_in = e0;
        __m128i w[4], e1 = abcd;
        sha1_groups(std::make_integer_sequence<int, 20>(), w, abcd, e0, e1, p, reverse);
        e0 = _mm_sha1nexte_epu32(e0, e_in);
        abcd = _mm_add_epi32(abcd, abcd_in);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
