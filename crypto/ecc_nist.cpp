// NIST prime curves over fixed-width Montgomery arithmetic (see the
// header). Every curve here has a = -3 and cofactor 1.
#include "crypto/ecc_nist.h"

#include <cstring>

#include "crypto/random.h"

namespace {

// Turns byte strings into numbers, numbers into curve points and back, so that callers only meet
// big-endian bytes. Each curve is one EcCurve, built from hex on first use, holding two Montgomery
// contexts: coordinates are computed modulo p, scalars and signature values modulo n. Incoming
// points pass through decode_point and private scalars through scalar_ok before point_mul sees
// them; point_affine then brings results back to plain numbers for encoding. The arithmetic has no
// type-level mark for Montgomery form, so each value must go through to_mont before mont_mul and
// from_mont before it is written out or compared with a plain number.
constexpr int kWords = 17;  // 521 bits in 32-bit words

// Least significant word first. The arithmetic writes just the n words of the modulus in use, so
// higher words of a result can be indeterminate; num_zero, num_from_bytes and parse_hex clear the
// full array.
struct Num {
    uint32_t w[kWords];
};

// An odd modulus with its Montgomery constants; n words are in use.
struct Modulus {
    // Both depend on the modulus: P-521 takes n = 17 words but bits = 521, so 23 bits of the top
    // word stay clear. For P-256 the 8 words are full, which is why additions must handle a carry
    // out of the top word.
    int n;
    unsigned bits;
    Num m, one, rr;  // m, R mod m, R^2 mod m, with R = 2^(32 n)
    uint32_t inv;    // -m^-1 mod 2^32
};

// Wants exactly 0 or 1: 1 becomes 0xffffffff and 0 stays 0. Any other value would give a mask that
// mixes both operands in select.
uint32_t mask_of(uint32_t bit) { return uint32_t(0) - bit; }

// Reads both inputs in full whatever take_a is, so the choice shows neither in branches nor in
// memory accesses. r may be the same object as a or b, since each word is read before it is
// written.
void select(Num& r, const Num& a, const Num& b, uint32_t take_a, int n)
{
    uint32_t m = mask_of(take_a);
    for (int i = 0; i < n; ++i)
        r.w[i] = (a.w[i] & m) | (b.w[i] & ~m);
}

// r = a - b over n words; returns the borrow.
uint32_t sub_words(Num& r, const Num& a, const Num& b, int n)
{
    uint64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        uint64_t d = uint64_t(a.w[i]) - b.w[i] - borrow;
        r.w[i] = uint32_t(d);
        // A negative difference wraps to a 64-bit value with its top bit set, so bit 63 is the
        // borrow: 0 - 1 gives 0xffffffffffffffff, storing 0xffffffff and borrowing 1.
        borrow = d >> 63;
    }
    return uint32_t(borrow);
}

// For a, b below m.
void mod_add(Num& r, const Num& a, const Num& b, const Modulus& M)
{
    Num s, t;
    uint64_t c = 0;
    for (int i = 0; i < M.n; ++i) {
        c += uint64_t(a.w[i]) + b.w[i];
        s.w[i] = uint32_t(c);
        c >>= 32;
    }
    uint32_t borrow = sub_words(t, s, M.m, M.n);
    // The reduced value t is right when the sum overflowed the words or was at least m. With a
    // 4-bit word and m = 13, 12 + 12 leaves s = 8 and carry 1; 8 - 13 borrows but gives 11, which
    // is 24 - 13, so the carry must override the borrow.
    select(r, t, s, uint32_t(c) | (borrow ^ 1), M.n);
}

void mod_sub(Num& r, const Num& a, const Num& b, const Modulus& M)
{
    Num d;
    uint32_t borrow = sub_words(d, a, b, M.n);
    // After a borrow the difference is too low by exactly one wrap of the words; adding m, masked
    // to zero otherwise, brings it back into [0, m), and the final carry cancels the wrap and is
    // dropped.
    uint32_t m = mask_of(borrow);
    uint64_t c = 0;
    for (int i = 0; i < M.n; ++i) {
        c += uint64_t(d.w[i]) + (M.m.w[i] & m);
        r.w[i] = uint32_t(c);
        c >>= 32;
    }
}

