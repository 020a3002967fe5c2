// ChaCha20 four blocks at a time in SSE registers, or eight in AVX2 ones:
// each register holds one state word of consecutive blocks, so the rounds
// are the portable ones done on every lane, and a transpose puts the
// blocks back in order.
#include <immintrin.h>

#include "crypto/x86_kernels.h"

#if defined(__i386__)
// Computes ChaCha20 key stream for four or eight consecutive blocks at once and XORs it into the
// caller's buffer. Each kernel spreads the state over the lanes, numbers the counters, and for
// every whole batch runs key_stream and then xor_columns on four words at a time. Afterwards it
// adds the blocks used to state[12] and returns the bytes done, so the caller can finish a shorter
// tail from the same state. Neither kernel tests the processor, so the caller must do that first.
#define CHACHA_X86 __attribute__((target("ssse3"), force_align_arg_pointer))
// The realignment on entry is for 32-bit callers, which may guarantee only 4-byte stack alignment,
// less than spilled vector registers need.
#define CHACHA_AVX2 __attribute__((target("avx2"), force_align_arg_pointer))
#else
// The attribute enables the instructions per function, so the file needs no special build flag.
// The helpers carry it too, since an intrinsic can be inlined only where its instruction set is
// enabled.
#define CHACHA_X86 __attribute__((target("ssse3")))
#define CHACHA_AVX2 __attribute__((target("avx2")))
#endif

namespace {

// The double rounds, written once for both register widths: V is the
// register type, and the operations are the lane-wise ones of its width.
#define CHACHA_LANE_ROUNDS(ATTR, V, ADD, XOR, SHL, SHR, SHUFFLE, SET8, UNPACK)                                    \
    ATTR inline V rotl16(V x)                                                                                   \
    {                                                                                                           \
        return SHUFFLE(x, SET8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));                             \
    }                                                                                                           \
    ATTR inline V rotl8(V x)                                                                                    \
    {                                                                                                           \
        return SHUFFLE(x, SET8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3));                             \
    }                                                                                                           \
    template <int N>                                                                                            \
    ATTR inline V rotl(V x)                                                                                     \
    {                                                                                                           \
        return XOR(SHL(x, N), SHR(x, 32 - N));                                                                  \
    }                                                                                                           \
    ATTR inline void quarter(V& a, V& b, V& c, V& d)                                                            \
    {                                                                                                           \
        a = ADD(a, b);                                                                                          \
        d = rotl16(XOR(d, a));                                                                                  \
        c = ADD(c, d);                                                                                          \
        b = rotl<12>(XOR(b, c));                                                                                \
        a = ADD(a, b);                                                                                          \
        d = rotl8(XOR(d, a));                                                                                   \
        c = ADD(c, d);                                                                                          \
        b = rotl<7>(XOR(b, c));                                                                                 \
    }                                                                                                           \
    /* Twenty rounds, then the input added back. */                                                             \
    ATTR inline void key_stream(V x[16], const V in[16])                                                        \
    {                                                                                                           \
        for (int i = 0; i < 16; ++i)                                                                            \
            x[i] = in[i];                                                                                       \
        for (int r = 0; r < 10; ++r) {                                                                          \
            quarter(x[0], x[4], x[8], x[12]);                                                                   \
            quarter(x[1], x[5], x[9], x[13]);                                                                   \
            quarter(x[2], x[6], x[10], x[14]);                                                                  \
            quarter(x[3], x[7], x[11], x[15]);                                                                  \
            quarter(x[0], x[5], x[10], x[15]);                                                                  \
            quarter(x[1], x[6], x[11], x[12]);                                                                  \
            quarter(x[2], x[7], x[8], x[13]);                                                                   \
            quarter(x[3], x[4], x[9], x[14]);                                                                   \
        }                                                                                                       \
        for (int i = 0; i < 16; ++i)                                                                            \
            x[i] = ADD(x[i], in[i]);                                                                            \
    }                                                                                                           \
    /* The 4x4 transpose of words w..w+3: rows[i] holds those words of */                                       \
    /* block i (of each 128-bit half, for the wide registers). */                                               \
    ATTR inline void transpose(V rows[4], V a, V b, V c, V d)                                                   \
    {                                                                                                           \
        V ab_lo = UNPACK##lo_epi32(a, b), ab_hi = UNPACK##hi_epi32(a, b);                                       \
        V cd_lo = UNPACK##lo_epi32(c, d), cd_hi = UNPACK##hi_epi32(c, d);                                       \
        rows[0] = UNPACK##lo_epi64(ab_lo, cd_lo);                                                               \
        rows[1] = UNPACK##hi_epi64(ab_lo, cd_lo);                                                               \
        rows[2] = UNPACK##lo_epi64(ab_hi, cd_hi);                                                               \
        rows[3] = UNPACK##hi_epi64(ab_hi, cd_hi);                                                               \
    }

