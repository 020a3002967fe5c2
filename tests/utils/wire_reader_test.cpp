/*
 * Each test hands WireReader a literal byte array with its length and draws fields in a chosen
 * order. Integers and string lengths are big-endian, with a four-byte length before string data.
 * Failure is sticky, so a caller can read a whole message and check once at the end: ok() tells
 * whether the reads fitted, finished() also that nothing is left over.
 */
#include "utils/wire_reader.h"

#include <gtest/gtest.h>

#include <string>

TEST(WireReader, ReadsFieldsInOrderAndFinishesExactly)
{
    const uint8_t msg[] = {7, 0, 0, 0, 3, 'a', 'b', 'c', 1, 0x12, 0x34, 0, 0, 1, 0};
    WireReader r(msg, sizeof msg);
    EXPECT_EQ(r.get_byte(), 7);
    EXPECT_EQ(r.get_string(), "abc");
    EXPECT_TRUE(r.get_bool());
    EXPECT_EQ(r.get_u16(), 0x1234);
    EXPECT_EQ(r.get_u32(), 256u);
    EXPECT_TRUE(r.finished());
}

TEST(WireReader, ShortReadFailsAndTheFailureSticks)
{
    // A string whose length runs past the end, then fields that would fit.
    const uint8_t msg[] = {0, 0, 0, 9, 'x', 1, 2, 3, 4};
    WireReader r(msg, sizeof msg);
    // The length says 9 but five bytes follow.
    EXPECT_EQ(r.get_string(), "");
    EXPECT_FALSE(r.ok());
    // Those five bytes would satisfy both reads, so zeros here prove the failure sticks.
    EXPECT_EQ(r.get_byte(), 0);
    EXPECT_EQ(r.get_u32(), 0u);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.finished());
}

TEST(WireReader, TrailingBytesAreNotFinished)
{
    const uint8_t msg[] = {0, 0, 0, 1, 9};
    WireReader r(msg, sizeof msg);
    EXPECT_EQ(r.get_u32(), 1u);
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.finished());
    EXPECT_EQ(r.get_rest(), std::string(1, '\x09'));
    EXPECT_TRUE(r.finished());
}

TEST(WireReader, EveryPrefixOfAMessageFailsCleanly)
{
    const uint8_t msg[] = {1, 0, 0, 0, 2, 'h', 'i', 0, 0, 0, 5};
    // Stops one short of the full 11 bytes; at n = 7 only the last read fails.
    for (size_t n = 0; n < sizeof msg; n++) {
        WireReader r(msg, n);
        r.get_byte();
        r.get_string();
        r.get_u32();
        EXPECT_FALSE(r.ok()) << "prefix " << n;
    }
    WireReader whole(msg, sizeof msg);
    whole.get_byte();
    whole.get_string();
    EXPECT_EQ(whole.get_u32(), 5u);
    EXPECT_TRUE(whole.finished());
}
