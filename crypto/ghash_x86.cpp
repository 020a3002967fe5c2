// GHASH with the carry-less multiply instruction. Four blocks are
// multiplied by H^4..H^1 and summed before a single reduction.
#include "crypto/x86_kernels.h"

#include "crypto/ghash_x86_ops.h"

using namespace ghash_ops;

// Expands the hash key into eight successive powers, then uses the first four to fold blocks into
// a running GHASH value. Each power occupies two words, high word first, so H^n starts at powers +
// 2 * (n - 1).
GHASH_X86 void ghash_x86_powers(const uint64_t h[2], uint64_t powers[16])
{
    __m128i h1 = from_words(h), p = h1;
    to_words(powers, p);
    for (int i = 1; i < 8; ++i) {
        p = multiply(p, h1);
        to_words(powers + 2 * i, p);
    }
}

GHASH_X86 void ghash_x86_blocks(const uint64_t powers[16], uint64_t y[2], const uint8_t* data, size_t blocks)
{
    __m128i h1 = from_words(powers), acc = from_words(y);
    if (blocks >= 4) {
        __m128i h2 = from_words(powers + 2), h3 = from_words(powers + 4), h4 = from_words(powers + 6);
        for (; blocks >= 4; blocks -= 4, data += 64) {
            // Only the first block absorbs acc: unrolling four single steps gives (acc ^ b0)H^4 ^
            // b1 H^3 ^ b2 H^2 ^ b3 H.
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
