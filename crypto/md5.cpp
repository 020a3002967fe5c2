// MD5 (RFC 1321): little-endian words, four rounds of sixteen steps.
#include "crypto/byteorder.h"
#include "crypto/hash.h"
#include "crypto/hash_absorb.h"
#include "utils/secret.h"

namespace {

// clang-format off
constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// clang-format on

// Each step written out, the four working variables renamed rather than
// moved.
#define MD5_STEP(F, a, b, c, d, mi, k, r) a = b + rotl32(a + F(b, c, d) + (mi) + (k), r)
// Picks c where a bit of b is 1 and d where it is 0, with one AND instead of the textbook two.
#define MD5_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// The same selection with d as the selector: b where d has a 1, c where it has a 0.
#define MD5_G(b, c, d) ((c) ^ ((d) & ((b) ^ (c))))
#define MD5_H(b, c, d) ((b) ^ (c) ^ (d))
#define MD5_I(b, c, d) ((c) ^ ((b) | ~(d)))

// Mixes one 64-byte block into s.h. The byte counters are left alone, as hash_absorb and hash_pad
// take this function as their callback.
void md5_block(Md5State& s, const uint8_t* p)
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = load_le32(p + 4 * i);
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
    // Four steps bring the renamed variables back to their starting roles, which is why i advances
    // by 4.
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F, a, b, c, d, m[i], K[i], 7);
        MD5_STEP(MD5_F, d, a, b, c, m[i + 1], K[i + 1], 12);
        MD5_STEP(MD5_F, c, d, a, b, m[i + 2], K[i + 2], 17);
        MD5_STEP(MD5_F, b, c, d, a, m[i + 3], K[i + 3], 22);
    }
    for (int i = 16; i < 32; i += 4) {
        // Step n reads word (5n + 1) mod 16, expanded from i: step 17 gives 5 * 16 + 6 = 86, so
        // word 6.
        MD5_STEP(MD5_G, a, b, c, d, m[(5 * i + 1) & 15], K[i], 5);
        MD5_STEP(MD5_G, d, a, b, c, m[(5 * i + 6) & 15], K[i + 1], 9);
        MD5_STEP(MD5_G, c, d, a, b, m[(5 * i + 11) & 15], K[i + 2], 14);
        MD5_STEP(MD5_G, b, c, d, a, m[(5 * i + 16) & 15], K[i + 3], 20);
    }
    for (int i = 32; i < 48; i += 4) {
        // Here the word is (3n + 5) mod 16: step 33 gives 3 * 32 + 8 = 104, so word 8.
        MD5_STEP(MD5_H, a, b, c, d, m[(3 * i + 5) & 15], K[i], 4);
        MD5_STEP(MD5_H, d, a, b, c, m[(3 * i + 8) & 15], K[i + 1], 11);
        MD5_STEP(MD5_H, c, d, a, b, m[(3 * i + 11) & 15], K[i + 2], 16);
        MD5_STEP(MD5_H, b, c, d, a, m[(3 * i + 14) & 15], K[i + 3], 23);
    }
    for (int i = 48; i < 64; i += 4) {
        // Here the word is 7n mod 16: step 49 gives 7 * 48 + 7 = 343, so word 7.
        MD5_STEP(MD5_I, a, b, c, d, m[(7 * i) & 15], K[i], 6);
        MD5_STEP(MD5_I, d, a, b, c, m[(7 * i + 7) & 15], K[i + 1], 10);
        MD5_STEP(MD5_I, c, d, a, b, m[(7 * i + 14) & 15], K[i + 2], 15);
        MD5_STEP(MD5_I, b, c, d, a, m[(7 * i + 21) & 15], K[i + 3], 21);
    }
    // Adding the old chaining value makes the block function one-way; the steps alone could be run
    // backwards.
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    secure_wipe(m, sizeof m);
}

}  // namespace

void md5_init(Md5State& s)
{
    s.h[0] = 0x67452301;
    s.h[1] = 0xefcdab89;
    s.h[2] = 0x98badcfe;
    s.h[3] = 0x10325476;
    s.used = 0;
    s.total = 0;
}

void md5_update(Md5State& s, const void* data, size_t len)
{
    s.total += len;
    hash_absorb<64>(s, data, len, md5_block);
}

void md5_final(Md5State& s, uint8_t out[MD5_LENGTH])
{
    // Taken before padding, since the trailer counts message bits only. Three bytes give 24,
    // stored as 0x18 and seven zero bytes.
    uint64_t bits = s.total << 3;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = uint8_t(bits >> (8 * i));
    hash_pad<64>(s, length, md5_block);
    for (int i = 0; i < 4; ++i)
        store_le32(out + 4 * i, s.h[i]);
    // The wipe ends the state's life: call md5_init before using it again.
    secure_wipe_object(s);
}

void md5_oneshot(const void* data, size_t len, uint8_t out[MD5_LENGTH])
{
    // Needs no wipe here, as md5_final clears s.
    Md5State s;
    md5_init(s);
    md5_update(s, data, len);
    md5_final(s, out);
}
