// SHA-256 (FIPS 180-4).
#include "crypto/byteorder.h"
#include "crypto/cpu_features.h"
#include "crypto/hash.h"
#include "crypto/hash_absorb.h"
#include "crypto/sha256_constants.h"
#include "crypto/x86_kernels.h"
#include "utils/secret.h"

namespace {

// Portable path for one 64-byte block; it advances s.h just as the x86 kernel does.
void sha256_block(Sha256State& s, const uint8_t* p)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(p + 4 * i);
    // The schedule is expanded in full before the rounds. Each word needs only earlier ones: w[16]
    // comes from w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
    uint32_t e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
    for (int i = 0; i < 64; ++i) {
        // The term with f and g picks f where e has a 1 bit and g where it has a 0. Sums wrap
        // modulo 2^32, as the algorithm requires.
        uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (g ^ (e & (f ^ g))) +
                      sha256_round_constants[i] + w[i];
        uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b)));
        // The shift runs from h downwards so that each variable is read before it is overwritten;
        // e has to take d + t1 before d becomes c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The entry state is added back, chaining this block to those before it.
    s.h[0] += a;
    s.h[1] += b;
    s.h[2] += c;
    s.h[3] += d;
    s.h[4] += e;
    s.h[5] += f;
    s.h[6] += g;
    s.h[7] += h;
    // The first sixteen words are the message itself, and the rest derive from it.
    secure_wipe(w, sizeof w);
}

// Whole runs of blocks, on the processor's SHA instructions when chosen.
void sha256_blocks(Sha256State& s, const uint8_t* p, size_t blocks)
{
    hash_blocks_on<64>(s, p, blocks, sha256_x86_blocks, sha256_block);
}

}  // namespace

void sha256_init(Sha256State& s)
{
    static constexpr uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                       0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    for (int i = 0; i < 8; ++i)
        s.h[i] = iv[i];
    s.used = 0;
    s.total = 0;
    // Matches the target features of sha256_x86_blocks.
    s.hw = cpu_has(cpu_sha | cpu_sse41 | cpu_ssse3);
}

void sha256_update(Sha256State& s, const void* data, size_t len)
{
    s.total += len;
    hash_absorb<64>(s, data, len, sha256_blocks);
}

void sha256_final(Sha256State& s, uint8_t out[SHA256_LENGTH])
{
    uint8_t length[8];
    // Bytes to bits: a 64-byte message stores 512.
    store_be64(length, s.total << 3);
    hash_pad<64>(s, length, sha256_blocks);
    for (int i = 0; i < 8; ++i)
        store_be32(out + 4 * i, s.h[i]);
    // Clears the state once the digest is out; reuse needs sha256_init.
    secure_wipe_object(s);
}

void sha256_oneshot(const void* data, size_t len, uint8_t out[SHA256_LENGTH])
{
    Sha256State s;
    sha256_init(s);
    sha256_update(s, data, len);
    sha256_final(s, out);
}
