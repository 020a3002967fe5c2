// ChaCha20 and Poly1305 in portable C++: no tables, and no branch on key
// or data, so both run in time that depends only on the length. Long runs
// go to the vector code where the processor has it.
#include "crypto/chacha20.h"

#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/cpu_features.h"
#include "crypto/x86_kernels.h"
#include "utils/secret.h"

namespace {

// Generates ChaCha20 key stream and XORs it into data, and computes Poly1305 tags, with portable
// loops finishing what the vector kernels leave. chacha20_xor builds one 16-word state and passes
// it from the widest kernel down, each advancing the counter word. Poly1305 runs init, then
// updates, then final, sharing h, r, the pad and up to 15 waiting bytes through Poly1305State. The
// limb layout is chosen at compile time, and each branch supplies the same helper functions to the
// code below it.
inline void quarter(uint32_t* x, int a, int b, int c, int d)
{
    x[a] += x[b];
    x[d] = rotl32(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl32(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl32(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl32(x[b] ^ x[c], 7);
}

void chacha20_block(const uint32_t in[16], uint8_t out[64])
{
    uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    for (int i = 0; i < 10; ++i) {
        quarter(x, 0, 4, 8, 12);
        quarter(x, 1, 5, 9, 13);
        quarter(x, 2, 6, 10, 14);
        quarter(x, 3, 7, 11, 15);
        quarter(x, 0, 5, 10, 15);
        quarter(x, 1, 6, 11, 12);
        quarter(x, 2, 7, 8, 13);
        quarter(x, 3, 4, 9, 14);
    }
    // Adding the input back makes the block one-way; the rounds alone could be run backwards to
    // the key.
    for (int i = 0; i < 16; ++i)
        store_le32(out + 4 * i, x[i] + in[i]);
    secure_wipe(x, sizeof x);
}

#if defined(__SIZEOF_INT128__)

// 44-bit limbs: h = h0 + h1 2^44 + h2 2^88, products in 128 bits.
using u128 = unsigned __int128;
constexpr uint64_t kMask44 = (uint64_t(1) << 44) - 1, kMask42 = (uint64_t(1) << 42) - 1;

// r is clamped as the authenticator requires.
void poly1305_load_r(Poly1305State& s, const uint8_t key[16])
{
    uint64_t t0 = load_le64(key) & 0x0ffffffc0fffffffULL, t1 = load_le64(key + 8) & 0x0ffffffc0ffffffcULL;
    // The 128 bits split as 44, 44 and 40: r[1] takes the top 20 bits of t0 and the low 24 of t1.
    s.r[0] = t0 & kMask44;
    s.r[1] = ((t0 >> 44) | (t1 << 20)) & kMask44;
    s.r[2] = t1 >> 24;
}

// Computes h = (h + block) * r for each block. Bytes past the last multiple of 16 are ignored, so
// callers pass whole blocks.
void poly1305_blocks(Poly1305State& s, const uint8_t* m, size_t len, bool last)
{
    // A full block gets an extra 1 bit at 2^128, which is bit 40 of the limb starting at 2^88. A
    // padded last block already holds its own.
    const uint64_t hibit = last ? 0 : uint64_t(1) << 40;
    const uint64_t r0 = s.r[0], r1 = s.r[1], r2 = s.r[2];
    // 2^132 = 20 modulo 2^130 - 5, where a product of the upper limbs lands.
    const uint64_t s1 = r1 * 20, s2 = r2 * 20;
    uint64_t h0 = s.h[0], h1 = s.h[1], h2 = s.h[2];
    for (; len >= 16; len -= 16, m += 16) {
        uint64_t t0 = load_le64(m), t1 = load_le64(m + 8);
        h0 += t0 & kMask44;
        h1 += ((t0 >> 44) | (t1 << 20)) & kMask44;
        h2 += (t1 >> 24) | hibit;
        u128 d0 = u128(h0) * r0 + u128(h1) * s2 + u128(h2) * s1;
        u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s2;
        u128 d2 = u128(h0) * r2 + u128(h1) * r1 + u128(h2) * r0;
        h0 = uint64_t(d0) & kMask44;
        d1 += uint64_t(d0 >> 44);
        h1 = uint64_t(d1) & kMask44;
        d2 += uint64_t(d1 >> 44);
        h2 = uint64_t(d2) & kMask42;
        // What exceeds 2^130 comes back times 5, since 2^130 = 5 modulo the prime. h1 may end
        // slightly above 44 bits; the 128-bit products have room for that.
        h0 += uint64_t(d2 >> 42) * 5;
        h1 += h0 >> 44;
        h0 &= kMask44;
    }
    s.h[0] = h0;
    s.h[1] = h1;
    s.h[2] = h2;
}

// h fully reduced modulo 2^130 - 5, as four words.
void poly1305_finish(const Poly1305State& s, uint32_t w[4])
{
    uint64_t h0 = s.h[0], h1 = s.h[1], h2 = s.h[2];
    // The first pass can end with a carry that overfills h1; the second settles it before the
    // comparison.
    for (int pass = 0; pass < 2; ++pass) {
        h2 += h1 >> 44;
        h1 &= kMask44;
        h0 += (h2 >> 42) * 5;
        h2 &= kMask42;
        h1 += h0 >> 44;
        h0 &= kMask44;
    }
    // g = h - p; take it unless it went negative, chosen by mask.
    uint64_t g0 = h0 + 5;
    uint64_t g1 = h1 + (g0 >> 44);
    g0 &= kMask44;
    uint64_t g2 = h2 + (g1 >> 44) - (uint64_t(1) << 42);
    g1 &= kMask44;
    // All ones if g2 did not go negative, else zero. For h = p, adding 5 carries all the way
    // through to g = 0, so g is taken and the result is 0.
    uint64_t keep_g = (g2 >> 63) - 1;
    h0 = (h0 & ~keep_g) | (g0 & keep_g);
    h1 = (h1 & ~keep_g) | (g1 & keep_g);
    h2 = (h2 & ~keep_g) | (g2 & keep_g);
    // The top two bits of h2 fall off here, which is the reduction modulo 2^128 that the tag calls
    // for.
    uint64_t lo = h0 | (h1 << 44), hi = (h1 >> 20) | (h2 << 24);
    w[0] = uint32_t(lo);
    w[1] = uint32_t(lo >> 32);
    w[2] = uint32_t(hi);
    w[3] = uint32_t(hi >> 32);
}

// The vector code's five 26-bit limbs from three 44-bit ones, and back.
void limbs26(const uint64_t in[3], uint32_t out[5])
{
    uint64_t h0 = in[0], h1 = in[1], h2 = in[2];
    // Carries move first, because poly1305_blocks can leave h1 wider than 44 bits and the pieces
    // below would then overlap.
    h1 += h0 >> 44;
    h0 &= kMask44;
    h2 += h1 >> 44;
    h1 &= kMask44;
    out[0] = uint32_t(h0 & 0x3ffffff);
    out[1] = uint32_t(((h0 >> 26) | (h1 << 18)) & 0x3ffffff);
    out[2] = uint32_t((h1 >> 8) & 0x3ffffff);
    out[3] = uint32_t(((h1 >> 34) | (h2 << 10)) & 0x3ffffff);
    out[4] = uint32_t(h2 >> 16);
}

void limbs44(const uint32_t in[5], uint64_t out[3])
{
    uint64_t l[5];
    uint64_t c = 0;
    for (int i = 0; i < 5; ++i) {
        l[i] = in[i] + c;
        c = i < 4 ? l[i] >> 26 : 0;
        if (i < 4)
            l[i] &= 0x3ffffff;
    }
    // Limb i starts at bit 26 * i, so bit 44, where out[1] begins, is bit 18 of l[1], and bit 88
    // is bit 10 of l[3].
    out[0] = (l[0] | (l[1] << 26)) & kMask44;
    out[1] = ((l[1] >> 18) | (l[2] << 8) | (l[3] << 34)) & kMask44;
    out[2] = (l[3] >> 10) | (l[4] << 16);
}

size_t poly1305_vector(Poly1305State& s, const uint8_t* m, size_t len)
{
    uint32_t h[5], r[5];
    limbs26(s.h, h);
    limbs26(s.r, r);
    size_t done = poly1305_avx2_blocks(h, r, m, len);
    limbs44(h, s.h);
    secure_wipe(h, sizeof h);
    secure_wipe(r, sizeof r);
    return done;
}

#else

constexpr uint32_t kLimb = 0x3ffffff;

// The limbs here already have the kernel's 26-bit layout, so it works on the state directly.
size_t poly1305_vector(Poly1305State& s, const uint8_t* m, size_t len)
{
    return poly1305_avx2_blocks(s.h, s.r, m, len);
}

void poly1305_blocks(Poly1305State& s, const uint8_t* m, size_t len, bool last)
{
    const uint32_t hibit = last ? 0 : 1u << 24;
    const uint64_t r0 = s.r[0], r1 = s.r[1], r2 = s.r[2], r3 = s.r[3], r4 = s.r[4];
    // Five limbs of 26 bits make 130, so a product that passes the top limb returns times 5.
    const uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
    uint64_t h0 = s.h[0], h1 = s.h[1], h2 = s.h[2], h3 = s.h[3], h4 = s.h[4];
    for (; len >= 16; len -= 16, m += 16) {
        h0 += load_le32(m) & kLimb;
        // Limb 1 starts at bit 26, which is byte 3 plus 2 bits. The other overlapping loads follow
        // the same sum, and the last one ends exactly at byte 16.
        h1 += (load_le32(m + 3) >> 2) & kLimb;
        h2 += (load_le32(m + 6) >> 4) & kLimb;
        h3 += (load_le32(m + 9) >> 6) & kLimb;
        h4 += (load_le32(m + 12) >> 8) | hibit;
        uint64_t d0 = h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + h4 * s1;
        uint64_t d1 = h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + h4 * s2;
        uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + h4 * s3;
        uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + h4 * s4;
        uint64_t d4 = h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + h4 * r0;
        d1 += d0 >> 26;
        h0 = d0 & kLimb;
        d2 += d1 >> 26;
        h1 = d1 & kLimb;
        d3 += d2 >> 26;
        h2 = d2 & kLimb;
        d4 += d3 >> 26;
        h3 = d3 & kLimb;
        h0 += (d4 >> 26) * 5;
        h4 = d4 & kLimb;
        h1 += h0 >> 26;
        h0 &= kLimb;
    }
    s.h[0] = uint32_t(h0);
    s.h[1] = uint32_t(h1);
    s.h[2] = uint32_t(h2);
    s.h[3] = uint32_t(h3);
    s.h[4] = uint32_t(h4);
}

// r is clamped as the authenticator requires.
void poly1305_load_r(Poly1305State& s, const uint8_t key[16])
{
    s.r[0] = load_le32(key) & 0x3ffffff;
    s.r[1] = (load_le32(key + 3) >> 2) & 0x3ffff03;
    s.r[2] = (load_le32(key + 6) >> 4) & 0x3ffc0ff;
    s.r[3] = (load_le32(key + 9) >> 6) & 0x3f03fff;
    s.r[4] = (load_le32(key + 12) >> 8) & 0x00fffff;
}

// h fully reduced modulo 2^130 - 5, as four words.
void poly1305_finish(const Poly1305State& s, uint32_t w[4])
{
    uint32_t h0 = s.h[0], h1 = s.h[1], h2 = s.h[2], h3 = s.h[3], h4 = s.h[4];
    // poly1305_blocks leaves any excess in h1, so the carry starts there, goes round through h4
    // and h0, and ends back in h1.
    uint32_t c = h1 >> 26;
    h1 &= kLimb;
    h2 += c;
    c = h2 >> 26;
    h2 &= kLimb;
    h3 += c;
    c = h3 >> 26;
    h3 &= kLimb;
    h4 += c;
    c = h4 >> 26;
    h4 &= kLimb;
    h0 += c * 5;
    c = h0 >> 26;
    h0 &= kLimb;
    h1 += c;
    // g = h - p; take it unless it went negative, chosen by mask.
    uint32_t g0 = h0 + 5;
    c = g0 >> 26;
    g0 &= kLimb;
    uint32_t g1 = h1 + c;
    c = g1 >> 26;
    g1 &= kLimb;
    uint32_t g2 = h2 + c;
    c = g2 >> 26;
    g2 &= kLimb;
    uint32_t g3 = h3 + c;
    c = g3 >> 26;
    g3 &= kLimb;
    // g4 is left unmasked so that its top bit shows the borrow.
    uint32_t g4 = h4 + c - (1u << 26);
    uint32_t keep_g = (g4 >> 31) - 1;
    h0 = (h0 & ~keep_g) | (g0 & keep_g);
    h1 = (h1 & ~keep_g) | (g1 & keep_g);
    h2 = (h2 & ~keep_g) | (g2 & keep_g);
    h3 = (h3 & ~keep_g) | (g3 & keep_g);
    h4 = (h4 & ~keep_g) | (g4 & keep_g);
    w[0] = h0 | (h1 << 26);
    w[1] = (h1 >> 6) | (h2 << 20);
    w[2] = (h2 >> 12) | (h3 << 14);
    w[3] = (h3 >> 18) | (h4 << 8);
}

#endif

}  // namespace

void chacha20_load_key(ChaCha20Key& key, const uint8_t bytes[CHACHA20_KEY_LENGTH])
{
    for (int i = 0; i < 8; ++i)
        key.words[i] = load_le32(bytes + 4 * i);
}

void chacha20_xor(const ChaCha20Key& key, const uint8_t nonce[CHACHA20_NONCE_LENGTH], uint32_t counter, uint8_t* data,
                  size_t len)
{
    uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    std::memcpy(in + 4, key.words, sizeof key.words);
    in[12] = counter;
    for (int i = 0; i < 3; ++i)
        in[13 + i] = load_le32(nonce + 4 * i);
    // Each kernel does whole batches and advances in[12]. For len 1000 with both features present,
    // 512 bytes go eight blocks wide, 256 go four wide, and the last 232 go through the loop
    // below.
    if (len >= 512 && cpu_has(cpu_avx2)) {
        size_t done = chacha20_avx2_xor8(in, data, len);
        data += done;
        len -= done;
    }
    if (len >= 256 && cpu_has(cpu_ssse3)) {
        size_t done = chacha20_x86_xor4(in, data, len);
        data += done;
        len -= done;
    }
    uint8_t ks[64];
    while (len) {
        chacha20_block(in, ks);
        ++in[12];
        // A short last block discards the rest of its key stream, so a later call can continue the
        // stream exactly only after a multiple of 64 bytes.
        size_t n = len < 64 ? len : 64;
        for (size_t i = 0; i < n; ++i)
            data[i] ^= ks[i];
        data += n;
        len -= n;
    }
    secure_wipe(ks, sizeof ks);
    secure_wipe(in, sizeof in);
}

// The first half of the key is r, the second the pad added at the end. Each message needs its own
// key.
void poly1305_init(Poly1305State& s, const uint8_t key[POLY1305_KEY_LENGTH])
{
    poly1305_load_r(s, key);
    for (auto& limb : s.h)
        limb = 0;
    for (int i = 0; i < 4; ++i)
        s.pad[i] = load_le32(key + 16 + 4 * i);
    s.used = 0;
}

void poly1305_update(Poly1305State& s, const uint8_t* data, size_t len)
{
    // Also keeps a null data pointer with zero length away from memcpy.
    if (!len)
        return;
    if (s.used) {
        // With 10 bytes waiting, 4 more make 14 and no block is run; 20 more give 6 to fill the
        // block, and 14 go on below.
        size_t n = 16 - s.used < len ? 16 - s.used : len;
        std::memcpy(s.buffer + s.used, data, n);
        s.used += n;
        data += n;
        len -= n;
        if (s.used < 16)
            return;
        poly1305_blocks(s, s.buffer, 16, false);
        s.used = 0;
    }
    size_t whole = len & ~size_t(15);
    if (whole >= 128 && cpu_has(cpu_avx2)) {
        size_t done = poly1305_vector(s, data, whole);
        data += done;
        len -= done;
        whole -= done;
    }
    poly1305_blocks(s, data, whole, false);
    // Full blocks are hashed at once, so after a message whose length is a multiple of 16 used is
    // 0 and poly1305_final adds no block.
    std::memcpy(s.buffer, data + whole, len - whole);
    s.used = len - whole;
}

void poly1305_final(Poly1305State& s, uint8_t tag[POLY1305_TAG_LENGTH])
{
    if (s.used) {
        // A short last block carries its 1 bit inside the block.
        s.buffer[s.used] = 1;
        for (size_t i = s.used + 1; i < 16; ++i)
            s.buffer[i] = 0;
        poly1305_blocks(s, s.buffer, 16, true);
    }
    uint32_t w[4];
    poly1305_finish(s, w);
    uint64_t f = 0;
    for (int i = 0; i < 4; ++i) {
        // The high half of f carries into the next word; the carry out of the last word is
        // dropped, as the tag is modulo 2^128.
        f = uint64_t(w[i]) + s.pad[i] + (f >> 32);
        store_le32(tag + 4 * i, uint32_t(f));
    }
    secure_wipe(w, sizeof w);
    secure_wipe_object(s);
}

void poly1305_oneshot(const uint8_t key[POLY1305_KEY_LENGTH], const uint8_t* data, size_t len,
                      uint8_t tag[POLY1305_TAG_LENGTH])
{
    Poly1305State s;
    poly1305_init(s, key);
    poly1305_update(s, data, len);
    poly1305_final(s, tag);
}
