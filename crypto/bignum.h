// Unsigned multi-precision integers for RSA, DSA, Diffie-Hellman and the
// SSH wire formats. Values are arrays of 32-bit words, least significant
// first; every array is wiped before its memory is released, since most
// of these numbers are keys or key material.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utils/secret.h"

// Allocator that zeroes memory before giving it back, so neither a freed
// value nor a buffer left behind by a reallocation keeps secret words.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) noexcept
    {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept
    {
        return true;
    }
};

using BigWords = std::vector<uint32_t, WipingAllocator<uint32_t>>;

// Leading zero words and missing words read as zero everywhere, so a value
// may carry more words than it needs (bigint_new sizes a number for
// bigint_set_bit). Operations return normalised values unless they say
// otherwise. Copying is explicit (bigint_copy); moving is cheap.
class BigInt {
public:
    BigInt() = default;
    explicit BigInt(BigWords words) : w_(std::move(words)) {}
    BigInt(const BigInt&) = delete;
    BigInt& operator=(const BigInt&) = delete;
    BigInt(BigInt&& other) noexcept = default;
    BigInt& operator=(BigInt&& other) noexcept;
    ~BigInt();

    size_t word_count() const { return w_.size(); }
    uint32_t word(size_t i) const { return i < w_.size() ? w_[i] : 0; }
    const BigWords& words() const { return w_; }
    BigWords& mutable_words() { return w_; }
    bool is_zero() const;
    // Drops leading zero words.
    void normalise();

private:
    BigWords w_;
};

// Construction and access.
BigInt bigint_new(size_t nwords);
BigInt bigint_copy(const BigInt& a);
void bigint_free(BigInt& a);  // wipes and empties now (destruction does the same)
BigInt bigint_from_bytes(const uint8_t* bytes, size_t len);
BigInt bigint_from_u32(uint32_t v);
const BigInt& bigint_zero();
const BigInt& bigint_one();
BigInt bigint_power_of_two(unsigned k);
unsigned bigint_bit_length(const BigInt& a);
// Byte i counted from the least significant byte; 0 beyond the value.
uint8_t bigint_byte(const BigInt& a, size_t i);
int bigint_bit(const BigInt& a, unsigned i);
// Sets or clears bit i, growing the number when i lies beyond its words.
void bigint_set_bit(BigInt& a, unsigned i, int value);
int bigint_compare(const BigInt& a, const BigInt& b);
BigInt bigint_shift_right(const BigInt& a, unsigned k);
BigInt bigint_shift_left(const BigInt& a, unsigned k);
// All bits set up to and including the top bit of a (0 for 0).
BigInt bigint_all_ones_cover(const BigInt& a);
// Subtracts one in place; returns false (and leaves a alone) when a is 0.
bool bigint_decrement(BigInt& a);

// Arithmetic.
BigInt bigint_add(const BigInt& a, const BigInt& b);
// a - b, or none when b > a (these numbers have no sign).
std::optional<BigInt> bigint_sub(const BigInt& a, const BigInt& b);
BigInt bigint_mul(const BigInt& a, const BigInt& b);
// a * b + addend (addend may be null).
BigInt bigint_mul_add(const BigInt& a, const BigInt& b, const BigInt* addend);
// Quotient and remainder; both are none when m is zero.
bool bigint_divmod(const BigInt& a, const BigInt& m, BigInt* quotient, BigInt* remainder);
// The remainder a mod m. Moduli come from checked keys and groups; a zero
// modulus gives 0 rather than a fault.
BigInt bigint_mod(const BigInt& a, const BigInt& m);
BigInt bigint_mod_mul(const BigInt& a, const BigInt& b, const BigInt& m);
// base^exponent mod m. Odd moduli (every RSA, DSA and DH modulus) use
// Montgomery multiplication; even ones use division. Both walk the
// exponent in fixed windows. A modulus of 0 gives 0, of 1 gives 0.
BigInt bigint_mod_pow(const BigInt& base, const BigInt& exponent, const BigInt& m);
// The inverse of a modulo m, or none when gcd(a, m) != 1 or m < 2.
std::optional<BigInt> bigint_mod_inverse(const BigInt& a, const BigInt& m);

// Text and bytes.
// Minimal lowercase hex digits, at least one ("0" for zero), no prefix.
std::string bigint_to_hex(const BigInt& a);
// Parses hex digits (either case, no prefix); none for an empty text or
// any other character.
std::optional<BigInt> bigint_from_hex(const std::string& hex);
// Exactly len big-endian bytes (the low bytes when the value is longer).
void bigint_to_bytes(const BigInt& a, uint8_t* out, size_t len);
// The minimal big-endian bytes: (bits + 7) / 8 of them, none for zero.
std::vector<uint8_t> bigint_to_minimal_bytes(const BigInt& a);

// Wire formats.
// Largest number accepted from the wire, in bits; larger encodings are
// refused as malformed.
constexpr unsigned kBigIntMaxWireBits = 16384;

// SSH-1: 16-bit big-endian bit count, then (bits + 7) / 8 value bytes.
size_t bigint_ssh1_length(const BigInt& a);
size_t bigint_ssh1_write(uint8_t* buffer, const BigInt& a);
// Returns the bytes the integer occupies, or -1 when the data are shorter
// than that, the count exceeds kBigIntMaxWireBits, or the value has more
// bits than its count says. With a null
// result it only measures.
int bigint_ssh1_read(const uint8_t* data, size_t len, BigInt* result);

// SSH-2 mpint: 4-byte big-endian length, then the two's-complement bytes
// with a leading zero byte when the top bit would otherwise be set.
size_t bigint_mpint_length(const BigInt& a);  // including the length prefix
size_t bigint_mpint_write(uint8_t* buffer, const BigInt& a);
void bigint_mpint_append(std::vector<uint8_t>& out, const BigInt& a);
// Parses the mpint body (without its length prefix). Returns none for a
// negative number or one larger than kBigIntMaxWireBits.
std::optional<BigInt> bigint_mpint_parse(const uint8_t* body, size_t len);
// Reads length prefix and body; returns the bytes consumed, or -1 for a
// truncated, negative or oversized mpint.
int bigint_mpint_read(const uint8_t* data, size_t len, BigInt* result);