// Bytes are listed from highest to lowest. The last four entries for rotl16, 1, 0, 3, 2, mean that
// result bytes 0 to 3 come from source bytes 2, 3, 0, 1: a rotation by 16 in a little-endian word.
#define SET8_128(...) _mm_set_epi8(__VA_ARGS__)
// The pattern is given twice because _mm256_shuffle_epi8 looks up bytes within each 128-bit half
// separately.
#define SET8_256(...) _mm256_set_epi8(__VA_ARGS__, __VA_ARGS__)
// Both expansions define the same function names, and overloading on the register type picks the
// right one. The last argument is a prefix that the macro pastes onto lo_epi32 and the like, so it
// must end in unpack.
CHACHA_LANE_ROUNDS(CHACHA_X86, __m128i, _mm_add_epi32, _mm_xor_si128, _mm_slli_epi32, _mm_srli_epi32, _mm_shuffle_epi8,
                   SET8_128, _mm_unpack)
CHACHA_LANE_ROUNDS(CHACHA_AVX2, __m256i, _mm256_add_epi32, _mm256_xor_si256, _mm256_slli_epi32, _mm256_srli_epi32,
                   _mm256_shuffle_epi8, SET8_256, _mm256_unpack)
#undef CHACHA_LANE_ROUNDS

CHACHA_X86 inline void xor_into(uint8_t* p, __m128i v)
{
    // The buffer may have any alignment, hence the unaligned load and store. Words lie
    // little-endian in the register, as ChaCha20 output requires, so no byte swap is needed.
    __m128i* q = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(q, _mm_xor_si128(_mm_loadu_si128(q), v));
}

// XORs words w..w+3 of the four blocks into data (block i at 64 * i).
CHACHA_X86 inline void xor_columns(uint8_t* data, int w, const __m128i* x)
{
    // With a = x[w] to d = x[w + 3], the 32-bit unpacks give a0 b0 a1 b1 and c0 d0 c1 d1, and the
    // 64-bit unpack joins their low halves into a0 b0 c0 d0, four adjacent words of block 0.
    __m128i rows[4];
    transpose(rows, x[w], x[w + 1], x[w + 2], x[w + 3]);
    for (int i = 0; i < 4; ++i)
        xor_into(data + 64 * i + 4 * w, rows[i]);
}

// The same for eight blocks: the low halves are blocks 0 to 3, the high
// halves blocks 4 to 7.
CHACHA_AVX2 inline void xor_columns(uint8_t* data, int w, const __m256i* x)
{
    // The unpack instructions stay within 128-bit halves, so each row holds words of two blocks.
    // For w = 4 and i = 1 the halves go to bytes 80 and 336, in blocks 1 and 5.
    __m256i rows[4];
    transpose(rows, x[w], x[w + 1], x[w + 2], x[w + 3]);
    for (int i = 0; i < 4; ++i) {
        xor_into(data + 64 * i + 4 * w, _mm256_castsi256_si128(rows[i]));
        xor_into(data + 64 * (i + 4) + 4 * w, _mm256_extracti128_si256(rows[i], 1));
    }
}

}  // namespace

// Handles multiples of 256 bytes; for a shorter len it returns 0 and changes neither data nor
// state.
CHACHA_X86 size_t chacha20_x86_xor4(uint32_t state[16], uint8_t* data, size_t len)
{
    size_t done = 0;
    __m128i in[16], x[16];
    for (int i = 0; i < 16; ++i)
        in[i] = _mm_set1_epi32(static_cast<int>(state[i]));
    // _mm_set_epi32 takes the highest lane first, so lane 0 keeps the counter itself and lane 3
    // gets the counter plus 3, matching the block order in data.
    in[12] = _mm_add_epi32(in[12], _mm_set_epi32(3, 2, 1, 0));
    for (; len - done >= 256; done += 256) {
        key_stream(x, in);
        for (int w = 0; w < 16; w += 4)
            xor_columns(data + done, w, x);
        // Each lane skips the blocks done by the others: counters 5, 6, 7, 8 become 9, 10, 11, 12.
        in[12] = _mm_add_epi32(in[12], _mm_set1_epi32(4));
    }
    // The caller goes on with this state, so its counter must pass the blocks used: 768 bytes done
    // add 12.
    state[12] += uint32_t(done / 64);
    return done;
}

CHACHA_AVX2 size_t chacha20_avx2_xor8(uint32_t state[16], uint8_t* data, size_t len)
{
    size_t done = 0;
    __m256i in[16], x[16];
    for (int i = 0; i < 16; ++i)
        in[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
    // Lanes 0 to 3 are the low half and 4 to 7 the high half, the split xor_columns relies on when
    // it places the blocks.
    in[12] = _mm256_add_epi32(in[12], _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
    for (; len - done >= 512; done += 512) {
        key_stream(x, in);
        for (int w = 0; w < 16; w += 4)
            xor_columns(data + done, w, x);
        in[12] = _mm256_add_epi32(in[12], _mm256_set1_epi32(8));
    }
    // The lane counters and this sum both wrap modulo 2^32, so they still agree after a wrap.
    state[12] += uint32_t(done / 64);
    return done;
}