// r = a b / R mod m.
void mont_mul(Num& r, const Num& a, const Num& b, const Modulus& M)
{
    const int n = M.n;
    // Two spare words: t[n] and t[n + 1] hold what the running sum has above n words between the
    // multiply step and the reduction step.
    uint32_t t[kWords + 2] = {};
    for (int i = 0; i < n; ++i) {
        uint64_t c = 0;
        for (int j = 0; j < n; ++j) {
            c += uint64_t(a.w[j]) * b.w[i] + t[j];
            t[j] = uint32_t(c);
            c >>= 32;
        }
        c += t[n];
        t[n] = uint32_t(c);
        t[n + 1] = uint32_t(c >> 32);
        // q is chosen so that t + q m has a zero low word, because inv is -m^-1 mod 2^32. That
        // word can then be dropped, which the inner loop does by storing at j - 1; n rounds divide
        // by 2^(32 n) in total.
        uint64_t q = uint32_t(t[0] * M.inv);
        c = (q * M.m.w[0] + t[0]) >> 32;
        for (int j = 1; j < n; ++j) {
            c += q * M.m.w[j] + t[j];
            t[j - 1] = uint32_t(c);
            c >>= 32;
        }
        c += t[n];
        t[n - 1] = uint32_t(c);
        t[n] = t[n + 1] + uint32_t(c >> 32);
    }
    Num lo, d;
    std::memcpy(lo.w, t, sizeof lo.w);
    uint32_t borrow = sub_words(d, lo, M.m, n);
    // For inputs below m the result before this step is below 2m, so one subtraction suffices. A
    // nonzero t[n] means the value exceeds n words and must be reduced even though the low words
    // alone borrowed.
    select(r, d, lo, t[n] | (borrow ^ 1), n);
}

void num_zero(Num& a) { std::memset(a.w, 0, sizeof a.w); }

uint32_t num_is_zero(const Num& a, int n)
{
    uint32_t d = 0;
    for (int i = 0; i < n; ++i)
        d |= a.w[i];
    // Branch-free test: d = 0 wraps to all ones and yields 1, while any nonzero d stays below 2^32
    // after the decrement and yields 0.
    return 1 & ((uint64_t(d) - 1) >> 63);
}

// Big-endian bytes into words; false when they do not fit n words.
bool num_from_bytes(Num& a, const uint8_t* p, size_t len, int n)
{
    num_zero(a);
    for (size_t i = 0; i < len; ++i) {
        size_t k = len - 1 - i;  // weight of byte i, in bytes
        // Leading zero bytes beyond the capacity are accepted, so padded input of any length
        // works. With n = 1 and five bytes, the first has k = 4 and must be zero.
        if (k / 4 >= size_t(n)) {
            if (p[i])
                return false;
            continue;
        }
        a.w[k / 4] |= uint32_t(p[i]) << (8 * (k % 4));
    }
    return true;
}

void num_to_bytes(uint8_t* p, size_t len, const Num& a)
{
    for (size_t i = 0; i < len; ++i) {
        size_t k = len - 1 - i;
        // Left-pads with zeros and silently drops higher bytes, so len must cover the value. It
        // must also not reach past the words the value's producer has set.
        p[i] = k / 4 < size_t(kWords) ? uint8_t(a.w[k / 4] >> (8 * (k % 4))) : 0;
    }
}

// a < m, as public information (inputs from the wire or rejection tests).
bool num_below(const Num& a, const Modulus& M)
{
    Num d;
    return sub_words(d, a, M.m, M.n) == 1;
}

// A hex constant (lowercase, no prefix) as a number; its byte count.
size_t parse_hex(Num& out, const char* hex)
{
    size_t len = std::strlen(hex);
    uint8_t bytes[4 * kWords] = {};
    size_t nb = (len + 1) / 2;
    for (size_t i = 0; i < len; ++i) {
        char ch = hex[len - 1 - i];
        int v = ch <= '9' ? ch - '0' : ch - 'a' + 10;
        // Digits are taken from the end, two per byte, so an odd count works: "1a3" gives nb = 2
        // and the bytes 01 a3.
        bytes[nb - 1 - i / 2] |= uint8_t(v << (4 * (i % 2)));
    }
    num_from_bytes(out, bytes, nb, kWords);
    return nb;
}

