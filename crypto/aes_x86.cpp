// AES with the AES-NI instructions: counter mode and CBC decryption run
// eight independent blocks at a time so the pipelined instructions stay
// busy; CBC encryption is serial by nature.
#include <immintrin.h>

#include "crypto/byteorder.h"
#include "crypto/ghash_x86_ops.h"
#include "crypto/x86_kernels.h"

// The 32-bit Windows build may be called with a stack aligned to 4 bytes
// only; the vector code realigns it on entry.
#if defined(__i386__)
#define AES_X86 __attribute__((target("aes,sse4.1"), force_align_arg_pointer))
#define GCM_X86 __attribute__((target("aes,pclmul,sse4.1"), force_align_arg_pointer))
#else
#define AES_X86 __attribute__((target("aes,sse4.1")))
#define GCM_X86 __attribute__((target("aes,pclmul,sse4.1")))
#endif

namespace {

// The lane loops are unrolled so the eight blocks stay in registers.
constexpr int lanes = 8;

// Round key r sits at byte 16 * r of the schedule. The schedules are plain byte arrays, so the
// load must be the unaligned one.
AES_X86 inline __m128i key(const uint8_t* ks, int r)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ks + 16 * r));
}
AES_X86 inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
AES_X86 inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The IV words are numbers whose top byte comes first in the block, so they go through big-endian
// bytes: 0x00010203 in w[0] becomes block bytes 00 01 02 03. store_words is the exact reverse.
AES_X86 inline __m128i load_words(const uint32_t w[4])
{
    uint8_t b[16];
    for (int i = 0; i < 4; ++i)
        store_be32(b + 4 * i, w[i]);
    return load(b);
}

AES_X86 inline void store_words(uint32_t w[4], __m128i v)
{
    uint8_t b[16];
    store(b, v);
    for (int i = 0; i < 4; ++i)
        w[i] = load_be32(b + 4 * i);
}

// Uses rounds + 1 keys: key 0 is XORed in first, and the last round has its own instruction
// because it leaves out MixColumns.
AES_X86 inline __m128i encrypt1(const uint8_t* ks, int rounds, __m128i b)
{
    b = _mm_xor_si128(b, key(ks, 0));
    for (int r = 1; r < rounds; ++r)
        b = _mm_aesenc_si128(b, key(ks, r));
    return _mm_aesenclast_si128(b, key(ks, rounds));
}

// Takes the dec schedule of aes_x86_schedule, which is already in decryption order, so the key
// index counts up here as it does in encrypt1.
AES_X86 inline __m128i decrypt1(const uint8_t* ks, int rounds, __m128i b)
{
    b = _mm_xor_si128(b, key(ks, 0));
    for (int r = 1; r < rounds; ++r)
        b = _mm_aesdec_si128(b, key(ks, r));
    return _mm_aesdeclast_si128(b, key(ks, rounds));
}

// The 128-bit big-endian counter as two halves.
struct Counter {
    uint64_t hi, lo;
    // Each half is byte-swapped to put its top byte first in memory. _mm_set_epi64x takes the
    // upper half first, so hi lands in bytes 0 to 7 and lo in bytes 8 to 15.
    AES_X86 __m128i block() const
    {
        return _mm_set_epi64x(static_cast<long long>(__builtin_bswap64(lo)),
                              static_cast<long long>(__builtin_bswap64(hi)));
    }
    // The carry passes into hi only when lo wraps from all ones to 0; a counter of all ones wraps
    // to zero.
    void next()
    {
        if (++lo == 0)
            ++hi;
    }
    void store(uint32_t w[4]) const
    {
        w[0] = uint32_t(hi >> 32);
        w[1] = uint32_t(hi);
        w[2] = uint32_t(lo >> 32);
        w[3] = uint32_t(lo);
    }
};

// The key stream of the next eight counter values.
AES_X86 inline void key_stream(const uint8_t* enc, int rounds, Counter& c, __m128i (&b)[lanes])
{
    const __m128i k0 = key(enc, 0);
#pragma GCC unroll 8
    // The counter moves on by eight here, so the caller must use all eight blocks of b or the key
    // stream loses its place.
    for (int i = 0; i < lanes; ++i) {
        b[i] = _mm_xor_si128(c.block(), k0);
        c.next();
    }
    for (int r = 1; r < rounds; ++r) {
        __m128i k = key(enc, r);
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i)
            b[i] = _mm_aesenc_si128(b[i], k);
    }
    const __m128i k = key(enc, rounds);
#pragma GCC unroll 8
    for (int i = 0; i < lanes; ++i)
        b[i] = _mm_aesenclast_si128(b[i], k);
}

}  // namespace

AES_X86 void aes_x86_schedule(const uint32_t* rk, int rounds, uint8_t* enc, uint8_t* dec)
{
    for (int r = 0; r <= rounds; ++r)
        for (int k = 0; k < 4; ++k)
            store_be32(enc + 16 * r + 4 * k, rk[4 * r + k]);
    // aesdec applies InvMixColumns before it XORs the key, so the middle round keys must go
    // through aesimc to match; the two outer keys stay as they are. With 10 rounds dec[0] is
    // enc[10], dec[1] is the transformed enc[9] and dec[10] is enc[0].
    store(dec, key(enc, rounds));
    for (int r = 1; r < rounds; ++r)
        store(dec + 16 * r, _mm_aesimc_si128(key(enc, rounds - r)));
    store(dec + 16 * rounds, key(enc, 0));
}

