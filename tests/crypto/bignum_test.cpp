// BigInt construction, accessors, wire formats and the edge cases of the
// modular operations.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/bignum.h"

namespace {

// Only for literals known to be valid: bad text yields no value, and this dereferences without
// checking. Tests of rejected text call bigint_from_hex directly.
BigInt hex(const char* s) { return *bigint_from_hex(s); }

TEST(BigInt, BytesRoundTripAndLeadingZeros)
{
    const uint8_t with_zeros[] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5};
    const uint8_t plain[] = {1, 2, 3, 4, 5};
    BigInt a = bigint_from_bytes(with_zeros, sizeof with_zeros);
    BigInt b = bigint_from_bytes(plain, sizeof plain);
    EXPECT_EQ(bigint_compare(a, b), 0);
    // Ten input bytes would fill three 32-bit words, but the value needs only two, so leading
    // zeros are not stored. The bit length is 33: four full bytes and the single bit of the top
    // 01.
    EXPECT_EQ(a.word_count(), 2u);
    EXPECT_EQ(bigint_to_hex(a), "102030405");
    EXPECT_EQ(bigint_bit_length(a), 33u);
    // Index 0 is the least significant byte, and an index past the end reads as zero.
    EXPECT_EQ(bigint_byte(a, 0), 5);
    EXPECT_EQ(bigint_byte(a, 4), 1);
    EXPECT_EQ(bigint_byte(a, 100), 0);
    EXPECT_EQ(bigint_to_minimal_bytes(a), std::vector<uint8_t>(plain, plain + 5));
    EXPECT_TRUE(bigint_from_bytes(nullptr, 0).is_zero());
    EXPECT_EQ(bigint_bit_length(bigint_zero()), 0u);
    EXPECT_EQ(bigint_to_hex(bigint_zero()), "0");
}

TEST(BigInt, HexParsingRejectsJunk)
{
    EXPECT_FALSE(bigint_from_hex(""));
    EXPECT_FALSE(bigint_from_hex("12g4"));
    EXPECT_FALSE(bigint_from_hex("0x12"));
    EXPECT_EQ(bigint_to_hex(hex("00ABcdef0123456789")), "abcdef0123456789");
}

TEST(BigInt, CompareIgnoresLeadingZeroWords)
{
    BigInt wide = bigint_new(8);
    bigint_set_bit(wide, 3, 1);
    EXPECT_EQ(bigint_compare(wide, bigint_from_u32(8)), 0);
    EXPECT_LT(bigint_compare(wide, bigint_from_u32(9)), 0);
    // 2^32 against 2^32 - 1: the low word alone would give the opposite answer, so the higher word
    // has to decide.
    EXPECT_GT(bigint_compare(hex("100000000"), hex("ffffffff")), 0);
    bigint_set_bit(wide, 3, 0);
    EXPECT_TRUE(wide.is_zero());
    // Setting a bit beyond the stored words grows the number.
    bigint_set_bit(wide, 300, 1);
    EXPECT_EQ(bigint_bit_length(wide), 301u);
}

TEST(BigInt, ShiftsCoverAndDecrement)
{
    BigInt a = hex("123456789abcdef0123456789");
    EXPECT_EQ(bigint_to_hex(bigint_shift_right(a, 4)), "123456789abcdef012345678");
    // A shift of 36 is one whole 32-bit word and 4 bits, while the 4 above stays within a word. It
    // drops nine of the 25 hex digits.
    EXPECT_EQ(bigint_to_hex(bigint_shift_right(a, 36)), "123456789abcdef0");
    EXPECT_TRUE(bigint_shift_right(a, 200).is_zero());
    EXPECT_EQ(bigint_to_hex(bigint_shift_left(a, 36)), "123456789abcdef0123456789000000000");
    EXPECT_EQ(bigint_to_hex(bigint_power_of_two(65)), "20000000000000000");
    // The result is the smallest 2^k - 1 that is not below the input: 2^32 has 33 bits and gives
    // 33 ones, a value already all ones stays the same, and 5 gives 7.
    EXPECT_EQ(bigint_to_hex(bigint_all_ones_cover(hex("100000000"))), "1ffffffff");
    EXPECT_EQ(bigint_to_hex(bigint_all_ones_cover(hex("ffffffff"))), "ffffffff");
    EXPECT_EQ(bigint_to_hex(bigint_all_ones_cover(hex("5"))), "7");
    BigInt d = hex("100000000");
    // Works in place and borrows through the zero low word. Zero has nothing to take from, so the
    // call below returns false.
    ASSERT_TRUE(bigint_decrement(d));
    EXPECT_EQ(bigint_to_hex(d), "ffffffff");
    BigInt z;
    EXPECT_FALSE(bigint_decrement(z));
}