void setup_modulus(Modulus& M, const char* hex)
{
    size_t nb = parse_hex(M.m, hex);
    M.n = int((nb + 3) / 4);
    M.bits = 32 * unsigned(M.n);
    // Walks down from the top of the highest word to the leading one bit. P-521 starts at 544 and
    // stops at 521.
    while (!((M.m.w[(M.bits - 1) / 32] >> ((M.bits - 1) % 32)) & 1))
        --M.bits;
    uint32_t x = 1;  // Newton's iteration for m^-1 mod 2^32
    // Each round doubles the number of correct low bits. x = 1 is right modulo 2 because m is odd,
    // so five rounds go 1, 2, 4, 8, 16, 32.
    for (int i = 0; i < 5; ++i)
        x *= 2 - M.m.w[0] * x;
    M.inv = 0 - x;
    // R mod m and R^2 mod m by doubling from 1.
    num_zero(M.one);
    M.one.w[0] = 1;
    // Each doubling multiplies by 2 mod m, so 32 n of them turn 1 into R mod m, and the same
    // number again gives R^2 mod m. mod_add needs just m and n, which are already set.
    for (int i = 0; i < 32 * M.n; ++i)
        mod_add(M.one, M.one, M.one, M);
    M.rr = M.one;
    for (int i = 0; i < 32 * M.n; ++i)
        mod_add(M.rr, M.rr, M.rr, M);
}

// a R^2 / R = a R, so one multiplication by rr enters Montgomery form.
void to_mont(Num& r, const Num& a, const Modulus& M) { mont_mul(r, a, M.rr, M); }

void from_mont(Num& r, const Num& a, const Modulus& M)
{
    Num one;
    num_zero(one);
    one.w[0] = 1;
    // Multiplying by a plain 1 leaves only the division by R, which removes the factor that
    // to_mont put in.
    mont_mul(r, a, one, M);
}

// a^(m-2), the inverse for a prime m (in Montgomery form both sides). The
// exponent is public.
void mod_inverse(Num& r, const Num& a, const Modulus& M)
{
    Num e, two, acc = M.one;
    num_zero(two);
    two.w[0] = 2;
    sub_words(e, M.m, two, M.n);
    // Square-and-multiply from the top bit. For m = 7 the exponent is 5 = 101 in binary, so acc
    // runs a, a^2, a^4 a = a^5, and a^5 a = a^6 = 1. The branch looks at exponent bits, not at a.
    // An input of 0 gives 0.
    for (int i = int(M.bits) - 1; i >= 0; --i) {
        mont_mul(acc, acc, acc, M);
        if ((e.w[i / 32] >> (i % 32)) & 1)
            mont_mul(acc, acc, a, M);
    }
    r = acc;
}

// Stands for x = X / Z, y = Y / Z. Z = 0 is the point at infinity, written (0 : 1 : 0) by
// point_mul.
struct Point {
    Num X, Y, Z;  // projective, Montgomery form
};

}  // namespace

// Declared outside the unnamed namespace because the header names it as an incomplete type;
// callers just pass references around.
struct EcCurve {
    Modulus p, n;
    Num b;  // Montgomery form
    Point g;
    size_t field_bytes, scalar_bytes;
};

