#include "utils/ticks.h"

#include <time.h>

int32_t tick_count()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    // Keep the low 32 bits, wrapping the way the Windows counter does.
    return int32_t(uint32_t(ms));
}
