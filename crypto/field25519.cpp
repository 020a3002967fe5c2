// Field arithmetic modulo 2^255 - 19 in ten 25.5-bit limbs (see the header).
#include "crypto/field25519.h"

#include <cstring>

#include "utils/secret.h"

namespace {

constexpr int kBits[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
constexpr int64_t kMask26 = (int64_t(1) << 26) - 1;
constexpr int64_t kMask25 = (int64_t(1) << 25) - 1;

int64_t limb_mask(int i) { return (i & 1) ? kMask25 : kMask26; }

// Brings every limb back to its width (limb 1 may keep a few bits over).
// Shifts of negative values round down, so the mask leaves the low bits
// as the matching remainder.
void carry(Fe25519& h)
{
    for (int i = 0; i < 9; ++i) {
        int64_t c = h.v[i] >> kBits[i];
        h.v[i] &= limb_mask(i);
        h.v[i + 1] += c;
    }
    int64_t c = h.v[9] >> 25;
    h.v[9] &= kMask25;
    h.v[0] += 19 * c;
    c = h.v[0] >> 26;
    h.v[0] &= kMask26;
    h.v[1] += c;
}

// For a value v in [0, 2^256): subtracts q p with q = floor((v + 19) / 2^255)
// and leaves every limb at its width. The result is v - q p when that lies
// in [0, 2^255).
void reduce_once(Fe25519& h)
{
    int64_t q = 19;
    for (int i = 0; i < 10; ++i)
        q = (h.v[i] + q) >> kBits[i];
    h.v[0] += 19 * q;
    for (int i = 0; i < 9; ++i) {
        int64_t c = h.v[i] >> kBits[i];
        h.v[i] &= limb_mask(i);
        h.v[i + 1] += c;
    }
    h.v[9] &= kMask25;  // drops q 2^255
}

// x^(2^k) * y.
void sq_times_mul(Fe25519& h, const Fe25519& x, int k, const Fe25519& y)
{
    Fe25519 t = x;
    for (int i = 0; i < k; ++i)
        fe25519_sq(t, t);
    fe25519_mul(h, t, y);
}

// f^(2^250 - 1), and f^11 for the inverse's tail.
void pow_2_250_minus_1(Fe25519& e250, Fe25519& e11, const Fe25519& f)
{
    Fe25519 e2, e4, e5, e10, e20, e40, e50, e100, e200;
    sq_times_mul(e2, f, 1, f);  // f^3
    sq_times_mul(e4, e2, 2, e2);
    sq_times_mul(e5, e4, 1, f);
    sq_times_mul(e10, e5, 5, e5);
    sq_times_mul(e20, e10, 10, e10);
    sq_times_mul(e40, e20, 20, e20);
    sq_times_mul(e50, e40, 10, e10);
    sq_times_mul(e100, e50, 50, e50);
    sq_times_mul(e200, e100, 100, e100);
    sq_times_mul(e250, e200, 50, e50);
    sq_times_mul(e11, f, 3, e2);  // f^8 * f^3
}

}  // namespace

void fe25519_zero(Fe25519& h) { std::memset(h.v, 0, sizeof h.v); }

void fe25519_one(Fe25519& h)
{
    fe25519_zero(h);
    h.v[0] = 1;
}

void fe25519_add(Fe25519& h, const Fe25519& f, const Fe25519& g)
{
    for (int i = 0; i < 10; ++i)
        h.v[i] = f.v[i] + g.v[i];
    carry(h);
}

void fe25519_sub(Fe25519& h, const Fe25519& f, const Fe25519& g)
{
    for (int i = 0; i < 10; ++i)
        h.v[i] = f.v[i] - g.v[i];
    carry(h);
}

void fe25519_neg(Fe25519& h, const Fe25519& f)
{
    Fe25519 z;
    fe25519_zero(z);
    fe25519_sub(h, z, f);
}

// Limb products land on limb i + j; a pair of odd limbs carries one bit
// more than that limb's offset (factor 2) and anything past limb 9 wraps
// with 2^255 = 19. With limbs below 2^27 in magnitude the sums stay
// below 2^63.
void fe25519_mul(Fe25519& h, const Fe25519& f, const Fe25519& g)
{
    int64_t g19[10], f2[10], r[10] = {};
    for (int i = 0; i < 10; ++i) {
        g19[i] = 19 * g.v[i];
        f2[i] = (i & 1) ? 2 * f.v[i] : f.v[i];
    }
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) {
            int64_t a = (i & j & 1) ? f2[i] : f.v[i];
            int64_t b = (i + j >= 10) ? g19[j] : g.v[j];
            r[(i + j) % 10] += a * b;
        }
    std::memcpy(h.v, r, sizeof r);
    carry(h);
}