namespace {

void point_add(Point& r, const Point& p, const Point& q, const EcCurve& c)
{
    // Complete addition for a = -3 in projective coordinates: no input,
    // the point at infinity and doubling included, needs a special case.
    const Modulus& M = c.p;
    auto mul = [&](Num& o, const Num& a, const Num& b) { mont_mul(o, a, b, M); };
    auto add = [&](Num& o, const Num& a, const Num& b) { mod_add(o, a, b, M); };
    auto sub = [&](Num& o, const Num& a, const Num& b) { mod_sub(o, a, b, M); };
    Num t0, t1, t2, t3, t4, X3, Y3, Z3;
    mul(t0, p.X, q.X);
    mul(t1, p.Y, q.Y);
    mul(t2, p.Z, q.Z);
    // Gets the cross term X1 Y2 + X2 Y1 with one multiplication: (X1 + Y1)(X2 + Y2) minus the two
    // products already in t0 and t1. The next two groups do the same for Y, Z and X, Z.
    add(t3, p.X, p.Y);
    add(t4, q.X, q.Y);
    mul(t3, t3, t4);
    add(t4, t0, t1);
    sub(t3, t3, t4);
    add(t4, p.Y, p.Z);
    add(X3, q.Y, q.Z);
    mul(t4, t4, X3);
    add(X3, t1, t2);
    sub(t4, t4, X3);
    add(X3, p.X, p.Z);
    add(Y3, q.X, q.Z);
    mul(X3, X3, Y3);
    add(Y3, t0, t2);
    sub(Y3, X3, Y3);
    mul(Z3, c.b, t2);
    sub(X3, Y3, Z3);
    // Triples X3 with two additions; the tripled terms below use the same pattern, with t1 as
    // scratch.
    add(Z3, X3, X3);
    add(X3, X3, Z3);
    sub(Z3, t1, X3);
    add(X3, t1, X3);
    mul(Y3, c.b, Y3);
    add(t1, t2, t2);
    add(t2, t1, t2);
    sub(Y3, Y3, t2);
    sub(Y3, Y3, t0);
    add(t1, Y3, Y3);
    add(Y3, t1, Y3);
    add(t1, t0, t0);
    add(t0, t1, t0);
    sub(t0, t0, t2);
    mul(t1, t4, Y3);
    mul(t2, t0, Y3);
    mul(Y3, X3, Z3);
    add(Y3, Y3, t2);
    mul(X3, X3, t3);
    sub(X3, X3, t1);
    mul(Z3, Z3, t4);
    mul(t1, t3, t0);
    add(Z3, Z3, t1);
    // The result is stored only now, so r may alias p or q, as the doubling in point_mul requires.
    // Adding infinity to itself ends with X3 = 0, Y3 = 1, Z3 = 0, infinity again.
    r.X = X3;
    r.Y = Y3;
    r.Z = Z3;
}

// k (scalar_bytes big-endian) times p, the same work for every k.
void point_mul(Point& r, const uint8_t* k, const Point& p, const EcCurve& c)
{
    const int n = c.p.n;
    Point acc, sum;
    num_zero(acc.X);
    acc.Y = c.p.one;
    num_zero(acc.Z);
    size_t nbits = 8 * c.scalar_bytes;
    // Double and add from the highest bit, starting at infinity. The sum is computed for each bit
    // and kept or discarded by mask: k = 5 ends with p, 2p, 4p + p. Leading zero bits just double
    // infinity, so the count stays fixed at 8 scalar_bytes.
    for (size_t i = 0; i < nbits; ++i) {
        uint32_t bit = (k[i / 8] >> (7 - i % 8)) & 1;
        point_add(acc, acc, acc, c);
        point_add(sum, acc, p, c);
        select(acc.X, sum.X, acc.X, bit, n);
        select(acc.Y, sum.Y, acc.Y, bit, n);
        select(acc.Z, sum.Z, acc.Z, bit, n);
    }
    r = acc;
    secure_wipe_object(acc);
    secure_wipe_object(sum);
}

// Affine coordinates as plain numbers; false for the point at infinity.
bool point_affine(Num& x, Num& y, const Point& p, const EcCurve& c)
{
    // Infinity has no affine form, and mod_inverse would turn Z = 0 into 0 without notice. On
    // false, x and y are left unset.
    if (num_is_zero(p.Z, c.p.n))
        return false;
    Num zi, t;
    mod_inverse(zi, p.Z, c.p);
    mont_mul(t, p.X, zi, c.p);
    from_mont(x, t, c.p);
    mont_mul(t, p.Y, zi, c.p);
    from_mont(y, t, c.p);
    return true;
}

void encode_point(std::vector<uint8_t>& out, const Num& x, const Num& y, const EcCurve& c)
{
    // Fills the whole buffer with the tag byte, then the coordinates overwrite all but the first:
    // 65 bytes for P-256, 133 for P-521.
    out.assign(1 + 2 * c.field_bytes, 0x04);
    num_to_bytes(out.data() + 1, c.field_bytes, x);
    num_to_bytes(out.data() + 1 + c.field_bytes, c.field_bytes, y);
}

// Public input: branches on it are fine.
bool decode_point(Point& p, std::span<const uint8_t> in, const EcCurve& c)
{
    const Modulus& M = c.p;
    // The size is tested first so that in[0] is read only when it exists.
    if (in.size() != 1 + 2 * c.field_bytes || in[0] != 0x04)
        return false;
    Num x, y;
    if (!num_from_bytes(x, in.data() + 1, c.field_bytes, M.n) ||
        !num_from_bytes(y, in.data() + 1 + c.field_bytes, c.field_bytes, M.n) || !num_below(x, M) || !num_below(y, M))
        return false;
    to_mont(p.X, x, M);
    to_mont(p.Y, y, M);
    p.Z = M.one;
    // y^2 = x^3 - 3x + b
    Num lhs, rhs, t;
    // Both sides stay in Montgomery form, so their difference is zero exactly when the equation
    // holds. p is already filled by then, so a caller must ignore it on false.
    mont_mul(lhs, p.Y, p.Y, M);
    mont_mul(rhs, p.X, p.X, M);
    mont_mul(rhs, rhs, p.X, M);
    mod_add(t, p.X, p.X, M);
    mod_add(t, t, p.X, M);
    mod_sub(rhs, rhs, t, M);
    mod_add(rhs, rhs, c.b, M);
    mod_sub(t, lhs, rhs, M);
    return num_is_zero(t, M.n);
}

EcCurve make_curve(const char* p, const char* b, const char* gx, const char* gy, const char* n, size_t field_bytes)
{
    EcCurve c;
    // The field modulus comes first: to_mont below needs its rr and one.
    setup_modulus(c.p, p);
    setup_modulus(c.n, n);
    c.field_bytes = field_bytes;
    c.scalar_bytes = (c.n.bits + 7) / 8;
    Num v;
    parse_hex(v, b);
    to_mont(c.b, v, c.p);
    parse_hex(v, gx);
    to_mont(c.g.X, v, c.p);
    parse_hex(v, gy);
    to_mont(c.g.Y, v, c.p);
    c.g.Z = c.p.one;
    return c;
}

// A scalar of the curve's length: below n and not zero (public check).
bool scalar_ok(const EcCurve& c, std::span<const uint8_t> k, Num& v)
{
    // The length test comes first and stops the chain, so v may be unset on false. Exact length
    // matters because point_mul reads scalar_bytes bytes without a size of its own.
    return k.size() == c.scalar_bytes && num_from_bytes(v, k.data(), k.size(), c.n.n) && num_below(v, c.n) &&
           !num_is_zero(v, c.n.n);
}

void random_scalar(const EcCurve& c, SecretBytes& out)
{
    out.resize(c.scalar_bytes);
    Num v;
    // Masks the first byte to the order's bit length so that a draw passes about half the time or
    // better. P-521 has 521 % 8 = 1, leaving one bit; P-256 keeps all eight. Redrawing avoids the
    // bias that reducing mod n would bring.
    unsigned top_bits = c.n.bits % 8 ? c.n.bits % 8 : 8;
    do {
        random_pool_fill(out.data(), out.size());
        out[0] &= uint8_t((1u << top_bits) - 1);
    } while (!scalar_ok(c, std::span<const uint8_t>(out.data(), out.size()), v));
    secure_wipe_object(v);
}

// The digest as a number mod n: its leftmost bits when longer than n.
void digest_scalar(Num& e, std::span<const uint8_t> digest, const EcCurve& c)
{
    size_t len = digest.size(), keep = (c.n.bits + 7) / 8;
    Num zero;
    num_zero(zero);
    if (8 * len > c.n.bits) {
        num_from_bytes(e, digest.data(), keep < len ? keep : len, c.n.n);
        // Whole bytes are kept first, then surplus low bits are shifted out. A 48-byte digest on
        // P-256 keeps 32 bytes with extra = 0; a 66-byte one on P-521 has extra = 528 - 521 = 7.
        unsigned extra = unsigned(8 * (keep < len ? keep : len)) - c.n.bits;
        // Skipping zero also avoids a shift by 32, which is undefined for a 32-bit word.
        if (extra) {
            for (int i = 0; i < c.n.n; ++i)
                e.w[i] = (e.w[i] >> extra) | (i + 1 < kWords ? e.w[i + 1] << (32 - extra) : 0);
        }
    } else {
        num_from_bytes(e, digest.data(), len, c.n.n);
    }
    mod_add(e, e, zero, c.n);  // e < 2n here, so one reduction is enough
}

// kb must hold scalar_bytes bytes already checked by scalar_ok.
bool make_public(const EcCurve& c, const uint8_t* kb, std::vector<uint8_t>& pub)
{
    Point q;
    point_mul(q, kb, c.g, c);
    Num x, y;
    if (!point_affine(x, y, q, c))
        return false;
    encode_point(pub, x, y, c);
    return true;
}

}  // namespace

