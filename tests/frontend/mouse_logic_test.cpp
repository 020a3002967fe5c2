// Button meanings, click counting, pixel-to-cell and the wheel's notches.
#include <gtest/gtest.h>

#include "frontend/logic/mouse.h"

// Left selects in both settings shown. Middle and right trade extend and paste between settings 0
// and 1, and for the right button 2 behaves like 0.
TEST(MouseLogic, ButtonMeanings)
{
    struct Case {
        int button, xterm, meaning;
    };
    // clang-format off
    const Case cases[] = {
        {MOUSE_LEFT, 0, MOUSE_SELECT},   {MOUSE_LEFT, 1, MOUSE_SELECT},
        {MOUSE_MIDDLE, 0, MOUSE_EXTEND}, {MOUSE_MIDDLE, 1, MOUSE_PASTE},
        {MOUSE_RIGHT, 0, MOUSE_PASTE},   {MOUSE_RIGHT, 1, MOUSE_EXTEND},
        {MOUSE_RIGHT, 2, MOUSE_PASTE},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(mouse_button_meaning(c.button, c.xterm), c.meaning) << c.button << " " << c.xterm;
}

TEST(MouseLogic, ClicksCountWithinTheDoubleClickTime)
{
    ClickCounter c;
    const uint32_t dbl = 500;
    EXPECT_EQ(c.press(MOUSE_LEFT, 1000, dbl), 1);
    EXPECT_EQ(c.press(MOUSE_LEFT, 1100, dbl), 2);
    EXPECT_EQ(c.press(MOUSE_LEFT, 1200, dbl), 3);
    EXPECT_EQ(c.press(MOUSE_LEFT, 1300, dbl), 1);   // a fourth starts again
    EXPECT_EQ(c.press(MOUSE_LEFT, 1900, dbl), 1);   // too late
    // Just 50 ticks after the previous press, but a different button breaks the run, and so does
    // going back to the left one.
    EXPECT_EQ(c.press(MOUSE_RIGHT, 1950, dbl), 1);  // another button
    EXPECT_EQ(c.press(MOUSE_LEFT, 2000, dbl), 1);
    // Without this the next press, 10 ticks later, would count as 2.
    c.forget();
    EXPECT_EQ(c.press(MOUSE_LEFT, 2010, dbl), 1);
    // The tick counter wrapping does not make a late press a double click.
    ClickCounter w;
    EXPECT_EQ(w.press(MOUSE_LEFT, 0xFFFFFF00u, dbl), 1);
    // Unsigned subtraction spans the wrap: 0x10 - 0xFFFFFF00 is 0x110, or 272, which is within
    // 500. The next gap is 65520.
    EXPECT_EQ(w.press(MOUSE_LEFT, 0x00000010u, dbl), 2);
    EXPECT_EQ(w.press(MOUSE_LEFT, 0x00010000u, dbl), 1);
}

TEST(MouseLogic, PixelToCellRoundsDown)
{
    struct Case {
        // The cell is (pixel - offset) / size rounded towards minus infinity. Pixel 4 with offset
        // 5 gives -1, where plain integer division would give 0; -6 gives -11 / 10, so -2. A size
        // of 0 yields cell 0 instead of dividing.
        int pixel, offset, size, cell;
    };
    // clang-format off
    const Case cases[] = {
        {0, 0, 10, 0}, {9, 0, 10, 0}, {10, 0, 10, 1}, {14, 5, 10, 0}, {15, 5, 10, 1},
        {4, 5, 10, -1}, {-5, 5, 10, -1}, {-6, 5, 10, -2}, {100, 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(mouse_cell(c.pixel, c.offset, c.size), c.cell) << c.pixel << " " << c.offset;
}

TEST(MouseLogic, WheelNotches)
{
    // A notch is 120 units and the remainder is kept: 60 gives nothing, another 60 completes one.
    // It works the same downwards, where -50 and -70 add up to -1.
    WheelAccumulator w;
    EXPECT_EQ(w.add(60), 0);
    EXPECT_EQ(w.add(60), 1);
    EXPECT_EQ(w.add(240), 2);
    EXPECT_EQ(w.add(-120), -1);
    EXPECT_EQ(w.add(-50), 0);
    EXPECT_EQ(w.add(-70), -1);
}
