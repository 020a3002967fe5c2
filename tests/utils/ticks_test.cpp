#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "utils/ticks.h"
#include "utils/timers.h"

TEST(TickCount, CountsMilliseconds)
{
    int32_t before = tick_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int32_t after = tick_count();
    // Windows tick counters move in steps of up to about 16 ms.
    EXPECT_GE(tick_diff(after, before), 30);
    EXPECT_LT(tick_diff(after, before), 5000);
}

TEST(TickCount, WrappedComparisons)
{
    EXPECT_TRUE(tick_later(INT32_MIN, INT32_MAX));  // one tick after the wrap
    EXPECT_EQ(tick_diff(INT32_MIN + 5, INT32_MAX - 4), 10);
    EXPECT_TRUE(tick_earlier(-1, 0));
    EXPECT_FALSE(tick_later(7, 7));
}
