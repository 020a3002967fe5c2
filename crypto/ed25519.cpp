// Ed25519 over the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 in
// extended coordinates (X:Y:Z:T, x = X/Z, y = Y/Z, xy = T/Z). The addition
// law is complete for this curve, so doubling uses it too and no input
// needs a special case. Scalar multiples walk every bit with a masked
// select; scalars modulo the group order are reduced bit by bit with
// masked subtraction.
#include "crypto/ed25519.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "crypto/field25519.h"
#include "crypto/hash.h"
#include "utils/secret.h"

namespace {

struct Point {
    Fe25519 X, Y, Z, T;
};

struct Constants {
    Fe25519 d, d2, sqrt_m1;
    Point base;
};

const Constants& constants();
bool point_decode(Point& p, const uint8_t s[32], const Constants& c);

void point_identity(Point& p)
{
    fe25519_zero(p.X);
    fe25519_one(p.Y);
    fe25519_one(p.Z);
    fe25519_zero(p.T);
}

void point_add(Point& r, const Point& p, const Point& q)
{
    const Constants& c = constants();
    Fe25519 a, b, t, cc, dd, e, f, g, h;
    fe25519_sub(a, p.Y, p.X);
    fe25519_sub(t, q.Y, q.X);
    fe25519_mul(a, a, t);
    fe25519_add(b, p.Y, p.X);
    fe25519_add(t, q.Y, q.X);
    fe25519_mul(b, b, t);
    fe25519_mul(cc, p.T, q.T);
    fe25519_mul(cc, cc, c.d2);
    fe25519_mul(dd, p.Z, q.Z);
    fe25519_add(dd, dd, dd);
    fe25519_sub(e, b, a);
    fe25519_sub(f, dd, cc);
    fe25519_add(g, dd, cc);
    fe25519_add(h, b, a);
    fe25519_mul(r.X, e, f);
    fe25519_mul(r.Y, g, h);
    fe25519_mul(r.T, e, h);
    fe25519_mul(r.Z, f, g);
}

void point_cmov(Point& r, const Point& p, unsigned bit)
{
    fe25519_cmov(r.X, p.X, bit);
    fe25519_cmov(r.Y, p.Y, bit);
    fe25519_cmov(r.Z, p.Z, bit);
    fe25519_cmov(r.T, p.T, bit);
}

// k (32 bytes, little-endian) times p; the same work for every k.
void point_mul(Point& r, const uint8_t k[32], const Point& p)
{
    Point acc, sum;
    point_identity(acc);
    for (int i = 255; i >= 0; --i) {
        point_add(acc, acc, acc);
        point_add(sum, acc, p);
        point_cmov(acc, sum, (k[i >> 3] >> (i & 7)) & 1);
    }
    r = acc;
    secure_wipe_object(acc);
    secure_wipe_object(sum);
}

void point_encode(uint8_t out[32], const Point& p)
{
    Fe25519 zi, x, y;
    fe25519_invert(zi, p.Z);
    fe25519_mul(x, p.X, zi);
    fe25519_mul(y, p.Y, zi);
    fe25519_to_bytes(out, y);
    out[31] |= uint8_t(fe25519_is_negative(x) << 7);
}

bool fe_equal(const Fe25519& a, const Fe25519& b)
{
    Fe25519 t;
    fe25519_sub(t, a, b);
    return fe25519_is_zero(t);
}

// Public data only: the branches here depend on the encoding.
bool point_decode(Point& p, const uint8_t s[32], const Constants& c)
{
    uint8_t canon[32];
    fe25519_from_bytes(p.Y, s);
    fe25519_to_bytes(canon, p.Y);
    canon[31] |= s[31] & 0x80;
    if (std::memcmp(canon, s, 32) != 0)
        return false;  // y not below p
    unsigned sign = s[31] >> 7;
    // x^2 = (y^2 - 1) / (d y^2 + 1) = u / v; x = u v^3 (u v^7)^((p-5)/8).
    Fe25519 u, v, v3, t, x, check;
    fe25519_one(p.Z);
    fe25519_sq(u, p.Y);
    fe25519_mul(v, u, c.d);
    fe25519_sub(u, u, p.Z);
    fe25519_add(v, v, p.Z);
    fe25519_sq(v3, v);
    fe25519_mul(v3, v3, v);
    fe25519_sq(t, v3);
    fe25519_mul(t, t, v);
    fe25519_mul(t, t, u);
    fe25519_pow_p58(t, t);
    fe25519_mul(t, t, v3);
    fe25519_mul(x, t, u);
    fe25519_sq(check, x);
    fe25519_mul(check, check, v);
    if (!fe_equal(check, u)) {
        Fe25519 neg_u;
        fe25519_neg(neg_u, u);
        if (!fe_equal(check, neg_u))
            return false;
        fe25519_mul(x, x, c.sqrt_m1);
    }
    if (fe25519_is_zero(x) && sign)
        return false;
    if (fe25519_is_negative(x) != sign)
        fe25519_neg(x, x);
    p.X = x;
    fe25519_mul(p.T, x, p.Y);
    return true;
}

const Constants& constants()
{
    static const Constants c = [] {
        Constants k;
        auto small = [](Fe25519& f, int32_t v) {
            fe25519_zero(f);
            f.v[0] = v;
        };
        Fe25519 num, den, two, t, y;
        small(num, -121665);
        small(den, 121666);
        fe25519_invert(den, den);
        fe25519_mul(k.d, num, den);
        fe25519_add(k.d2, k.d, k.d);
        // sqrt(-1) = 2^((p-1)/4), and (p-1)/4 = 2 ((p-5)/8) + 1.
        small(two, 2);
        fe25519_pow_p58(t, two);
        fe25519_sq(t, t);
        fe25519_mul(k.sqrt_m1, t, two);
        // The base point has y = 4/5 and an even x.
        small(t, 5);
        fe25519_invert(t, t);
        small(y, 4);
        fe25519_mul(y, y, t);
        uint8_t b[32];
        fe25519_to_bytes(b, y);
        point_decode(k.base, b, k);
        return k;
    }();
    return c;
}

// Scalars modulo the group order L = 2^252 + 27742317777372353535851937790883648493.
constexpr uint32_t kL[8] = {0x5cf5d3ed, 0x5812631a, 0xa2f79cd6, 0x14def9de, 0, 0, 0, 0x10000000};

// out = (len little-endian bytes) mod L, one bit at a time: double, add
// the bit, subtract L unless that borrows.
void sc_reduce(uint8_t out[32], const uint8_t* in, size_t len)
{
    uint32_t acc[8] = {}, sub[8];
    for (size_t i = len * 8; i-- > 0;) {
        uint32_t carry = (in[i >> 3] >> (i & 7)) & 1;
        for (uint32_t& w : acc) {
            uint32_t top = w >> 31;
            w = (w << 1) | carry;
            carry = top;
        }
        uint64_t borrow = 0;
        for (int j = 0; j < 8; ++j) {
            uint64_t d = uint64_t(acc[j]) - kL[j] - borrow;
            sub[j] = uint32_t(d);
            borrow = (d >> 32) & 1;
        }
        uint32_t keep = uint32_t(0) - uint32_t(borrow);  // all ones when acc < L
        for (int j = 0; j < 8; ++j)
            acc[j] = (acc[j] & keep) | (sub[j] & ~keep);
    }
    for (int j = 0; j < 32; ++j)
        out[j] = uint8_t(acc[j >> 2] >> (8 * (j & 3)));
    secure_wipe(acc, sizeof acc);
    secure_wipe(sub, sizeof sub);
}

// out = (a b + c) mod L, for a b + c below 2^512.
void sc_muladd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32])
{
    uint32_t aw[8], bw[8], r[16] = {};
    for (int i = 0; i < 8; ++i) {
        aw[i] = uint32_t(a[4 * i]) | uint32_t(a[4 * i + 1]) << 8 | uint32_t(a[4 * i + 2]) << 16 |
                uint32_t(a[4 * i + 3]) << 24;
        bw[i] = uint32_t(b[4 * i]) | uint32_t(b[4 * i + 1]) << 8 | uint32_t(b[4 * i + 2]) << 16 |
                uint32_t(b[4 * i + 3]) << 24;
        r[i] = uint32_t(c[4 * i]) | uint32_t(c[4 * i + 1]) << 8 | uint32_t(c[4 * i + 2]) << 16 |
               uint32_t(c[4 * i + 3]) << 24;
    }
    for (int i = 0; i < 8; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 8; ++j) {
            uint64_t t = uint64_t(aw[i]) * bw[j] + r[i + j] + carry;
            r[i + j] = uint32_t(t);
            carry = t >> 32;
        }
        for (int k = i + 8; k < 16 && carry; ++k) {  // carry chain over public positions
            uint64_t t = uint64_t(r[k]) + carry;
            r[k] = uint32_t(t);
            carry = t >> 32;
        }
    }
    uint8_t bytes[64];
    for (int j = 0; j < 64; ++j)
        bytes[j] = uint8_t(r[j >> 2] >> (8 * (j & 3)));
    sc_reduce(out, bytes, 64);
    secure_wipe(aw, sizeof aw);
    secure_wipe(r, sizeof r);
    secure_wipe(bytes, sizeof bytes);
}

