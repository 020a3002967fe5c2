/*
 * Covers comparing secrets, wiping memory, and a byte container that clears what it gives up. The
 * container test carries one value through growth, copy, move and self-assignment, so its later
 * expectations depend on the earlier steps.
 */
#include "utils/secret.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(SecureEqual, ComparesEveryByte)
{
    const uint8_t a[] = {1, 2, 3, 4, 5};
    uint8_t b[] = {1, 2, 3, 4, 5};
    EXPECT_TRUE(secure_equal(a, b, sizeof a));
    EXPECT_TRUE(secure_equal(a, b, 0));
    for (size_t i = 0; i < sizeof b; ++i) {
        // Flipping the top bit and flipping it back afterwards leaves exactly one differing byte
        // per pass, at each position in turn.
        b[i] ^= 0x80;
        EXPECT_FALSE(secure_equal(a, b, sizeof a)) << "difference at " << i;
        b[i] ^= 0x80;
    }
}

TEST(SecureWipe, ZeroesTheRange)
{
    uint8_t buf[8];
    std::memset(buf, 0xAA, sizeof buf);
    secure_wipe(buf + 2, 4);
    const uint8_t want[8] = {0xAA, 0xAA, 0, 0, 0, 0, 0xAA, 0xAA};
    EXPECT_EQ(0, std::memcmp(buf, want, sizeof buf));
    secure_wipe(nullptr, 0);  // harmless
}

TEST(SecretBytes, BehavesAsAByteVector)
{
    SecretBytes s;
    EXPECT_TRUE(s.empty());
    s.append("abc", 3);
    s.push_back('d');
    for (int i = 0; i < 100; ++i)
        s.push_back(static_cast<uint8_t>(i));  // forces several reallocations
    // Three appended bytes, one pushed and 100 from the loop make 104; index 103 holds the last
    // loop value, 99.
    ASSERT_EQ(104u, s.size());
    EXPECT_EQ(0, std::memcmp(s.data(), "abcd", 4));
    EXPECT_EQ(99, s[103]);
    s.resize(2);
    s.resize(4);  // regrown bytes read as zero, not as the old contents
    EXPECT_EQ(0, std::memcmp(s.data(), "ab\0\0", 4));

    SecretBytes copy(s);
    EXPECT_TRUE(copy == s);
    copy[0] = 'z';
    EXPECT_FALSE(copy == s);
    EXPECT_EQ('a', s[0]);

    SecretBytes moved(std::move(copy));
    EXPECT_EQ('z', moved[0]);
    EXPECT_EQ(0u, copy.size());

    // Assigning from a range inside itself is safe.
    moved.assign(moved.data() + 1, 3);
    EXPECT_EQ(0, std::memcmp(moved.data(), "b\0\0", 3));
    // The source is the container's own storage, which may move as it grows. The bytes b, 0, 0
    // become b, 0, 0, b, 0, 0, so index 3 is 'b' again.
    moved.append(moved.data(), moved.size());
    EXPECT_EQ(6u, moved.size());
    EXPECT_EQ('b', moved[3]);
}

TEST(SecretBytes, ShrinkingWipesTheCutOffBytesInPlace)
{
    SecretBytes s("secretkey!", 10);
    const uint8_t* p = s.data();
    // The later reads through p go past size(), so they rely on the block still having room for
    // ten bytes.
    ASSERT_GE(s.capacity(), 10u);
    s.resize(3);
    ASSERT_EQ(p, s.data());  // same block, so the tail is observable
    for (size_t i = 3; i < 10; ++i)
        EXPECT_EQ(0, p[i]) << "byte " << i;
    s.clear();
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(0, p[i]) << "byte " << i;
}
