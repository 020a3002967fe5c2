// sntrup761 over R = Z[x]/(x^p - x - 1): Rq = R/q for the public key and
// ciphertext, R3 = R/3 for the secrets. Every loop runs a fixed number of
// times and every choice on secret data is a mask; reductions use a
// multiply-by-reciprocal instead of the processor's divide.
#include "crypto/sntrup761.h"

#include <cstring>
#include <vector>

#include "crypto/hash.h"
#include "utils/secret.h"

namespace {

constexpr int kP = 761;
constexpr int kQ = 4591;
constexpr int kW = 286;
constexpr int kQ12 = (kQ - 1) / 2;
constexpr size_t kSmallBytes = (kP + 3) / 4;  // 191: secrets and inputs
constexpr size_t kRoundedBytes = 1007;        // the rounded ciphertext
constexpr size_t kHashBytes = 32;
constexpr size_t kSecretCore = 2 * kSmallBytes;  // f and 1/g
static_assert(kRoundedBytes + kHashBytes == SNTRUP761_CIPHERTEXT_BYTES);
static_assert(kSecretCore + SNTRUP761_PUBLIC_BYTES + kSmallBytes + kHashBytes == SNTRUP761_SECRET_BYTES);

using Small = int8_t;
using Fq = int16_t;

// x = quotient * m + remainder for any 32-bit x and m below 2^14.
void divmod_u14(uint32_t* quotient, uint16_t* remainder, uint32_t x, uint16_t m)
{
    uint32_t v = 0x80000000u / m;  // m is public
    uint32_t q = 0;
    uint32_t part = uint32_t((uint64_t(x) * v) >> 31);
    x -= part * m;
    q += part;
    part = uint32_t((uint64_t(x) * v) >> 31);
    x -= part * m;
    q += part;
    x -= m;
    q += 1;
    uint32_t mask = 0u - (x >> 31);
    x += mask & m;
    q += mask;
    *quotient = q;
    *remainder = uint16_t(x);
}

uint16_t mod_u14(uint32_t x, uint16_t m)
{
    uint32_t q;
    uint16_t r;
    divmod_u14(&q, &r, x, m);
    return r;
}

// Signed inputs are lifted by a multiple of the modulus first; callers stay
// well inside +-2^29.
Fq fq_freeze(int32_t x) { return Fq(int32_t(mod_u14(uint32_t(x + kQ12 + kQ * 131072), kQ)) - kQ12); }
Small f3_freeze(int32_t x) { return Small(int32_t(mod_u14(uint32_t(x + 1 + 3 * 178956970), 3)) - 1); }

int nonzero_mask(int16_t x)
{
    uint32_t v = uint16_t(x);
    v = (0u - v) >> 31;
    return -int(v);
}
int negative_mask(int16_t x) { return -int(uint16_t(x) >> 15); }

Fq fq_recip(Fq a)
{
    // a^(q-2), always the same number of products.
    Fq r = a;
    for (int i = 1; i < kQ - 2; ++i)
        r = fq_freeze(int32_t(a) * r);
    return r;
}

// Constant-time sort of 32-bit words (a fixed comparator network).
void sort_u32(uint32_t* x, long n)
{
    auto minmax = [](uint32_t& a, uint32_t& b) {
        uint32_t mask = 0u - uint32_t((uint64_t(b) - uint64_t(a)) >> 63);
        uint32_t t = (a ^ b) & mask;
        a ^= t;
        b ^= t;
    };
    if (n < 2)
        return;
    long top = 1;
    while (top < n - top)
        top += top;
    for (long p = top; p > 0; p >>= 1) {
        for (long i = 0; i < n - p; ++i)
            if (!(i & p))
                minmax(x[i], x[i + p]);
        long i = 0;
        for (long q = top; q > p; q >>= 1) {
            for (; i < n - q; ++i) {
                if (!(i & p)) {
                    uint32_t a = x[i + p];
                    for (long r = q; r > p; r >>= 1)
                        minmax(a, x[i + r]);
                    x[i + p] = a;
                }
            }
        }
    }
}

struct Rng {
    Sntrup761Random fill;
    void* context;
    uint32_t u32() const
    {
        uint8_t b[4];
        fill(context, b, 4);
        return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    }
};

// Weight-w secrets: w entries +-1, the rest 0, in a random order found by
// sorting tagged random words.
void short_random(Small* out, const Rng& rng)
{
    std::vector<uint32_t> l(kP);
    for (int i = 0; i < kP; ++i)
        l[i] = rng.u32();
    for (int i = 0; i < kW; ++i)
        l[i] &= ~uint32_t(1);
    for (int i = kW; i < kP; ++i)
        l[i] = (l[i] & ~uint32_t(3)) | 1;
    sort_u32(l.data(), kP);
    for (int i = 0; i < kP; ++i)
        out[i] = Small(int(l[i] & 3) - 1);
    secure_wipe(l.data(), l.size() * sizeof(uint32_t));
}

void small_random(Small* out, const Rng& rng)
{
    for (int i = 0; i < kP; ++i)
        out[i] = Small(int(((rng.u32() & 0x3fffffff) * 3) >> 30) - 1);
}

// Product modulo x^p - x - 1; each coefficient is summed in full before
// one reduction (|sum| stays below 2^22).
template <class Out, class A, class Freeze>
void mult_mod(Out* h, const A* f, const Small* g, Freeze freeze)
{
    std::vector<int32_t> fg(2 * kP - 1);
    for (int i = 0; i < kP; ++i) {
        int32_t sum = 0;
        for (int j = 0; j <= i; ++j)
            sum += int32_t(f[j]) * g[i - j];
        fg[i] = sum;
    }
    for (int i = kP; i < 2 * kP - 1; ++i) {
        int32_t sum = 0;
        for (int j = i - kP + 1; j < kP; ++j)
            sum += int32_t(f[j]) * g[i - j];
        fg[i] = sum;
    }
    for (int i = 2 * kP - 2; i >= kP; --i) {
        fg[i] = freeze(fg[i]);
        fg[i - kP] = freeze(fg[i - kP] + fg[i]);
        fg[i - kP + 1] = freeze(fg[i - kP + 1] + fg[i]);
    }
    for (int i = 0; i < kP; ++i)
        h[i] = Out(freeze(fg[i]));
    secure_wipe(fg.data(), fg.size() * sizeof(int32_t));
}

// The constant-time division steps that invert a small polynomial in R3
// or Rq: 2p - 1 rounds of a conditional swap and an elimination of g's
// constant term, with r0 / in left in v (reversed). eliminate(f, g, v, r)
// cancels g[0] against f[0] (and updates r to match); finish(f0) gives
// the function that scales each coefficient of the result. 0 when the
// inverse exists, -1 otherwise.
template <class T, class Eliminate, class Finish>
int reciprocal(T* out, const Small* in, T r0, Eliminate eliminate, Finish finish)
{
    T f[kP + 1] = {}, g[kP + 1], v[kP + 1] = {}, r[kP + 1] = {};
    r[0] = r0;
    f[0] = 1;
    f[kP - 1] = f[kP] = -1;
    for (int i = 0; i < kP; ++i)
        g[kP - 1 - i] = in[i];
    g[kP] = 0;
    int delta = 1;
    for (int loop = 0; loop < 2 * kP - 1; ++loop) {
        for (int i = kP; i > 0; --i)
            v[i] = v[i - 1];
        v[0] = 0;
        int swap = negative_mask(int16_t(-delta)) & nonzero_mask(g[0]);
        delta ^= swap & (delta ^ -delta);
        delta += 1;
        for (int i = 0; i < kP + 1; ++i) {
            int t = swap & (f[i] ^ g[i]);
            f[i] = T(f[i] ^ t);
            g[i] = T(g[i] ^ t);
            t = swap & (v[i] ^ r[i]);
            v[i] = T(v[i] ^ t);
            r[i] = T(r[i] ^ t);
        }
        eliminate(f, g, v, r);
        for (int i = 0; i < kP; ++i)
            g[i] = g[i + 1];
        g[kP] = 0;
    }
    auto scale = finish(f[0]);
    for (int i = 0; i < kP; ++i)
        out[i] = scale(v[kP - 1 - i]);
    int result = nonzero_mask(int16_t(delta));
    secure_wipe(f, sizeof f);
    secure_wipe(g, sizeof g);
    secure_wipe(v, sizeof v);
    secure_wipe(r, sizeof r);
    return result;
}

int r3_recip(Small* out, const Small* in)
{
    return reciprocal<Small>(
        out, in, 1,
        [](Small* f, Small* g, const Small* v, Small* r) {
            int sign = -g[0] * f[0];
            for (int i = 0; i < kP + 1; ++i)
                g[i] = f3_freeze(g[i] + sign * f[i]);
            for (int i = 0; i < kP + 1; ++i)
                r[i] = f3_freeze(r[i] + sign * v[i]);
        },
        [](Small f0) { return [f0](Small vi) { return Small(f0 * vi); }; });
}

// 1/(3 in) in Rq.
int rq_recip3(Fq* out, const Small* in)
{
    return reciprocal<Fq>(
        out, in, fq_recip(3),
        [](const Fq* f, Fq* g, const Fq* v, Fq* r) {
            int32_t f0 = f[0], g0 = g[0];
            for (int i = 0; i < kP + 1; ++i)
                g[i] = fq_freeze(f0 * g[i] - g0 * f[i]);
            for (int i = 0; i < kP + 1; ++i)
                r[i] = fq_freeze(f0 * r[i] - g0 * v[i]);
        },
        [](Fq f0) { return [s = int32_t(fq_recip(f0))](Fq vi) { return fq_freeze(s * vi); }; });
}

// 0 when r has weight w, -1 otherwise.
int weight_w_mask(const Small* r)
{
    int weight = 0;
    for (int i = 0; i < kP; ++i)
        weight += r[i] & 1;
    return nonzero_mask(int16_t(weight - kW));
}

// Mixed-radix encoding of values R[i] < M[i]: neighbours are merged pairwise
// and the low bytes of each merged value written out as soon as its range
// passes 2^14, recursing on the halves.
void encode(uint8_t*& out, const uint16_t* R, const uint16_t* M, long len)
{
    if (len == 1) {
        uint32_t r = R[0], m = M[0];
        while (m > 1) {
            *out++ = uint8_t(r);
            r >>= 8;
            m = (m + 255) >> 8;
        }
        return;
    }
    long half = (len + 1) / 2;
    std::vector<uint16_t> R2(half), M2(half);
    long i;
    for (i = 0; i < len - 1; i += 2) {
        uint32_t m0 = M[i];
        uint32_t r = R[i] + R[i + 1] * m0;
        uint32_t m = M[i + 1] * m0;
        while (m >= 16384) {
            *out++ = uint8_t(r);
            r >>= 8;
            m = (m + 255) >> 8;
        }
        R2[i / 2] = uint16_t(r);
        M2[i / 2] = uint16_t(m);
    }
    if (i < len) {
        R2[i / 2] = R[i];
        M2[i / 2] = M[i];
    }
    encode(out, R2.data(), M2.data(), half);
}

// The inverse; the layout depends only on the public ranges M, and a value
// out of range (a damaged input) decodes to something in range.
void decode(uint16_t* out, const uint8_t* s, const uint16_t* M, long len)
{
    if (len == 1) {
        if (M[0] == 1)
            *out = 0;
        else if (M[0] <= 256)
            *out = mod_u14(s[0], M[0]);
        else
            *out = mod_u14(s[0] + (uint32_t(s[1]) << 8), M[0]);
        return;
    }
    long half = (len + 1) / 2;
    std::vector<uint16_t> R2(half), M2(half), bottom_r(len / 2);
    std::vector<uint32_t> bottom_t(len / 2);
    long i;
    for (i = 0; i < len - 1; i += 2) {
        uint32_t m = uint32_t(M[i]) * M[i + 1];
        if (m > 256 * 16383) {
            bottom_t[i / 2] = 256 * 256;
            bottom_r[i / 2] = uint16_t(s[0] + 256 * s[1]);
            s += 2;
            M2[i / 2] = uint16_t((((m + 255) >> 8) + 255) >> 8);
        } else if (m >= 16384) {
            bottom_t[i / 2] = 256;
            bottom_r[i / 2] = s[0];
            s += 1;
            M2[i / 2] = uint16_t((m + 255) >> 8);
        } else {
            bottom_t[i / 2] = 1;
            bottom_r[i / 2] = 0;
            M2[i / 2] = uint16_t(m);
        }
    }
    if (i < len)
        M2[i / 2] = M[i];
    decode(R2.data(), s, M2.data(), half);
    for (i = 0; i < len - 1; i += 2) {
        uint32_t r = bottom_r[i / 2] + bottom_t[i / 2] * R2[i / 2];
        uint32_t r1;
        uint16_t r0;
        divmod_u14(&r1, &r0, r, M[i]);
        *out++ = r0;
        *out++ = mod_u14(r1, M[i + 1]);
    }
    if (i < len)
        *out++ = R2[i / 2];
}

void rq_encode(uint8_t* s, const Fq* r)
{
    uint16_t R[kP], M[kP];
    for (int i = 0; i < kP; ++i) {
        R[i] = uint16_t(r[i] + kQ12);
        M[i] = kQ;
    }
    encode(s, R, M, kP);
}

void rq_decode(Fq* r, const uint8_t* s)
{
    uint16_t R[kP], M[kP];
    for (int i = 0; i < kP; ++i)
        M[i] = kQ;
    decode(R, s, M, kP);
    for (int i = 0; i < kP; ++i)
        r[i] = Fq(R[i] - kQ12);
}

void rounded_encode(uint8_t* s, const Fq* r)
{
    uint16_t R[kP], M[kP];
    for (int i = 0; i < kP; ++i) {
        R[i] = uint16_t(((r[i] + kQ12) * 10923) >> 15);
        M[i] = (kQ + 2) / 3;
    }
    encode(s, R, M, kP);
}

void rounded_decode(Fq* r, const uint8_t* s)
{
    uint16_t R[kP], M[kP];
    for (int i = 0; i < kP; ++i)
        M[i] = (kQ + 2) / 3;
    decode(R, s, M, kP);
    for (int i = 0; i < kP; ++i)
        r[i] = Fq(R[i] * 3 - kQ12);
}

void small_encode(uint8_t* s, const Small* f)
{
    for (int i = 0; i < kP / 4; ++i) {
        int x = 0;
        for (int j = 0; j < 4; ++j)
            x += (*f++ + 1) << (2 * j);
        *s++ = uint8_t(x);
    }
    *s = uint8_t(*f + 1);
}

void small_decode(Small* f, const uint8_t* s)
{
    for (int i = 0; i < kP / 4; ++i) {
        uint8_t x = *s++;
        for (int j = 0; j < 4; ++j) {
            *f++ = Small(int(x & 3) - 1);
            x >>= 2;
        }
    }
    *f = Small(int(*s & 3) - 1);
}

// The first 32 bytes of SHA-512(b || in).
void hash_prefix(uint8_t out[kHashBytes], uint8_t b, const uint8_t* in, size_t len)
{
    Sha512State s;
    uint8_t h[SHA512_LENGTH];
    sha512_init(s);
    sha512_update(s, &b, 1);
    sha512_update(s, in, len);
    sha512_final(s, h);
    std::memcpy(out, h, kHashBytes);
    secure_wipe(h, sizeof h);
}

// The rounded ciphertext of r under pk, then its confirmation hash.
void hide(uint8_t ct[SNTRUP761_CIPHERTEXT_BYTES], uint8_t r_enc[kSmallBytes], const Small* r, const uint8_t* pk,
          const uint8_t cache[kHashBytes])
{
    small_encode(r_enc, r);
    Fq h[kP], c[kP];
    rq_decode(h, pk);
    mult_mod(c, h, r, fq_freeze);
    for (int i = 0; i < kP; ++i)
        c[i] = Fq(c[i] - f3_freeze(c[i]));
    rounded_encode(ct, c);
    uint8_t x[2 * kHashBytes];
    hash_prefix(x, 3, r_enc, kSmallBytes);
    std::memcpy(x + kHashBytes, cache, kHashBytes);
    hash_prefix(ct + kRoundedBytes, 2, x, sizeof x);
    secure_wipe(c, sizeof c);
    secure_wipe(x, sizeof x);
}

void hash_session(uint8_t key[kHashBytes], uint8_t b, const uint8_t* y, const uint8_t* ct)
{
    uint8_t x[kHashBytes + SNTRUP761_CIPHERTEXT_BYTES];
    hash_prefix(x, 3, y, kSmallBytes);
    std::memcpy(x + kHashBytes, ct, SNTRUP761_CIPHERTEXT_BYTES);
    hash_prefix(key, b, x, sizeof x);
    secure_wipe(x, kHashBytes);
}

}  // namespace