// SHA-512 of the pieces, reduced mod L.
void hash_mod_l(uint8_t out[32], std::initializer_list<std::pair<const uint8_t*, size_t>> parts)
{
    Sha512State s;
    sha512_init(s);
    for (const auto& p : parts)
        if (p.second)
            sha512_update(s, p.first, p.second);
    uint8_t h[64];
    sha512_final(s, h);
    sc_reduce(out, h, 64);
    secure_wipe(h, sizeof h);
}

// The clamped secret scalar and the nonce prefix of a seed.
void expand_seed(const uint8_t seed[32], uint8_t scalar[32], uint8_t prefix[32])
{
    uint8_t h[64];
    sha512_oneshot(seed, 32, h);
    std::memcpy(scalar, h, 32);
    std::memcpy(prefix, h + 32, 32);
    scalar[0] &= 248;
    scalar[31] &= 127;
    scalar[31] |= 64;
    secure_wipe(h, sizeof h);
}

}  // namespace

void ed25519_public_key(uint8_t pub[32], const uint8_t seed[32])
{
    uint8_t a[32], prefix[32];
    expand_seed(seed, a, prefix);
    Point A;
    point_mul(A, a, constants().base);
    point_encode(pub, A);
    secure_wipe(a, sizeof a);
    secure_wipe(prefix, sizeof prefix);
}

