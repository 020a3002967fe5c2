/*
 * Checks two character lookups: compose_pair joins two typed characters into one code point or
 * gives -1, and cyrillic_key maps a Latin key to a Cyrillic letter and hands back a key it does
 * not map.
 */
#include <gtest/gtest.h>

#include "charset/keyboard_tables.h"

namespace {

TEST(ComposePair, OrderAndCaseFallbacks)
{
    struct Case {
        int first, second, expected;
    } cases[] = {
        {'\'', 'e', 0x00E9}, {'e', '\'', 0x00E9},  // swapped order
        {'1', '2', 0x00BD},                        // the earlier of two entries
        {'!', '!', 0x00A1},  {'c', 'o', 0x00A9},   // upper-cased: "CO"
        {'o', 'c', 0x00A9},  {'a', 'e', 0x00E6},   // exact lower-case entry wins
        {'A', 'E', 0x00C6},  {'s', 's', 0x00DF},  {'f', 'i', 0xFB01}, {'x', 'q', -1}, {'e', 0x301, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compose_pair(c.first, c.second), c.expected) << char(c.first) << char(c.second);
}

TEST(CyrillicKey, MapsLayoutAndPassesTheRest)
{
    EXPECT_EQ(cyrillic_key('q'), 0x0439);
    EXPECT_EQ(cyrillic_key('Q'), 0x0419);
    // Shifted punctuation gives a capital letter, as 'Q' does.
    EXPECT_EQ(cyrillic_key('"'), 0x042D);
    EXPECT_EQ(cyrillic_key('/'), '.');
    EXPECT_EQ(cyrillic_key('1'), '1');
    EXPECT_EQ(cyrillic_key(' '), ' ');
}

}  // namespace