void sntrup761_keypair(uint8_t pk[SNTRUP761_PUBLIC_BYTES], uint8_t sk[SNTRUP761_SECRET_BYTES], Sntrup761Random random,
                       void* context)
{
    Rng rng{random, context};
    Small g[kP], ginv[kP], f[kP];
    Fq finv[kP], h[kP];
    // g must be invertible in R3; most draws are.
    do
        small_random(g, rng);
    while (r3_recip(ginv, g) != 0);
    short_random(f, rng);
    rq_recip3(finv, f);  // always exists for a weight-w f
    mult_mod(h, finv, g, fq_freeze);
    rq_encode(pk, h);
    small_encode(sk, f);
    small_encode(sk + kSmallBytes, ginv);
    std::memcpy(sk + kSecretCore, pk, SNTRUP761_PUBLIC_BYTES);
    uint8_t* rho = sk + kSecretCore + SNTRUP761_PUBLIC_BYTES;
    random(context, rho, kSmallBytes);
    hash_prefix(rho + kSmallBytes, 4, pk, SNTRUP761_PUBLIC_BYTES);
    secure_wipe(g, sizeof g);
    secure_wipe(ginv, sizeof ginv);
    secure_wipe(f, sizeof f);
    secure_wipe(finv, sizeof finv);
}