TEST(BigInt, AddSubMul)
{
    // With 96 one-bits, adding 1 carries through all three words into a fourth, and subtracting it
    // again borrows all the way back.
    BigInt a = hex("ffffffffffffffffffffffff"), one = bigint_from_u32(1);
    EXPECT_EQ(bigint_to_hex(bigint_add(a, one)), "1000000000000000000000000");
    EXPECT_EQ(bigint_to_hex(*bigint_sub(bigint_add(a, one), one)), "ffffffffffffffffffffffff");
    // A result below zero cannot be represented, so the subtraction returns no value.
    EXPECT_FALSE(bigint_sub(one, a));
    EXPECT_TRUE(bigint_sub(a, a)->is_zero());
    // (2^96 - 1)^2 = 2^192 - 2^97 + 1
    EXPECT_EQ(bigint_to_hex(bigint_mul(a, a)), "fffffffffffffffffffffffe000000000000000000000001");
    EXPECT_TRUE(bigint_mul(a, bigint_zero()).is_zero());
    BigInt seven = bigint_from_u32(7);
    // The third argument is an addend passed by pointer: 7a + a = 8a = 2^99 - 8.
    EXPECT_EQ(bigint_to_hex(bigint_mul_add(a, seven, &a)), "7fffffffffffffffffffffff8");
}

TEST(BigInt, ModPowEdgeCases)
{
    BigInt m = hex("f123456789abcdef1");
    EXPECT_EQ(bigint_to_hex(bigint_mod_pow(hex("1234"), bigint_zero(), m)), "1");
    EXPECT_EQ(bigint_to_hex(bigint_mod_pow(hex("1234"), bigint_zero(), bigint_from_u32(2))), "1");
    // Everything is 0 modulo 1, even a power that would otherwise be 1. A zero modulus also yields
    // zero, here and in bigint_mod below, so callers get no error to test for.
    EXPECT_TRUE(bigint_mod_pow(hex("1234"), hex("5"), bigint_one()).is_zero());
    EXPECT_TRUE(bigint_mod_pow(hex("1234"), hex("5"), bigint_zero()).is_zero());
    EXPECT_TRUE(bigint_mod_pow(bigint_zero(), hex("5"), m).is_zero());
    // Base a multiple of the modulus.
    EXPECT_TRUE(bigint_mod_pow(bigint_mul(m, hex("3")), hex("5"), m).is_zero());
    // Fermat: 2^(p-1) = 1 mod p for the prime 2^127 - 1.
    BigInt p = hex("7fffffffffffffffffffffffffffffff");
    EXPECT_EQ(bigint_to_hex(bigint_mod_pow(bigint_from_u32(2), *bigint_sub(p, bigint_one()), p)), "1");
    EXPECT_TRUE(bigint_mod(hex("1234"), bigint_zero()).is_zero());
}

TEST(BigInt, ModInverse)
{
    // 3 * 5 = 15 = 2 * 7 + 1. The failing cases below are zero, 6 and 9 with their common factor
    // 3, and the moduli 1 and 0; each returns no value.
    EXPECT_EQ(bigint_to_hex(*bigint_mod_inverse(bigint_from_u32(3), bigint_from_u32(7))), "5");
    EXPECT_FALSE(bigint_mod_inverse(bigint_zero(), bigint_from_u32(9)));
    EXPECT_FALSE(bigint_mod_inverse(bigint_from_u32(6), bigint_from_u32(9)));
    EXPECT_FALSE(bigint_mod_inverse(bigint_from_u32(3), bigint_one()));
    EXPECT_FALSE(bigint_mod_inverse(bigint_from_u32(3), bigint_zero()));
    EXPECT_EQ(bigint_to_hex(*bigint_mod_inverse(bigint_from_u32(1), bigint_from_u32(7))), "1");
    // Large modulus 2^521 - 1; inverse computed with python3 pow(a, -1, m).
    BigInt m = *bigint_sub(bigint_power_of_two(521), bigint_one());
    BigInt a = hex("123456789abcdef123456789abcdef123456789abcdef123456789abcdef123456789abcdef12345678");
    auto inv = bigint_mod_inverse(a, m);
    ASSERT_TRUE(inv);
    EXPECT_EQ(bigint_to_hex(*inv), "d363007f4f1f1860b158438fc95000460fe2d1e3230a705ea6e0f20733117939a7e22cd8"
                                   "b774f7e42718676544c0f178ea0a1e6e9427d3cf2cdcb356daba75eb1");
    // Multiplying back confirms the inverse independently of the long constant.
    EXPECT_EQ(bigint_to_hex(bigint_mod_mul(a, *inv, m)), "1");
}