const EcCurve& ec_p256()
{
    // A function-local static is initialised once, even with concurrent first calls, and the
    // reference stays valid until program exit.
    static const EcCurve c = make_curve("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
                                        "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
                                        "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
                                        "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
                                        "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 32);
    return c;
}

const EcCurve& ec_p384()
{
    static const EcCurve c = make_curve(
        "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffffffff",
        "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8edd3ec2aef",
        "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e3872760ab7",
        "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c90ea0e5f",
        "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196accc52973", 48);
    return c;
}

const EcCurve& ec_p521()
{
    static const EcCurve c = make_curve(
        "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffff",
        "0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652c0bd3bb1bf073573df88"
        "3d2c34f1ef451fd46b503f00",
        "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1dc127a2ffa8de3348b3c1"
        "856a429bf97e7e31c2e5bd66",
        "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550b9013fad0761353c7086"
        "a272c24088be94769fd16650",
        "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8"
        "899c47aebb6fb71e91386409",
        66);
    return c;
}

size_t ec_field_bytes(const EcCurve& c) { return c.field_bytes; }
size_t ec_scalar_bytes(const EcCurve& c) { return c.scalar_bytes; }

bool ec_point_valid(const EcCurve& c, std::span<const uint8_t> point)
{
    Point p;
    return decode_point(p, point, c);
}

void ec_make_key(const EcCurve& c, SecretBytes& priv, std::vector<uint8_t>& pub)
{
    do
        random_scalar(c, priv);
    while (!ec_public_key(c, std::span<const uint8_t>(priv.data(), priv.size()), pub));
}

bool ec_public_key(const EcCurve& c, std::span<const uint8_t> priv, std::vector<uint8_t>& pub)
{
    Num k;
    if (!scalar_ok(c, priv, k))
        return false;
    bool ok = make_public(c, priv.data(), pub);
    secure_wipe_object(k);
    return ok;
}

bool ec_agree(const EcCurve& c, std::span<const uint8_t> priv, std::span<const uint8_t> peer, SecretBytes& shared_x)
{
    Point q, s;
    Num k, x, y;
    if (!decode_point(q, peer, c) || !scalar_ok(c, priv, k))
        return false;
    point_mul(s, priv.data(), q, c);
    // With cofactor 1 and q on the curve the product is never infinity
    // for k in [1, n-1]; checked all the same.
    bool ok = point_affine(x, y, s, c);
    if (ok) {
        // The length is the field's, not the value's, so leading zero bytes are kept and both
        // sides get identical bytes.
        shared_x.resize(c.field_bytes);
        num_to_bytes(shared_x.data(), c.field_bytes, x);
    }
    secure_wipe_object(k);
    secure_wipe_object(s);
    secure_wipe_object(x);
    return ok;
}

bool ecdsa_verify(const EcCurve& c, std::span<const uint8_t> pub, std::span<const uint8_t> r,
                  std::span<const uint8_t> s, std::span<const uint8_t> digest)
{
    const Modulus& N = c.n;
    Point q;
    Num rn, sn;
    if (!decode_point(q, pub, c) || !num_from_bytes(rn, r.data(), r.size(), N.n) ||
        !num_from_bytes(sn, s.data(), s.size(), N.n) || !num_below(rn, N) || !num_below(sn, N) ||
        num_is_zero(rn, N.n) || num_is_zero(sn, N.n))
        return false;
    Num e, w, t, u1, u2;
    // With w = s^-1, u1 = e w and u2 = r w. For a genuine signature u1 G + u2 Q equals (e + r d) /
    // s times G, which is the signer's nonce point, so its x mod n must be r.
    digest_scalar(e, digest, c);
    to_mont(t, sn, N);
    mod_inverse(w, t, N);
    to_mont(t, e, N);
    mont_mul(t, t, w, N);
    // point_mul walks plain big-endian bytes, so both factors leave Montgomery form first.
    from_mont(u1, t, N);
    to_mont(t, rn, N);
    mont_mul(t, t, w, N);
    from_mont(u2, t, N);
    std::vector<uint8_t> k1(c.scalar_bytes), k2(c.scalar_bytes);
    num_to_bytes(k1.data(), k1.size(), u1);
    num_to_bytes(k2.data(), k2.size(), u2);
    Point a, b;
    point_mul(a, k1.data(), c.g, c);
    point_mul(b, k2.data(), q, c);
    // Works even if a and b are equal, opposite or infinity, since the addition has no special
    // cases; an infinite sum is refused below.
    point_add(a, a, b, c);
    Num x, y, zero;
    if (!point_affine(x, y, a, c))
        return false;
    num_zero(zero);
    // Needed because x is reduced mod p, r mod n: for x = n + 5 the signature carries r = 5.
    mod_add(x, x, zero, N);  // x < p < 2n
    Num d;
    sub_words(d, x, rn, N.n);
    return num_is_zero(d, N.n);
}

bool ecdsa_sign(const EcCurve& c, std::span<const uint8_t> priv, std::span<const uint8_t> digest,
                std::vector<uint8_t>& r, std::vector<uint8_t>& s)
{
    const Modulus& N = c.n;
    Num d, e, zero;
    if (!scalar_ok(c, priv, d))
        return false;
    digest_scalar(e, digest, c);
    num_zero(zero);
    SecretBytes k;
    for (;;) {
        // Each attempt draws a new nonce; two signatures under one key that share a nonce reveal
        // the private key.
        random_scalar(c, k);
        Point R;
        point_mul(R, k.data(), c.g, c);
        Num x, y, rn, sn, km, kinv, t, u;
        if (!point_affine(x, y, R, c))
            continue;
        mod_add(rn, x, zero, N);
        // Verification refuses r = 0 and, further down, s = 0, so either case starts over with
        // another nonce.
        if (num_is_zero(rn, N.n))
            continue;
        // s = k^-1 (e + r d) mod n
        num_from_bytes(km, k.data(), k.size(), N.n);
        to_mont(t, km, N);
        mod_inverse(kinv, t, N);
        to_mont(t, rn, N);
        to_mont(u, d, N);
        // Both factors are in Montgomery form, so the product r d is too, and e must be converted
        // as well before it can be added.
        mont_mul(t, t, u, N);
        to_mont(u, e, N);
        mod_add(t, t, u, N);
        mont_mul(t, t, kinv, N);
        from_mont(sn, t, N);
        secure_wipe_object(km);
        secure_wipe_object(kinv);
        if (num_is_zero(sn, N.n))
            continue;
        // Outputs are written only once both values are accepted, each padded with leading zeros
        // to scalar_bytes.
        r.assign(c.scalar_bytes, 0);
        s.assign(c.scalar_bytes, 0);
        num_to_bytes(r.data(), r.size(), rn);
        num_to_bytes(s.data(), s.size(), sn);
        break;
    }
    secure_wipe_object(d);
    return true;
}