void sntrup761_encapsulate(uint8_t ct[SNTRUP761_CIPHERTEXT_BYTES], uint8_t key[SNTRUP761_SHARED_BYTES],
                           const uint8_t pk[SNTRUP761_PUBLIC_BYTES], Sntrup761Random random, void* context)
{
    Rng rng{random, context};
    Small r[kP];
    uint8_t r_enc[kSmallBytes], cache[kHashBytes];
    short_random(r, rng);
    hash_prefix(cache, 4, pk, SNTRUP761_PUBLIC_BYTES);
    hide(ct, r_enc, r, pk, cache);
    hash_session(key, 1, r_enc, ct);
    secure_wipe(r, sizeof r);
    secure_wipe(r_enc, sizeof r_enc);
}

void sntrup761_decapsulate(uint8_t key[SNTRUP761_SHARED_BYTES], const uint8_t ct[SNTRUP761_CIPHERTEXT_BYTES],
                           const uint8_t sk[SNTRUP761_SECRET_BYTES])
{
    const uint8_t* pk = sk + kSecretCore;
    const uint8_t* rho = pk + SNTRUP761_PUBLIC_BYTES;
    const uint8_t* cache = rho + kSmallBytes;
    Small f[kP], ginv[kP], e[kP], ev[kP], r[kP];
    Fq c[kP], cf[kP];
    small_decode(f, sk);
    small_decode(ginv, sk + kSmallBytes);
    rounded_decode(c, ct);
    // r = (3 f c mod q, lifted to R3) / g, or a fixed weight-w vector when
    // that does not have weight w.
    mult_mod(cf, c, f, fq_freeze);
    for (int i = 0; i < kP; ++i)
        e[i] = f3_freeze(fq_freeze(3 * cf[i]));
    mult_mod(ev, e, ginv, f3_freeze);
    int mask = weight_w_mask(ev);
    for (int i = 0; i < kW; ++i)
        r[i] = Small(((ev[i] ^ 1) & ~mask) ^ 1);
    for (int i = kW; i < kP; ++i)
        r[i] = Small(ev[i] & ~mask);
    uint8_t again[SNTRUP761_CIPHERTEXT_BYTES], r_enc[kSmallBytes];
    hide(again, r_enc, r, pk, cache);
    uint8_t diff = 0;
    for (size_t i = 0; i < SNTRUP761_CIPHERTEXT_BYTES; ++i)
        diff |= ct[i] ^ again[i];
    // 0 when the re-encryption matches, -1 when it does not.
    int differ = -int((uint32_t(diff) + 0xff) >> 8);
    for (size_t i = 0; i < kSmallBytes; ++i)
        r_enc[i] = uint8_t(r_enc[i] ^ (differ & (r_enc[i] ^ rho[i])));
    hash_session(key, uint8_t(1 + differ), r_enc, ct);
    secure_wipe(f, sizeof f);
    secure_wipe(ginv, sizeof ginv);
    secure_wipe(e, sizeof e);
    secure_wipe(ev, sizeof ev);
    secure_wipe(r, sizeof r);
    secure_wipe(cf, sizeof cf);
    secure_wipe(r_enc, sizeof r_enc);
}
