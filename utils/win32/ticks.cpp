/*
 * Returns the Windows tick count, which reads negative from 2147483648 up.
 */
#include "utils/ticks.h"

#include <windows.h>

int32_t tick_count() { return int32_t(GetTickCount()); }
