// The front end's side of the timer queue, for tests on a fake clock:
// sleep until the tick it was last given, run the queue there, take the
// next wake-up, and so on until the end tick.
#pragma once

#include <cstdint>

#include "tests/support/fake_frontend.h"
#include "utils/timers.h"

// run(tick, &next) runs the queue under test. The clock stands at end
// afterwards. Returns the number of runs made.
template <class Run>
int drive_timer_wakeups(FakeFrontEnd& fe, int32_t& now, int32_t end, Run run)
{
    int runs = 0;
    for (;;) {
        if (fe.timer_wakeups.empty())
            break;
        int32_t wake = fe.timer_wakeups.back();
        if (tick_later(wake, end))
            break;
        if (tick_later(wake, now))
            now = wake;
        fe.timer_wakeups.clear();
        int32_t next = 0;
        runs++;
        if (run(wake, &next))
            fe.set_timer_wakeup(next);
    }
    now = end;
    return runs;
}
