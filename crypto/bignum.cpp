// BigInt construction, access, shifts, comparison, addition, subtraction,
// multiplication and long division.
#include "crypto/bignum.h"

#include <algorithm>

#include "crypto/bignum_kernels.h"

namespace {

// Counts words up to the highest one that is not zero, so zero gives 0 and values with spare high
// words are measured correctly.
size_t used_words(const BigWords& w)
{
    size_t n = w.size();
    while (n > 0 && w[n - 1] == 0)
        --n;
    return n;
}

}  // namespace

BigInt& BigInt::operator=(BigInt&& other) noexcept
{
    if (this != &other) {
        // The moved-in storage replaces ours; ours is wiped by the allocator.
        w_ = std::move(other.w_);
        // Makes sure other ends up with no words, which reads as zero, whatever state the move
        // left it in.
        other.w_.clear();
    }
    return *this;
}

BigInt::~BigInt() = default;

bool BigInt::is_zero() const { return used_words(w_) == 0; }

// Drops high zero words: {5, 0, 0} becomes {5}, and zero becomes an empty vector.
void BigInt::normalise() { w_.resize(used_words(w_)); }

// The words are kept even though they are all zero, so word_count() can exceed the words in use;
// code that needs the true size calls used_words.
BigInt bigint_new(size_t nwords) { return BigInt(BigWords(nwords, 0)); }

BigInt bigint_copy(const BigInt& a) { return BigInt(BigWords(a.words())); }

void bigint_free(BigInt& a)
{
    BigWords& w = a.mutable_words();
    secure_wipe(w.data(), w.size() * sizeof(uint32_t));
    // Swapping with an empty temporary gives the storage back, which clear() need not do. The
    // number is then zero and can be used again.
    BigWords().swap(w);
}

BigInt bigint_from_bytes(const uint8_t* bytes, size_t len)
{
    BigWords w((len + 3) / 4, 0);
    for (size_t i = 0; i < len; ++i) {
        // Input is big-endian, words are least significant first. For 01 02 03 04 05 the first
        // byte has pos 4 and goes to w[1], and w[0] becomes 0x02030405.
        size_t pos = len - 1 - i;  // byte index from the least significant end
        w[pos / 4] |= uint32_t(bytes[i]) << (8 * (pos % 4));
    }
    BigInt r(std::move(w));
    r.normalise();
    return r;
}

BigInt bigint_from_u32(uint32_t v)
{
    if (v == 0)
        return BigInt();
    return BigInt(BigWords(1, v));
}

const BigInt& bigint_zero()
{
    static const BigInt zero;
    return zero;
}

const BigInt& bigint_one()
{
    static const BigInt one = bigint_from_u32(1);
    return one;
}

BigInt bigint_power_of_two(unsigned k)
{
    // The top word is never zero, so no normalise is needed: k = 32 gives {0, 1}.
    BigWords w(k / 32 + 1, 0);
    w[k / 32] = uint32_t(1) << (k % 32);
    return BigInt(std::move(w));
}

unsigned bigint_bit_length(const BigInt& a)
{
    size_t n = used_words(a.words());
    if (n == 0)
        return 0;
    uint32_t top = a.word(n - 1);
    unsigned bits = 0;
    while (top) {
        ++bits;
        top >>= 1;
    }
    // For {0, 5} the top word 5 has 3 bits, which gives 32 + 3 = 35.
    return unsigned((n - 1) * 32 + bits);
}

uint8_t bigint_byte(const BigInt& a, size_t i) { return uint8_t(a.word(i / 4) >> (8 * (i % 4))); }

int bigint_bit(const BigInt& a, unsigned i) { return int((a.word(i / 32) >> (i % 32)) & 1); }

void bigint_set_bit(BigInt& a, unsigned i, int value)
{
    BigWords& w = a.mutable_words();
    // A clear bit past the end is already right, so only setting one grows the number. Clearing
    // the top bit can leave a high zero word, as nothing is normalised here.
    if (i / 32 >= w.size()) {
        if (!value)
            return;
        w.resize(i / 32 + 1, 0);
    }
    uint32_t mask = uint32_t(1) << (i % 32);
    if (value)
        w[i / 32] |= mask;
    else
        w[i / 32] &= ~mask;
}