AES_X86 void aes_x86_sdctr(const uint8_t* enc, int rounds, uint32_t counter[4], uint8_t* data, size_t len)
{
    Counter c{uint64_t(counter[0]) << 32 | counter[1], uint64_t(counter[2]) << 32 | counter[3]};
    for (; len >= 16 * lanes; len -= 16 * lanes, data += 16 * lanes) {
        __m128i ks[lanes];
        key_stream(enc, rounds, c, ks);
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i)
            store(data + 16 * i, _mm_xor_si128(load(data + 16 * i), ks[i]));
    }
    // Up to seven blocks are left for this loop. len must be a multiple of 16, or the subtraction
    // would step past zero and wrap; aes_check in aes.cpp refuses other lengths.
    for (; len; len -= 16, data += 16) {
        store(data, _mm_xor_si128(load(data), encrypt1(enc, rounds, c.block())));
        c.next();
    }
    // Writing the counter back lets the next call carry on the same key stream.
    c.store(counter);
}

AES_X86 void aes_x86_cbc_encrypt(const uint8_t* enc, int rounds, uint32_t iv[4], uint8_t* data, size_t len)
{
    __m128i chain = load_words(iv);
    for (; len; len -= 16, data += 16) {
        // Each ciphertext block is XORed into the next plaintext block, and the last one is left
        // in iv for the next call.
        chain = encrypt1(enc, rounds, _mm_xor_si128(load(data), chain));
        store(data, chain);
    }
    store_words(iv, chain);
}

AES_X86 void aes_x86_cbc_decrypt(const uint8_t* dec, int rounds, uint32_t iv[4], uint8_t* data, size_t len)
{
    __m128i chain = load_words(iv);
    const __m128i k0 = key(dec, 0);
    for (; len >= 16 * lanes; len -= 16 * lanes, data += 16 * lanes) {
        // The data is decrypted in place, so the ciphertext is kept in ct: block i is still needed
        // to unchain block i + 1 after its own bytes are overwritten.
        __m128i ct[lanes], b[lanes];
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i) {
            ct[i] = load(data + 16 * i);
            b[i] = _mm_xor_si128(ct[i], k0);
        }
        for (int r = 1; r < rounds; ++r) {
            __m128i k = key(dec, r);
#pragma GCC unroll 8
            for (int i = 0; i < lanes; ++i)
                b[i] = _mm_aesdec_si128(b[i], k);
        }
        __m128i k = key(dec, rounds);
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i) {
            // chain holds the previous ciphertext block here and may only move on to ct[i] after
            // this XOR.
            store(data + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(b[i], k), chain));
            chain = ct[i];
        }
    }
    for (; len; len -= 16, data += 16) {
        __m128i ct = load(data);
        store(data, _mm_xor_si128(decrypt1(dec, rounds, ct), chain));
        chain = ct;
    }
    store_words(iv, chain);
}

// Each group's eight ciphertext blocks are multiplied by H^8..H^1 and
// summed before one reduction; the out-of-order core overlaps that with
// the next group's AES rounds, which do not depend on it.
GCM_X86 size_t gcm_x86_crypt(const uint8_t* enc, int rounds, uint32_t counter[4], const uint64_t powers[16],
                             uint64_t y[2], uint8_t* data, size_t len, bool decrypt)
{
    using namespace ghash_ops;
    // _mm_set_epi8 lists the highest byte first, so this shuffle puts source byte 15 in byte 0 and
    // turns the whole block around.
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i h[lanes];
    // powers holds two words per power with H^1 first: i = 0 reads from word 14 and i = 7 from
    // word 0.
    for (int i = 0; i < lanes; ++i)
        h[i] = from_words(powers + 2 * (lanes - 1 - i));  // H^8 first
    __m128i acc = from_words(y);
    Counter c{uint64_t(counter[0]) << 32 | counter[1], uint64_t(counter[2]) << 32 | counter[3]};
    size_t done = 0;
    // Only whole groups of 128 bytes are handled. For len 300 the function returns 256 and leaves
    // 44 bytes to the caller, with counter and y advanced to that point.
    for (; len - done >= 16 * lanes; done += 16 * lanes) {
        uint8_t* p = data + done;
        __m128i ks[lanes], x[lanes];
        key_stream(enc, rounds, c, ks);
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i) {
            // GHASH runs over the ciphertext, which is the input when decrypting and the output
            // when encrypting, so in is read before the store replaces it.
            __m128i in = load(p + 16 * i), out = _mm_xor_si128(in, ks[i]);
            store(p + 16 * i, out);
            x[i] = _mm_shuffle_epi8(decrypt ? in : out, reverse);
        }
        // The running hash joins the first block only. Multiplied by H^8 there, it gets the same
        // weight as in eight single steps of XOR and multiply by H.
        Wide sum = product(_mm_xor_si128(acc, x[0]), h[0]);
#pragma GCC unroll 8
        for (int i = 1; i < lanes; ++i)
            accumulate(sum, product(x[i], h[i]));
        acc = reduce(sum);
    }
    to_words(y, acc);
    c.store(counter);
    return done;
}
