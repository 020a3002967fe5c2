// The 262-entry palette: where each configured colour lands, the colour
// cube and grey ramp, and the system colours replacing the defaults.
#include <gtest/gtest.h>

#include "frontend/logic/palette.h"

namespace {

struct CubeCase {
    int index;
    PaletteColour colour;
};

}  // namespace

TEST(Palette, ConfiguredColoursGoToTheirEntries)
{
    // The three channels start from different bases, so both a misplaced colour and swapped
    // channels show up. The largest value, 200 + 21, still fits a byte.
    uint8_t cfg[CONFIG_COLOURS][3];
    for (int i = 0; i < CONFIG_COLOURS; i++)
        cfg[i][0] = uint8_t(i + 1), cfg[i][1] = uint8_t(100 + i), cfg[i][2] = uint8_t(200 + i);
    Palette p = build_palette(cfg);
    // The first six colours go to 256 to 261. The rest alternate between an entry in 0 to 7 and
    // the one 8 above it: colour 6 goes to 0, 7 to 8, 8 to 1, and 21 to 15.
    const int expected[CONFIG_COLOURS] = {256, 257, 258, 259, 260, 261, 0,  8, 1,  9, 2,
                                          10,  3,   11,  4,   12,  5,   13, 6, 14, 7, 15};
    for (int i = 0; i < CONFIG_COLOURS; i++) {
        EXPECT_EQ(palette_entry_for_config_colour(i), expected[i]) << i;
        PaletteColour want{uint8_t(i + 1), uint8_t(100 + i), uint8_t(200 + i)};
        EXPECT_EQ(p[size_t(expected[i])], want) << "config colour " << i;
    }
    // Indexes just outside the range, on both sides, are refused with -1.
    EXPECT_EQ(palette_entry_for_config_colour(CONFIG_COLOURS), -1);
    EXPECT_EQ(palette_entry_for_config_colour(-1), -1);
}

TEST(Palette, CubeAndGreyRamp)
{
    // clang-format off
    const CubeCase cases[] = {
        {16, {0, 0, 0}},       {21, {0, 0, 255}},       {46, {0, 255, 0}},      {67, {95, 135, 175}},
        {196, {255, 0, 0}},    {231, {255, 255, 255}},  {17, {0, 0, 95}},       {232, {8, 8, 8}},
        {244, {128, 128, 128}}, {255, {238, 238, 238}},
    };
    // clang-format on
    uint8_t cfg[CONFIG_COLOURS][3] = {};
    Palette p = build_palette(cfg);
    // Cube entries are 16 + 36r + 6g + b: 67 is 16 + 36 + 12 + 3, so the levels 1, 2, 3 give 95,
    // 135, 175. Greys rise by 10 from 8, so 244 is 8 + 12 * 10 = 128.
    for (const auto& c : cases) {
        EXPECT_EQ(xterm_colour(c.index), c.colour) << c.index;
        EXPECT_EQ(p[size_t(c.index)], c.colour) << c.index;
    }
}

TEST(Palette, SystemColoursReplaceOnlyTheDefaultsAndCursor)
{
    uint8_t cfg[CONFIG_COLOURS][3];
    for (int i = 0; i < CONFIG_COLOURS; i++)
        cfg[i][0] = cfg[i][1] = cfg[i][2] = uint8_t(i);
    Palette p = build_palette(cfg);
    // A copy taken before the change, to show that entries below 256 stay as configured.
    Palette before = p;
    SystemColours sys{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
    apply_system_colours(p, sys);
    EXPECT_EQ(p[256], sys.window_text);
    EXPECT_EQ(p[257], sys.window_text);
    EXPECT_EQ(p[258], sys.window);
    EXPECT_EQ(p[259], sys.window);
    EXPECT_EQ(p[260], sys.highlight_text);
    EXPECT_EQ(p[261], sys.highlight);
    for (int i = 0; i < 256; i++)
        EXPECT_EQ(p[size_t(i)], before[size_t(i)]) << i;
}