void ed25519_sign(uint8_t sig[64], const uint8_t seed[32], const uint8_t pub[32], const uint8_t* msg, size_t len)
{
    uint8_t a[32], prefix[32], r[32], k[32];
    expand_seed(seed, a, prefix);
    hash_mod_l(r, {{prefix, 32}, {msg, len}});
    Point R;
    point_mul(R, r, constants().base);
    point_encode(sig, R);
    hash_mod_l(k, {{sig, 32}, {pub, 32}, {msg, len}});
    sc_muladd(sig + 32, k, a, r);
    secure_wipe(a, sizeof a);
    secure_wipe(prefix, sizeof prefix);
    secure_wipe(r, sizeof r);
    secure_wipe_object(R);
}

bool ed25519_verify(const uint8_t sig[64], const uint8_t pub[32], const uint8_t* msg, size_t len)
{
    // S must be below L: its reduction must leave it unchanged.
    uint8_t s_reduced[32];
    sc_reduce(s_reduced, sig + 32, 32);
    if (std::memcmp(s_reduced, sig + 32, 32) != 0)
        return false;
    Point A, R;
    if (!point_decode(A, pub, constants()) || !point_decode(R, sig, constants()))
        return false;
    uint8_t k[32];
    hash_mod_l(k, {{sig, 32}, {pub, 32}, {msg, len}});
    // [S]B - [k]A must encode as R (so R's encoding must be canonical).
    Point sb, ka;
    point_mul(sb, sig + 32, constants().base);
    point_mul(ka, k, A);
    fe25519_neg(ka.X, ka.X);
    fe25519_neg(ka.T, ka.T);
    point_add(sb, sb, ka);
    uint8_t check[32];
    point_encode(check, sb);
    return std::memcmp(check, sig, 32) == 0;
}

bool ed25519_point_coordinates(const uint8_t pub[32], uint8_t x[32], uint8_t y[32])
{
    Point p;
    if (!point_decode(p, pub, constants()))
        return false;
    fe25519_to_bytes(x, p.X);
    fe25519_to_bytes(y, p.Y);
    return true;
}
