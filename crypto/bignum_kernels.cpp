// Schoolbook multiplication, Knuth's long division and Montgomery
// multiplication on 32-bit words with 64-bit intermediate products.
#include "crypto/bignum_kernels.h"

#include <cstring>
#include <vector>

#include "crypto/bignum.h"

void bn_mul_words(uint32_t* r, const uint32_t* a, size_t na, const uint32_t* b, size_t nb)
{
    std::memset(r, 0, (na + nb) * sizeof(uint32_t));
    for (size_t i = 0; i < nb; ++i) {
        uint64_t carry = 0;
        uint64_t bi = b[i];
        for (size_t j = 0; j < na; ++j) {
            carry += a[j] * bi + r[i + j];
            r[i + j] = uint32_t(carry);
            carry >>= 32;
        }
        r[i + na] = uint32_t(carry);
    }
}

namespace {

unsigned leading_zeros(uint32_t x)
{
    unsigned n = 0;
    while (!(x & 0x80000000u)) {
        x <<= 1;
        ++n;
    }
    return n;
}

}  // namespace

void bn_divmod_words(const uint32_t* u, size_t nu, const uint32_t* v, size_t nv, uint32_t* q, uint32_t* r)
{
    size_t nq = nu >= nv ? nu - nv + 1 : 1;
    std::memset(q, 0, nq * sizeof(uint32_t));
    if (nu < nv) {
        std::memset(r, 0, nv * sizeof(uint32_t));
        if (nu)
            std::memcpy(r, u, nu * sizeof(uint32_t));
        return;
    }
    if (nv == 1) {
        uint64_t rem = 0;
        for (size_t i = nu; i-- > 0;) {
            uint64_t cur = (rem << 32) | u[i];
            q[i] = uint32_t(cur / v[0]);
            rem = cur % v[0];
        }
        r[0] = uint32_t(rem);
        return;
    }
    // Normalise so the divisor's top bit is set; then every quotient-word
    // estimate from the top two remainder words is at most two too large.
    unsigned s = leading_zeros(v[nv - 1]);
    BigWords vn(nv), un(nu + 1);
    for (size_t i = nv; i-- > 0;)
        vn[i] = (v[i] << s) | (s && i > 0 ? v[i - 1] >> (32 - s) : 0);
    un[nu] = s ? u[nu - 1] >> (32 - s) : 0;
    for (size_t i = nu; i-- > 0;)
        un[i] = (u[i] << s) | (s && i > 0 ? u[i - 1] >> (32 - s) : 0);

    const uint64_t base = uint64_t(1) << 32;
    for (size_t j = nu - nv + 1; j-- > 0;) {
        uint64_t num = (uint64_t(un[j + nv]) << 32) | un[j + nv - 1];
        uint64_t qhat = num / vn[nv - 1];
        uint64_t rhat = num % vn[nv - 1];
        while (qhat >= base || qhat * vn[nv - 2] > ((rhat << 32) | un[j + nv - 2])) {
            --qhat;
            rhat += vn[nv - 1];
            if (rhat >= base)
                break;
        }
        // Multiply and subtract; add back once if that went negative.
        int64_t t = 0;
        uint64_t k = 0;
        for (size_t i = 0; i < nv; ++i) {
            uint64_t p = qhat * vn[i];
            t = int64_t(un[i + j]) - int64_t(k) - int64_t(p & 0xFFFFFFFFu);
            un[i + j] = uint32_t(t);
            k = (p >> 32) - uint64_t(t >> 32);
        }
        t = int64_t(un[j + nv]) - int64_t(k);
        un[j + nv] = uint32_t(t);
        if (t < 0) {
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < nv; ++i) {
                c += uint64_t(un[i + j]) + vn[i];
                un[i + j] = uint32_t(c);
                c >>= 32;
            }
            un[j + nv] += uint32_t(c);
        }
        q[j] = uint32_t(qhat);
    }
    for (size_t i = 0; i < nv; ++i)
        r[i] = (un[i] >> s) | (s ? un[i + 1] << (32 - s) : 0);
}

uint32_t bn_mont_n0inv(uint32_t n0)
{
    uint32_t inv = 1;
    for (int i = 0; i < 5; ++i)
        inv *= 2 - n0 * inv;  // each step doubles the correct low bits
    return 0u - inv;
}

