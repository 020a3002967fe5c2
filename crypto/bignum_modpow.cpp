// Modular exponentiation: a fixed-window walk over the exponent, with
// Montgomery multiplication for odd moduli and long division otherwise.
// A 2048-bit exponentiation costs about 2048 squarings and 440 products.
// The Montgomery walk, which serves every secret exponent (the moduli of
// Diffie-Hellman, DSA and RSA are odd), reads the whole table for each
// window, multiplies even for a zero window and runs over whole words of
// any exponent longer than 64 bits, so neither its memory accesses nor its
// branches depend on a secret exponent's bits.
#include <algorithm>
#include <vector>

#include "crypto/bignum.h"
#include "crypto/bignum_kernels.h"
#include "utils/secret.h"

namespace {

unsigned window_bits(unsigned exponent_bits)
{
    if (exponent_bits <= 24)
        return 1;
    if (exponent_bits <= 96)
        return 3;
    if (exponent_bits <= 768)
        return 4;
    return 5;
}

// Bits [pos, pos + width) of e, clipped at bit 0.
unsigned exponent_window(const BigInt& e, int top, unsigned width)
{
    unsigned v = 0;
    for (unsigned i = 0; i < width; ++i) {
        int bit = top - int(i);
        v <<= 1;
        if (bit >= 0)
            v |= unsigned(bigint_bit(e, unsigned(bit)));
    }
    return v;
}

// out = entry v of the table of count entries of nw words, read by
// masking every entry.
void table_select(uint32_t* out, const uint32_t* table, size_t count, size_t nw, unsigned v)
{
    std::fill(out, out + nw, 0u);
    for (size_t i = 0; i < count; ++i) {
        uint32_t diff = uint32_t(i) ^ v;
        uint32_t mask = uint32_t((uint64_t(diff) - 1) >> 32);  // all ones when i == v
        for (size_t j = 0; j < nw; ++j)
            out[j] |= table[i * nw + j] & mask;
    }
}

BigInt mod_pow_montgomery(const BigInt& base, const BigInt& e, const BigInt& m)
{
    BigInt mod = bigint_copy(m);
    mod.normalise();
    const size_t nw = mod.word_count();
    const uint32_t* n = mod.words().data();
    const uint32_t n0inv = bn_mont_n0inv(n[0]);

    // Montgomery forms: x * R mod m with R = 2^(32 nw).
    BigInt rmod = bigint_mod(bigint_power_of_two(unsigned(32 * nw)), mod);
    BigInt bmod = bigint_mod(base, mod);
    BigInt bm = bigint_mod(bigint_shift_left(bmod, unsigned(32 * nw)), mod);

    auto widen = [nw](const BigInt& x) {
        BigWords w(nw, 0);
        for (size_t i = 0; i < nw; ++i)
            w[i] = x.word(i);
        return w;
    };

    // The walk covers every word of a long exponent, leading zero bits
    // included, so its length says nothing of where the top bit is. Short
    // ones (public exponents such as 65537) keep their own length.
    const unsigned top_bit = bigint_bit_length(e);
    const unsigned ebits = top_bit <= 64 ? top_bit : unsigned(32 * e.word_count());
    const unsigned wb = window_bits(ebits);
    const size_t tsize = size_t(1) << wb;
    // table[i] = base^i in Montgomery form.
    BigWords table(tsize * nw, 0);
    BigWords scratch(2 * nw + 1, 0);
    BigWords one = widen(rmod);
    BigWords b = widen(bm);
    std::copy(one.begin(), one.end(), table.begin());
    std::copy(b.begin(), b.end(), table.begin() + nw);
    for (size_t i = 2; i < tsize; ++i)
        bn_mont_mul(&table[i * nw], &table[(i - 1) * nw], b.data(), n, nw, n0inv, scratch.data());

    BigWords acc = one;
    BigWords entry(nw, 0);
    // Windows aligned to the bottom of the exponent.
    unsigned nwin = (ebits + wb - 1) / wb;
    for (unsigned k = nwin; k-- > 0;) {
        if (k != nwin - 1)
            for (unsigned s = 0; s < wb; ++s)
                bn_mont_sqr(acc.data(), acc.data(), n, nw, n0inv, scratch.data());
        unsigned v = exponent_window(e, int(k * wb + wb - 1), wb);
        table_select(k == nwin - 1 ? acc.data() : entry.data(), table.data(), tsize, nw, v);
        if (k != nwin - 1)  // table[0] is one: a zero window multiplies by it
            bn_mont_mul(acc.data(), acc.data(), entry.data(), n, nw, n0inv, scratch.data());
    }
    secure_wipe(entry.data(), entry.size() * sizeof(uint32_t));
    // Leave Montgomery form: multiply by plain 1.
    BigWords plain_one(nw, 0);
    plain_one[0] = 1;
    BigWords out(nw, 0);
    bn_mont_mul(out.data(), acc.data(), plain_one.data(), n, nw, n0inv, scratch.data());
    BigInt r(std::move(out));
    r.normalise();
    return r;
}

BigInt mod_pow_division(const BigInt& base, const BigInt& e, const BigInt& m)
{
    const unsigned ebits = bigint_bit_length(e);
    const unsigned wb = window_bits(ebits);
    const size_t tsize = size_t(1) << wb;
    std::vector<BigInt> table;
    table.reserve(tsize);
    table.push_back(bigint_mod(bigint_one(), m));
    table.push_back(bigint_mod(base, m));
    for (size_t i = 2; i < tsize; ++i)
        table.push_back(bigint_mod_mul(table[i - 1], table[1], m));
    BigInt acc = bigint_copy(table[0]);
    unsigned nwin = (ebits + wb - 1) / wb;
    for (unsigned k = nwin; k-- > 0;) {
        for (unsigned s = 0; s < wb; ++s)
            acc = bigint_mod_mul(acc, acc, m);
        unsigned v = exponent_window(e, int(k * wb + wb - 1), wb);
        if (v)
            acc = bigint_mod_mul(acc, table[v], m);
    }
    return acc;
}

}  // namespace

BigInt bigint_mod_pow(const BigInt& base, const BigInt& exponent, const BigInt& m)
{
    if (m.is_zero() || bigint_compare(m, bigint_one()) == 0)
        return BigInt();
    if (exponent.is_zero())
        return bigint_from_u32(1);
    if (m.word(0) & 1)
        return mod_pow_montgomery(base, exponent, m);
    return mod_pow_division(base, exponent, m);
}
