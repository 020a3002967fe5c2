/*
 * Checks character_width against a table of code points, asking twice for each, with the second
 * argument false and then true, since some, such as 0x00E9 and 0x2500, grow from one column to
 * two.
 */
#include <gtest/gtest.h>

#include "terminal/terminal.h"

TEST(CharacterWidth, Table)
{
    // Neighbouring entries pin the ends of ranges: 0x115F takes two columns and 0x1160 none.
    struct Case {
        uint32_t ch;
        int narrow, cjk;
    } cases[] = {
        {0x0000, 0, 0},  {0x0007, -1, -1}, {0x001F, -1, -1}, {0x007F, -1, -1}, {0x009F, -1, -1}, {0x0041, 1, 1},
        {0x00A0, 1, 1},  {0x00A1, 1, 2},   {0x00E9, 1, 2},   {0x00E8, 1, 2},   {0x0300, 0, 0},   {0x0301, 0, 0},
        {0x0357, 0, 0},  {0x0358, 1, 1},   {0x1160, 0, 0},   {0x11FF, 0, 0},   {0x1100, 2, 2},   {0x115F, 2, 2},
        {0x200B, 0, 0},  {0xFEFF, 0, 0},   {0xFFFB, 0, 0},   {0x2329, 2, 2},   {0x3042, 2, 2},   {0x303F, 1, 1},
        {0xAC00, 2, 2},  {0xD7A3, 2, 2},   {0xFF01, 2, 2},   {0xFFE6, 2, 2},   {0xFFFD, 1, 2},   {0x1F600, 1, 2},
        {0x10041, 1, 1}, {0x13042, 2, 2},  {0x00AD, 1, 1},   {0x2500, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(character_width(c.ch, false), c.narrow) << std::hex << c.ch;
        EXPECT_EQ(character_width(c.ch, true), c.cjk) << std::hex << c.ch;
    }
}