namespace {
// r = t - n when t >= n (top is the word above t's nw), else t; t and r
// are distinct. The same operations run either way: secrets pass through.
void subtract_once_if_ge(uint32_t* r, const uint32_t* t, uint32_t top, const uint32_t* n, size_t nw)
{
    uint32_t borrow = 0;
    for (size_t i = 0; i < nw; ++i) {
        uint64_t d = uint64_t(t[i]) - n[i] - borrow;
        r[i] = uint32_t(d);
        borrow = uint32_t(d >> 63);
    }
    // t >= n exactly when the top word is set or the subtraction did not borrow.
    uint32_t keep_difference = 0u - ((top != 0) | (borrow ^ 1u));
    for (size_t i = 0; i < nw; ++i)
        r[i] = (r[i] & keep_difference) | (t[i] & ~keep_difference);
}
}  // namespace

void bn_mont_mul(uint32_t* r, const uint32_t* a, const uint32_t* b, const uint32_t* n, size_t nw, uint32_t n0inv,
                 uint32_t* t)
{
    std::memset(t, 0, (nw + 2) * sizeof(uint32_t));
    for (size_t i = 0; i < nw; ++i) {
        uint64_t c = 0;
        uint64_t bi = b[i];
        for (size_t j = 0; j < nw; ++j) {
            c += a[j] * bi + t[j];
            t[j] = uint32_t(c);
            c >>= 32;
        }
        c += t[nw];
        t[nw] = uint32_t(c);
        t[nw + 1] = uint32_t(c >> 32);

        uint64_t m = uint32_t(t[0] * n0inv);
        c = (m * n[0] + t[0]) >> 32;
        for (size_t j = 1; j < nw; ++j) {
            c += m * n[j] + t[j];
            t[j - 1] = uint32_t(c);
            c >>= 32;
        }
        c += t[nw];
        t[nw - 1] = uint32_t(c);
        t[nw] = t[nw + 1] + uint32_t(c >> 32);
    }
    // t < 2n: subtract n once when t >= n.
    subtract_once_if_ge(r, t, t[nw], n, nw);
}

void bn_mont_sqr(uint32_t* r, const uint32_t* a, const uint32_t* n, size_t nw, uint32_t n0inv, uint32_t* t)
{
    const size_t tw = 2 * nw + 1;
    std::memset(t, 0, tw * sizeof(uint32_t));
    // The products a[i] a[j] with i < j once, then doubled, then the squares.
    for (size_t i = 0; i < nw; ++i) {
        uint64_t c = 0;
        uint64_t ai = a[i];
        for (size_t j = i + 1; j < nw; ++j) {
            c += ai * a[j] + t[i + j];
            t[i + j] = uint32_t(c);
            c >>= 32;
        }
        t[i + nw] = uint32_t(c);
    }
    uint32_t top = 0;
    for (size_t k = 0; k < 2 * nw; ++k) {
        uint32_t v = t[k];
        t[k] = (v << 1) | top;
        top = v >> 31;
    }
    uint64_t c = 0;
    for (size_t i = 0; i < nw; ++i) {
        uint64_t p = uint64_t(a[i]) * a[i];
        c += uint64_t(t[2 * i]) + uint32_t(p);
        t[2 * i] = uint32_t(c);
        c >>= 32;
        c += uint64_t(t[2 * i + 1]) + (p >> 32);
        t[2 * i + 1] = uint32_t(c);
        c >>= 32;
    }
    // Montgomery reduction of the double-length square, one word at a time.
    // Each row's carry out of its top word goes into the next row's top
    // word, so no loop runs as far as the carries happen to reach.
    uint64_t carry = 0;
    for (size_t i = 0; i < nw; ++i) {
        uint64_t m = uint32_t(t[i] * n0inv);
        c = 0;
        for (size_t j = 0; j < nw; ++j) {
            c += m * n[j] + t[i + j];
            t[i + j] = uint32_t(c);
            c >>= 32;
        }
        c += t[i + nw] + carry;
        t[i + nw] = uint32_t(c);
        carry = c >> 32;
    }
    t[2 * nw] += uint32_t(carry);
    // The result t[nw .. 2nw] is below 2n: subtract n once when needed.
    subtract_once_if_ge(r, t + nw, t[2 * nw], n, nw);
}