void fe25519_sq(Fe25519& h, const Fe25519& f) { fe25519_mul(h, f, f); }

void fe25519_mul_small(Fe25519& h, const Fe25519& f, int32_t k)
{
    for (int i = 0; i < 10; ++i)
        h.v[i] = f.v[i] * k;
    carry(h);
}

void fe25519_invert(Fe25519& h, const Fe25519& f)
{
    // p - 2 = (2^250 - 1) 2^5 + 11
    Fe25519 e250, e11;
    pow_2_250_minus_1(e250, e11, f);
    sq_times_mul(h, e250, 5, e11);
}

void fe25519_pow_p58(Fe25519& h, const Fe25519& f)
{
    // (p - 5) / 8 = (2^250 - 1) 4 + 1
    Fe25519 e250, e11;
    pow_2_250_minus_1(e250, e11, f);
    sq_times_mul(h, e250, 2, f);
}

void fe25519_from_bytes(Fe25519& h, const uint8_t s[32])
{
    uint64_t acc = 0;
    int have = 0, pos = 0;
    for (int i = 0; i < 10; ++i) {
        while (have < kBits[i]) {
            uint64_t byte = pos < 32 ? s[pos] : 0;
            if (pos == 31)
                byte &= 0x7f;
            acc |= byte << have;
            have += 8;
            ++pos;
        }
        h.v[i] = int64_t(acc & uint64_t(limb_mask(i)));
        acc >>= kBits[i];
        have -= kBits[i];
    }
}

void fe25519_to_bytes(uint8_t s[32], const Fe25519& f)
{
    // After carry the value lies in [-2^26, 2^255 + 2^27); adding p makes it
    // positive and below 2^256, and two reductions bring it below p.
    static const Fe25519 p = {
        {kMask26 - 18, kMask25, kMask26, kMask25, kMask26, kMask25, kMask26, kMask25, kMask26, kMask25}};
    Fe25519 h = f;
    carry(h);
    for (int i = 0; i < 10; ++i)
        h.v[i] += p.v[i];
    reduce_once(h);
    reduce_once(h);
    uint64_t acc = 0;
    int have = 0, pos = 0;
    for (int i = 0; i < 10; ++i) {
        acc |= uint64_t(h.v[i]) << have;
        have += kBits[i];
        while (have >= 8) {
            s[pos++] = uint8_t(acc);
            acc >>= 8;
            have -= 8;
        }
    }
    // 255 bits leave seven in the accumulator for the last byte.
    s[pos] = uint8_t(acc);
    secure_wipe_object(h);
}

void fe25519_cswap(Fe25519& f, Fe25519& g, unsigned bit)
{
    int64_t mask = -int64_t(bit);
    for (int i = 0; i < 10; ++i) {
        int64_t x = (f.v[i] ^ g.v[i]) & mask;
        f.v[i] ^= x;
        g.v[i] ^= x;
    }
}

void fe25519_cmov(Fe25519& f, const Fe25519& g, unsigned bit)
{
    int64_t mask = -int64_t(bit);
    for (int i = 0; i < 10; ++i)
        f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

unsigned fe25519_is_zero(const Fe25519& f)
{
    uint8_t s[32];
    fe25519_to_bytes(s, f);
    unsigned d = 0;
    for (uint8_t b : s)
        d |= b;
    return 1 & ((d - 1) >> 8);
}

unsigned fe25519_is_negative(const Fe25519& f)
{
    uint8_t s[32];
    fe25519_to_bytes(s, f);
    return s[0] & 1;
}
