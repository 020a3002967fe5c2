// The bell's sound and flash decisions.
#include <gtest/gtest.h>

#include "frontend/logic/bell.h"

namespace {

TEST(BellLogic, SoundsOfEachStyleAndTheMinimumGap)
{
    struct Step {
        int style;
        uint32_t at;
        BellSound want;
    };
    // clang-format off
    const Step steps[] = {
        {0, 0, BellSound::None},
        {2, 0, BellSound::None},          // visual: the terminal draws it
        {1, 1000, BellSound::SystemBeep},
        {1, 1030, BellSound::None},       // 30 ms later: the same beep
        {1, 1050, BellSound::SystemBeep},
        {4, 1060, BellSound::Speaker},    // the speaker keeps its own time
        {4, 1100, BellSound::None},
        {4, 1110, BellSound::Speaker},
        {3, 1111, BellSound::SoundFile},  // a file plays every time
        {3, 1112, BellSound::SoundFile},
        {1, 0xFFFFFFF0u, BellSound::SystemBeep},
        {1, 0x10, BellSound::None},        // 32 ms across the wrap of the tick count
        {1, 0x30, BellSound::SystemBeep},
    };
    // clang-format on
    BellClock clock;
    for (const Step& s : steps)
        EXPECT_EQ(clock.sound(s.style, s.at), s.want) << "style " << s.style << " at " << s.at;
}

TEST(BellLogic, FlashOnlyInTheBackground)
{
    struct Case {
        int beep_ind;
        bool focused, flashing;
        bool start;
        unsigned count;
    };
    const Case cases[] = {
        {0, false, false, false, 0}, {1, false, false, true, 0}, {2, false, false, true, 2},
        {1, true, false, false, 0},  {1, false, true, false, 0}, {7, false, false, false, 0},
    };
    for (const Case& c : cases) {
        BellFlash f = bell_flash(c.beep_ind, c.focused, c.flashing);
        EXPECT_EQ(f.start, c.start) << c.beep_ind << c.focused << c.flashing;
        EXPECT_EQ(f.count, c.count) << c.beep_ind << c.focused << c.flashing;
    }
}

}  // namespace
