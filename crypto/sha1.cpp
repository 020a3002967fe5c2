// SHA-1 (FIPS 180-4): big-endian words, eighty steps over a five-word state.
#include "crypto/byteorder.h"
#include "crypto/cpu_features.h"
#include "crypto/hash.h"
#include "crypto/hash_absorb.h"
#include "crypto/x86_kernels.h"
#include "utils/secret.h"

namespace {

// Feeds one 64-byte block to sha1_compress, which wants words in host order.
void sha1_block(Sha1State& s, const uint8_t* p)
{
    uint32_t w[16];
    // Byte 0 of the block becomes the top byte of w[0] on any host, so the digest does not depend
    // on the processor's byte order.
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(p + 4 * i);
    sha1_compress(s.h, w);
    // w is a plain copy of the message block, which may be secret, so it does not stay behind on
    // the stack.
    secure_wipe(w, sizeof w);
}

// Whole runs of blocks, on the processor's SHA instructions when chosen.
void sha1_blocks(Sha1State& s, const uint8_t* p, size_t blocks)
{
    hash_blocks_on<64>(s, p, blocks, sha1_x86_blocks, sha1_block);
}

}  // namespace

// Twenty steps per round, written out so the five working variables stay
// in registers by renaming rather than moving; the message schedule is a
// rolling window of sixteen words.
#define SHA1_W(i) (w[(i)&15] = rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
// Only e and b change: e receives the new word and b is rotated in place. The next step passes the
// names shifted by one, so this e plays the part of a there. wi must appear exactly once, because
// SHA1_W assigns to w each time it is expanded.
#define SHA1_STEP(a, b, c, d, e, f, k, wi)                                                                             \
    do {                                                                                                               \
        e += rotl32(a, 5) + (f) + (k) + (wi);                                                                          \
        b = rotl32(b, 30);                                                                                             \
    } while (0)
// Bitwise choice without a NOT: where b is 1 the result is d ^ c ^ d = c, where b is 0 it is d.
#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Bitwise majority: bits 1, 0, 1 give 1 and bits 1, 0, 0 give 0.
#define SHA1_F3(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))
// Five steps shift the names all the way round, so every group can start again from a, b, c, d, e.
#define SHA1_FIVE(i, F, k, W)                                                                                          \
    SHA1_STEP(a, b, c, d, e, F(b, c, d), k, W(i));                                                                     \
    SHA1_STEP(e, a, b, c, d, F(a, b, c), k, W(i + 1));                                                                 \
    SHA1_STEP(d, e, a, b, c, F(e, a, b), k, W(i + 2));                                                                 \
    SHA1_STEP(c, d, e, a, b, F(d, e, a), k, W(i + 3));                                                                 \
    SHA1_STEP(b, c, d, e, a, F(c, d, e), k, W(i + 4))
// Steps 0 to 14 read the loaded words as they are; SHA1_W would overwrite them before their first
// use.
#define SHA1_RAW(i) w[(i)]

void sha1_compress(uint32_t h[5], const uint32_t words[16])
{
    uint32_t w[16];
    // The schedule overwrites its window as it goes, and the caller's words are const.
    for (int i = 0; i < 16; ++i)
        w[i] = words[i];
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    SHA1_FIVE(0, SHA1_F1, 0x5a827999u, SHA1_RAW);
    SHA1_FIVE(5, SHA1_F1, 0x5a827999u, SHA1_RAW);
    SHA1_FIVE(10, SHA1_F1, 0x5a827999u, SHA1_RAW);
    // The first round changes word source partway, so its last five steps are spelled out: step 15
    // takes the last loaded word, step 16 starts the schedule by replacing w[0] with w[13] ^ w[8]
    // ^ w[2] ^ w[0] rotated by one.
    SHA1_STEP(a, b, c, d, e, SHA1_F1(b, c, d), 0x5a827999u, w[15]);
    SHA1_STEP(e, a, b, c, d, SHA1_F1(a, b, c), 0x5a827999u, SHA1_W(16));
    SHA1_STEP(d, e, a, b, c, SHA1_F1(e, a, b), 0x5a827999u, SHA1_W(17));
    SHA1_STEP(c, d, e, a, b, SHA1_F1(d, e, a), 0x5a827999u, SHA1_W(18));
    SHA1_STEP(b, c, d, e, a, SHA1_F1(c, d, e), 0x5a827999u, SHA1_W(19));
    SHA1_FIVE(20, SHA1_F2, 0x6ed9eba1u, SHA1_W);
    SHA1_FIVE(25, SHA1_F2, 0x6ed9eba1u, SHA1_W);
    SHA1_FIVE(30, SHA1_F2, 0x6ed9eba1u, SHA1_W);
    SHA1_FIVE(35, SHA1_F2, 0x6ed9eba1u, SHA1_W);
    SHA1_FIVE(40, SHA1_F3, 0x8f1bbcdcu, SHA1_W);
    SHA1_FIVE(45, SHA1_F3, 0x8f1bbcdcu, SHA1_W);
    SHA1_FIVE(50, SHA1_F3, 0x8f1bbcdcu, SHA1_W);
    SHA1_FIVE(55, SHA1_F3, 0x8f1bbcdcu, SHA1_W);
    SHA1_FIVE(60, SHA1_F2, 0xca62c1d6u, SHA1_W);
    SHA1_FIVE(65, SHA1_F2, 0xca62c1d6u, SHA1_W);
    SHA1_FIVE(70, SHA1_F2, 0xca62c1d6u, SHA1_W);
    SHA1_FIVE(75, SHA1_F2, 0xca62c1d6u, SHA1_W);
    // Adding the entry state back keeps the compression from being run in reverse. h is both input
    // and output, so it must stay untouched until here.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    secure_wipe(w, sizeof w);
}

void sha1_init(Sha1State& s)
{
    s.h[0] = 0x67452301;
    s.h[1] = 0xefcdab89;
    s.h[2] = 0x98badcfe;
    s.h[3] = 0x10325476;
    s.h[4] = 0xc3d2e1f0;
    s.used = 0;
    s.total = 0;
    // These are the features sha1_x86_blocks is compiled for; the answer is kept in the state, so
    // it is looked up once per hash.
    s.hw = cpu_has(cpu_sha | cpu_sse41 | cpu_ssse3);
}

void sha1_update(Sha1State& s, const void* data, size_t len)
{
    // Counted in bytes here and turned into bits by sha1_final.
    s.total += len;
    hash_absorb<64>(s, data, len, sha1_blocks);
}

void sha1_final(Sha1State& s, uint8_t out[SHA1_LENGTH])
{
    uint8_t length[8];
    // The padding ends with the message length in bits: 3 bytes are stored as 24.
    store_be64(length, s.total << 3);
    hash_pad<64>(s, length, sha1_blocks);
    for (int i = 0; i < 5; ++i)
        store_be32(out + 4 * i, s.h[i]);
    // The digest is already in out. After this, s needs sha1_init before it can hash again.
    secure_wipe_object(s);
}

void sha1_oneshot(const void* data, size_t len, uint8_t out[SHA1_LENGTH])
{
    Sha1State s;
    sha1_init(s);
    sha1_update(s, data, len);
    sha1_final(s, out);
}
