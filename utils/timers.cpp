#include "utils/timers.h"

#include <cstdint>
#include <memory>

#include "utils/frontend_services.h"
#include "utils/ticks.h"

namespace {

// Within 20 ticks of each other in either direction.
bool near_tick(int32_t a, int32_t b)
{
    int64_t d = tick_diff(a, b);
    return d + 20 >= 0 && -d + 20 >= 0;
}

}  // namespace

bool TimerQueue::Entry::operator<(const Entry& other) const
{
    if (due != other.due)
        return due < other.due;
    uintptr_t ca = reinterpret_cast<uintptr_t>(callback), cb = reinterpret_cast<uintptr_t>(other.callback);
    if (ca != cb)
        return ca < cb;
    return reinterpret_cast<uintptr_t>(context) < reinterpret_cast<uintptr_t>(other.context);
}

TimerQueue::TimerQueue(TickClock clock) : clock_(std::move(clock)) { now_ = read_clock(); }

TimerQueue::~TimerQueue() = default;

int32_t TimerQueue::read_clock() const { return clock_ ? clock_() : tick_count(); }

void TimerQueue::set_now(int32_t tick)
{
    now_line_ = unwrap(tick);
    now_ = tick;
}

void TimerQueue::reset(TickClock clock)
{
    timers_.clear();
    clock_ = std::move(clock);
    now_ = read_clock();
    now_line_ = 0;
}

int32_t TimerQueue::pending() const { return int32_t(timers_.size()); }

int32_t TimerQueue::add(int32_t delay, TimerCallback callback, void* context)
{
    int32_t due = int32_t(uint32_t(read_clock()) + uint32_t(delay));
    if (!tick_later(due, now_))
        due = int32_t(uint32_t(now_) + 1);

    auto [at, added] = timers_.insert(Entry{unwrap(due), callback, context});
    if (added && at == timers_.begin()) {
        if (FrontEndServices* fe = frontend_services())
            fe->set_timer_wakeup(due);
    }
    return due;  // already scheduled: the one entry stands
}

int TimerQueue::run(int32_t expected, int32_t* next)
{
    // A window timer may fire a little early; take the tick it was set
    // for as the present so the timer it was set for does run.
    int32_t t = read_clock();
    set_now(near_tick(t, expected) ? expected : t);

    for (;;) {
        if (timers_.empty())
            return 0;
        const Entry& first = *timers_.begin();
        int32_t due = int32_t(uint32_t(now_) + uint32_t(first.due - now_line_));
        if (first.due > now_line_) {
            *next = due;
            return 1;
        }
        Entry e = timers_.extract(timers_.begin()).value();
        // Callbacks may add timers and forget contexts: each round takes
        // the front of the queue afresh.
        e.callback(e.context, due);
    }
}

void TimerQueue::forget(void* context)
{
    // Drop the entries now: were they left for later, an object allocated
    // at the same address could receive the calls meant for the freed one.
    std::erase_if(timers_, [context](const Entry& e) { return e.context == context; });
}

TimerQueue& timer_queue()
{
    static TimerQueue queue;
    return queue;
}

int32_t timer_queue_add(int32_t delay, TimerCallback callback, void* context)
{
    return timer_queue().add(delay, callback, context);
}

int timer_queue_run(int32_t expected, int32_t* next) { return timer_queue().run(expected, next); }

void forget_timer_context(void* context) { timer_queue().forget(context); }
