// SHA-512 (FIPS 180-4): 64-bit words, 128-byte blocks, 128-bit length.
#include <cstring>

#include "crypto/byteorder.h"
#include "crypto/hash.h"
#include "crypto/hash_absorb.h"
#include "utils/secret.h"

namespace {

// clang-format off
constexpr uint64_t K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};
// clang-format on

inline uint64_t big_sigma0(uint64_t a) { return rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39); }
// All three terms are rotations here, so no bit of e is lost.
inline uint64_t big_sigma1(uint64_t e) { return rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41); }
// The last term is a shift, not a rotation: the low seven bits of x drop out of it.
inline uint64_t small_sigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline uint64_t small_sigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

// One round; the callers rotate the names instead of moving eight words.
inline void round(uint64_t a, uint64_t b, uint64_t c, uint64_t& d, uint64_t e, uint64_t f, uint64_t g, uint64_t& h,
                  uint64_t kw)
{
    // t1 needs the old h, so h is written last. The caller then treats d as the new e and h as the
    // new a.
    uint64_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + kw;
    d += t1;
    h = t1 + big_sigma0(a) + ((a & b) | (c & (a | b)));
}

// Eight rounds from kw[0..7] (round constant plus schedule word), the
// state's names rotated back to where they started.
inline void eight_rounds(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t& e, uint64_t& f, uint64_t& g,
                         uint64_t& h, const uint64_t* kw)
{
    // The h written here is passed as a to the next round, and each later round shifts the names
    // once more. After eight rounds every variable has its own role again, so calls can follow one
    // another without any moves.
    round(a, b, c, d, e, f, g, h, kw[0]);
    round(h, a, b, c, d, e, f, g, kw[1]);
    round(g, h, a, b, c, d, e, f, kw[2]);
    round(f, g, h, a, b, c, d, e, kw[3]);
    round(e, f, g, h, a, b, c, d, kw[4]);
    round(d, e, f, g, h, a, b, c, kw[5]);
    round(c, d, e, f, g, h, a, b, kw[6]);
    round(b, c, d, e, f, g, h, a, kw[7]);
}

// Whole blocks with the state in registers throughout; the schedule is a
// ring of sixteen words filled in as the rounds go.
void sha512_blocks(Sha512State& s, const uint8_t* p, size_t blocks)
{
    // The working variables are loaded once for the whole run. With blocks at zero the loop is
    // skipped and s.h stays as it was.
    uint64_t w[16], kw[8];
    uint64_t a = s.h[0], b = s.h[1], c = s.h[2], d = s.h[3];
    uint64_t e = s.h[4], f = s.h[5], g = s.h[6], h = s.h[7];
    for (; blocks; --blocks, p += 128) {
        for (int i = 0; i < 16; ++i)
            w[i] = load_be64(p + 8 * i);
        for (int i = 0; i < 80; i += 8) {
            // The schedule does not depend on the working state, so eight words can be prepared
            // before the rounds that use them.
            for (int j = i; j < i + 8; ++j) {
                // The slot still holds the word from sixteen steps back, which is why += suffices.
                // For j = 16, w[0] gains terms from w[14], w[9] and w[1]. The first sixteen words
                // are used as loaded.
                if (j >= 16)
                    w[j & 15] += small_sigma1(w[(j - 2) & 15]) + w[(j - 7) & 15] + small_sigma0(w[(j - 15) & 15]);
                kw[j - i] = K[j] + w[j & 15];
            }
            eight_rounds(a, b, c, d, e, f, g, h, kw);
        }
        // Each line updates the stored state and reloads the working variable with it, so the next
        // block starts from the chained value without another load.
        a = s.h[0] += a;
        b = s.h[1] += b;
        c = s.h[2] += c;
        d = s.h[3] += d;
        e = s.h[4] += e;
        f = s.h[5] += f;
        g = s.h[6] += g;
        h = s.h[7] += h;
    }
    secure_wipe(w, sizeof w);
    // The round constants are public, so kw would give away the schedule words as readily as w.
    secure_wipe(kw, sizeof kw);
}

// Shared by SHA-512 and SHA-384, which differ in their starting words and in how much of the
// result is kept.
void start(Sha512State& s, const uint64_t (&iv)[8])
{
    for (int i = 0; i < 8; ++i)
        s.h[i] = iv[i];
    s.used = 0;
    s.total_low = s.total_high = 0;
}

}  // namespace

void sha512_init(Sha512State& s)
{
    static constexpr uint64_t iv[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                       0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    start(s, iv);
}

void sha512_update(Sha512State& s, const void* data, size_t len)
{
    // The byte count is 128 bits wide in two halves. An unsigned sum smaller than its old value
    // has wrapped: 2^64 - 1 plus 2 gives 1, and the carry goes into total_high. One addition can
    // carry at most once.
    uint64_t before = s.total_low;
    s.total_low += len;
    if (s.total_low < before)
        ++s.total_high;
    hash_absorb<128>(s, data, len, sha512_blocks);
}

void sha512_final(Sha512State& s, uint8_t out[SHA512_LENGTH])
{
    uint8_t length[16];
    // Multiplies the 128-bit byte count by eight; the three bits pushed out of the low half move
    // into the high half. 2^61 bytes give a high word of 1 and a low word of 0.
    store_be64(length, (s.total_high << 3) | (s.total_low >> 61));
    store_be64(length + 8, s.total_low << 3);
    // The length field is 16 bytes here, twice that of SHA-1 and SHA-256, to go with the 128-byte
    // block.
    hash_pad<128>(s, length, sha512_blocks);
    for (int i = 0; i < 8; ++i)
        store_be64(out + 8 * i, s.h[i]);
    // Reusing s takes a new sha512_init or sha384_init.
    secure_wipe_object(s);
}

// There is no separate update: feed the state through sha512_update and finish with sha384_final,
// since sha512_final would write 64 bytes instead of 48.
void sha384_init(Sha512State& s)
{
    static constexpr uint64_t iv[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                                       0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    start(s, iv);
}

void sha384_final(Sha512State& s, uint8_t out[SHA384_LENGTH])
{
    // sha512_final writes all 64 bytes and out has room for only 48, so the full result goes
    // through a local buffer.
    uint8_t full[SHA512_LENGTH];
    sha512_final(s, full);
    std::memcpy(out, full, SHA384_LENGTH);
    // The 16 bytes left out of the digest must not linger: together with it they give the complete
    // final state, from which hashing could be continued.
    secure_wipe(full, sizeof full);
}

void sha512_oneshot(const void* data, size_t len, uint8_t out[SHA512_LENGTH])
{
    // The state lives only for this call, and sha512_final wipes it.
    Sha512State s;
    sha512_init(s);
    sha512_update(s, data, len);
    sha512_final(s, out);
}
