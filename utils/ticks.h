// The system's millisecond tick counter as a signed 32-bit value. It wraps
// (about every 49.7 days), so ticks are compared only through the sign of
// their wrapped difference (see utils/timers.h).
#pragma once

#include <cstdint>

int32_t tick_count();