TEST(BigIntWire, Ssh1Format)
{
    // A 16-bit big-endian bit count comes first, then just enough bytes to hold that many bits: 9
    // bits take 2 bytes. The trailing AA lies outside the number, so the reader reports 4 bytes
    // consumed, not 5.
    const uint8_t good[] = {0x00, 0x09, 0x01, 0xFF, 0xAA};
    BigInt v;
    EXPECT_EQ(bigint_ssh1_read(good, sizeof good, &v), 4);
    EXPECT_EQ(bigint_to_hex(v), "1ff");
    // A null output still validates and returns the size, which lets a caller skip over a number.
    EXPECT_EQ(bigint_ssh1_read(good, sizeof good, nullptr), 4);
    EXPECT_EQ(bigint_ssh1_read(good, 3, &v), -1);
    EXPECT_EQ(bigint_ssh1_read(good, 1, &v), -1);
    // A count smaller than the value's bits is corrupt.
    const uint8_t short_count[] = {0x00, 0x07, 0xFF};
    EXPECT_EQ(bigint_ssh1_read(short_count, sizeof short_count, &v), -1);
    // 32769 bits need 4097 bytes, and all of them are present with a top byte of 01 that fits the
    // count. Only the size limit can cause the refusal.
    std::vector<uint8_t> huge(2 + 4097, 0x01);
    huge[0] = 0x80, huge[1] = 0x01;  // 32769 bits: beyond what we accept
    EXPECT_EQ(bigint_ssh1_read(huge.data(), huge.size(), &v), -1);
    const uint8_t zero[] = {0x00, 0x00};
    EXPECT_EQ(bigint_ssh1_read(zero, 2, &v), 2);
    EXPECT_TRUE(v.is_zero());

    uint8_t buf[16];
    BigInt x = hex("1ff");
    ASSERT_EQ(bigint_ssh1_length(x), 4u);
    ASSERT_EQ(bigint_ssh1_write(buf, x), 4u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), std::vector<uint8_t>(good, good + 4));
}

TEST(BigIntWire, Mpint)
{
    // An encoding is a 4-byte big-endian length and then the value. A top bit that is set would
    // mean a negative number, so 80 gains a 00 byte while 7f does not, and zero has no body at
    // all.
    struct Case {
        const char* value;
        std::vector<uint8_t> encoding;
    } cases[] = {
        {"0", {0, 0, 0, 0}},
        {"7f", {0, 0, 0, 1, 0x7f}},
        {"80", {0, 0, 0, 2, 0x00, 0x80}},
        {"9a378f9b2e332a7", {0, 0, 0, 8, 0x09, 0xa3, 0x78, 0xf9, 0xb2, 0xe3, 0x32, 0xa7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        BigInt v = hex(c.value);
        EXPECT_EQ(bigint_mpint_length(v), c.encoding.size());
        std::vector<uint8_t> out;
        bigint_mpint_append(out, v);
        EXPECT_EQ(out, c.encoding);
        BigInt back;
        EXPECT_EQ(bigint_mpint_read(out.data(), out.size(), &back), int(out.size()));
        EXPECT_EQ(bigint_compare(back, v), 0);
    }
    const std::vector<std::vector<uint8_t>> bad = {
        {0, 0, 0},                    // truncated length
        {0, 0, 0, 2, 0x01},           // truncated body
        {0, 0, 0, 1, 0x80},           // negative
        {0xff, 0xff, 0xff, 0xff, 1},  // absurd length
    };
    for (const auto& b : bad) {
        BigInt v;
        EXPECT_EQ(bigint_mpint_read(b.data(), b.size(), &v), -1);
    }
    // A redundant leading zero is tolerated; too many value bits are not.
    std::vector<uint8_t> padded = {0, 0, 0, 3, 0, 0, 0x7f};
    BigInt v;
    EXPECT_EQ(bigint_mpint_read(padded.data(), padded.size(), &v), 7);
    EXPECT_EQ(bigint_to_hex(v), "7f");
    // One byte over the limit. The 0x11 filler keeps the sign bit clear and the body is complete,
    // so the size is the only reason to refuse it.
    std::vector<uint8_t> huge(4 + kBigIntMaxWireBits / 8 + 1, 0x11);
    uint32_t n = uint32_t(huge.size() - 4);
    huge[0] = 0, huge[1] = uint8_t(n >> 16), huge[2] = uint8_t(n >> 8), huge[3] = uint8_t(n);
    EXPECT_EQ(bigint_mpint_read(huge.data(), huge.size(), &v), -1);
}

}  // namespace