int bigint_compare(const BigInt& a, const BigInt& b)
{
    // The numbers may differ in word count, so word() has to give 0 past the end; spare high zero
    // words then don't affect the result.
    size_t n = std::max(a.word_count(), b.word_count());
    for (size_t i = n; i-- > 0;) {
        uint32_t x = a.word(i), y = b.word(i);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

BigInt bigint_shift_right(const BigInt& a, unsigned k)
{
    unsigned bits = bigint_bit_length(a);
    // Returning early also keeps bits - k below from wrapping.
    if (k >= bits)
        return BigInt();
    size_t n = (bits - k + 31) / 32;
    BigWords w(n, 0);
    size_t ws = k / 32;
    unsigned bs = k % 32;
    for (size_t i = 0; i < n; ++i) {
        uint32_t lo = a.word(i + ws);
        uint32_t hi = a.word(i + ws + 1);
        // A 32-bit shift by 32 is undefined, so whole-word shifts take lo alone. Shifting {0,
        // 0x30} right by 36 has ws = 1 and bs = 4 and gives {3}.
        w[i] = bs ? (lo >> bs) | (hi << (32 - bs)) : lo;
    }
    BigInt r(std::move(w));
    r.normalise();
    return r;
}

BigInt bigint_shift_left(const BigInt& a, unsigned k)
{
    unsigned bits = bigint_bit_length(a);
    if (bits == 0)
        return BigInt();
    size_t n = (bits + k + 31) / 32;
    BigWords w(n, 0);
    size_t ws = k / 32;
    unsigned bs = k % 32;
    for (size_t i = ws; i < n; ++i) {
        uint32_t lo = a.word(i - ws);
        // At i == ws there is no lower word, and i - ws - 1 would wrap. Shifting {0x80000001} left
        // by 4 gives {0x10, 8}, the 8 being the bits carried up from below.
        uint32_t below = i - ws >= 1 ? a.word(i - ws - 1) : 0;
        w[i] = bs ? (lo << bs) | (below >> (32 - bs)) : lo;
    }
    BigInt r(std::move(w));
    r.normalise();
    return r;
}

BigInt bigint_all_ones_cover(const BigInt& a)
{
    unsigned bits = bigint_bit_length(a);
    BigWords w((bits + 31) / 32, 0xFFFFFFFFu);
    // Trims the top word to the bits in use, so 5 gives 7. When bits is a multiple of 32 the top
    // word must stay full, and for zero there is no word to trim.
    if (bits % 32)
        w.back() = (uint32_t(1) << (bits % 32)) - 1;
    return BigInt(std::move(w));
}

bool bigint_decrement(BigInt& a)
{
    if (a.is_zero())
        return false;
    BigWords& w = a.mutable_words();
    for (size_t i = 0; i < w.size(); ++i) {
        // A zero word wraps to 0xFFFFFFFF and the borrow goes on to the next: {0, 1} becomes
        // {0xFFFFFFFF, 0}. The zero check above guarantees that some word stops it.
        if (w[i]-- != 0)
            break;
    }
    a.normalise();
    return true;
}

BigInt bigint_add(const BigInt& a, const BigInt& b)
{
    size_t n = std::max(a.word_count(), b.word_count());
    // The extra word takes the final carry, which is at most 1.
    BigWords w(n + 1, 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        carry += uint64_t(a.word(i)) + b.word(i);
        w[i] = uint32_t(carry);
        carry >>= 32;
    }
    w[n] = uint32_t(carry);
    BigInt r(std::move(w));
    r.normalise();
    return r;
}

std::optional<BigInt> bigint_sub(const BigInt& a, const BigInt& b)
{
    // Numbers are unsigned, so a negative result is reported as nullopt. It also means that any
    // words b has beyond a's count are zero and can be left out of the loop.
    if (bigint_compare(a, b) < 0)
        return std::nullopt;
    size_t n = a.word_count();
    BigWords w(n, 0);
    uint32_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        // When the difference is negative the 64-bit value wraps and bit 63 is set, which is the
        // next borrow: 0 - 1 stores 0xFFFFFFFF and borrows 1.
        uint64_t d = uint64_t(a.word(i)) - b.word(i) - borrow;
        w[i] = uint32_t(d);
        borrow = uint32_t(d >> 63);
    }
    BigInt r(std::move(w));
    r.normalise();
    return r;
}

BigInt bigint_mul_add(const BigInt& a, const BigInt& b, const BigInt* addend)
{
    size_t na = used_words(a.words()), nb = used_words(b.words());
    size_t nc = addend ? addend->word_count() : 0;
    // A product fits in na + nb words; the extra word takes the carry from the addend.
    size_t n = std::max(na + nb, nc) + 1;
    BigWords w(n, 0);
    if (na && nb)
        bn_mul_words(w.data(), a.words().data(), na, b.words().data(), nb);
    if (addend) {
        uint64_t carry = 0;
        for (size_t i = 0; i < n; ++i) {
            carry += uint64_t(w[i]) + addend->word(i);
            w[i] = uint32_t(carry);
            carry >>= 32;
        }
    }
    BigInt r(std::move(w));
    r.normalise();
    return r;
}

BigInt bigint_mul(const BigInt& a, const BigInt& b) { return bigint_mul_add(a, b, nullptr); }

bool bigint_divmod(const BigInt& a, const BigInt& m, BigInt* quotient, BigInt* remainder)
{
    size_t nm = used_words(m.words());
    // A zero divisor returns false and leaves both outputs untouched.
    if (nm == 0)
        return false;
    size_t na = used_words(a.words());
    BigWords q(na >= nm ? na - nm + 1 : 1, 0);
    BigWords r(nm, 0);
    bn_divmod_words(a.words().data(), na, m.words().data(), nm, q.data(), r.data());
    // The outputs are assigned only after the division is done, so they may be the same objects as
    // a or m. Either pointer may be null.
    if (quotient) {
        *quotient = BigInt(std::move(q));
        quotient->normalise();
    }
    if (remainder) {
        *remainder = BigInt(std::move(r));
        remainder->normalise();
    }
    return true;
}

BigInt bigint_mod(const BigInt& a, const BigInt& m)
{
    BigInt r;
    // A zero modulus gives 0 here, with no sign of the failure.
    if (!bigint_divmod(a, m, nullptr, &r))
        return BigInt();
    return r;
}

BigInt bigint_mod_mul(const BigInt& a, const BigInt& b, const BigInt& m)
{
    BigInt p = bigint_mul(a, b);
    return bigint_mod(p, m);
}

std::optional<BigInt> bigint_mod_inverse(const BigInt& a, const BigInt& m)
{
    if (bigint_compare(m, bigint_one()) <= 0)
        return std::nullopt;
    // Extended Euclid with unsigned coefficients whose signs alternate:
    // r_i = (-1)^i * x_i * a (mod m).
    BigInt r0 = bigint_copy(m);
    BigInt r1 = bigint_mod(a, m);
    BigInt x0;
    BigInt x1 = bigint_from_u32(1);
    bool positive = true;
    // Stops when the remainder reaches 1; reaching 0 first means a and m share a factor and there
    // is no inverse. For 3 modulo 7 one step gives q = 2, remainder 1, x1 = 2 and positive false,
    // so the result is 7 - 2 = 5, and 3 * 5 = 15 is 1 modulo 7.
    while (bigint_compare(r1, bigint_one()) != 0) {
        if (r1.is_zero())
            return std::nullopt;
        BigInt q, t;
        bigint_divmod(r0, r1, &q, &t);
        // As the signs alternate, the usual subtraction becomes a sum of magnitudes, and positive
        // keeps the sign of x1.
        BigInt xn = bigint_mul_add(q, x1, &x0);
        x0 = std::move(x1);
        x1 = std::move(xn);
        r0 = std::move(r1);
        r1 = std::move(t);
        positive = !positive;
    }
    BigInt x = bigint_mod(x1, m);
    if (positive || x.is_zero())
        return x;
    return bigint_sub(m, x);
}

std::string bigint_to_hex(const BigInt& a)
{
    static const char digits[] = "0123456789abcdef";
    unsigned bits = bigint_bit_length(a);
    if (bits == 0)
        return "0";
    std::string s;
    // Starts at the highest nibble in use, so there are no leading zeros: 9 bits print as 3
    // digits.
    for (unsigned nib = (bits + 3) / 4; nib-- > 0;)
        s += digits[(a.word(nib / 8) >> (4 * (nib % 8))) & 15];
    return s;
}

std::optional<BigInt> bigint_from_hex(const std::string& hex)
{
    if (hex.empty())
        return std::nullopt;
    BigWords w((hex.size() + 7) / 8, 0);
    for (size_t i = 0; i < hex.size(); ++i) {
        // Reads from the last digit, the least significant, with eight digits to a word. Any
        // character that is not a hex digit fails the whole string, a "0x" prefix included.
        char c = hex[hex.size() - 1 - i];
        uint32_t d;
        if (c >= '0' && c <= '9')
            d = uint32_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = uint32_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = uint32_t(c - 'A' + 10);
        else
            return std::nullopt;
        w[i / 8] |= d << (4 * (i % 8));
    }
    BigInt r(std::move(w));
    r.normalise();
    return r;
}

// Writes exactly len bytes, big-endian. 0x0102 into 4 bytes is 00 00 01 02; into 1 byte it is 02,
// the higher bytes being dropped.
void bigint_to_bytes(const BigInt& a, uint8_t* out, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        out[i] = bigint_byte(a, len - 1 - i);
}

std::vector<uint8_t> bigint_to_minimal_bytes(const BigInt& a)
{
    // Zero has bit length 0 and gives an empty vector, not a single zero byte.
    std::vector<uint8_t> out((bigint_bit_length(a) + 7) / 8);
    bigint_to_bytes(a, out.data(), out.size());
    return out;
}
