// SHA-1 (FIPS 180-4): big-endian words, eighty steps over a five-word state.
#include "crypto/byteorder.h"
#include "crypto/hash.h"
#include "crypto/hash_absorb.h"
#include "utils/secret.h"

namespace {

void sha1_block(Sha1State& s, const uint8_t* p)
{
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = load_be32(p + 4 * i);
    sha1_compress(s.h, w);
    secure_wipe(w, sizeof w);
}

}  // namespace

void sha1_compress(uint32_t h[5], const uint32_t words[16])
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = words[i];
    for (int i = 16; i < 80; ++i)
        w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
        uint32_t t = rotl32(a, 5) + f + e + k + wi;
        e = d;
        d = c;
        c = rotl32(b, 30);
        b = a;
        a = t;
    };
    for (int i = 0; i < 20; ++i)
        step(d ^ (b & (c ^ d)), 0x5a827999, w[i]);
    for (int i = 20; i < 40; ++i)
        step(b ^ c ^ d, 0x6ed9eba1, w[i]);
    for (int i = 40; i < 60; ++i)
        step((b & c) | (d & (b | c)), 0x8f1bbcdc, w[i]);
    for (int i = 60; i < 80; ++i)
        step(b ^ c ^ d, 0xca62c1d6, w[i]);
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
}

void sha1_update(Sha1State& s, const void* data, size_t len)
{
    s.total += len;
    hash_absorb<64>(s, data, len, sha1_block);
}

void sha1_final(Sha1State& s, uint8_t out[SHA1_LENGTH])
{
    uint64_t bits = s.total << 3;
    uint8_t pad[72] = {0x80};
    size_t padlen = (s.used < 56 ? 56 : 120) - s.used;
    store_be64(pad + padlen, bits);
    sha1_update(s, pad, padlen + 8);
    for (int i = 0; i < 5; ++i)
        store_be32(out + 4 * i, s.h[i]);
    secure_wipe_object(s);
}

void sha1_oneshot(const void* data, size_t len, uint8_t out[SHA1_LENGTH])
{
    Sha1State s;
    sha1_init(s);
    sha1_update(s, data, len);
    sha1_final(s, out);
}
