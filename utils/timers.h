// The process-wide timer queue.
//
// The queue never waits: it tells the front end the tick of its earliest
// entry through set_timer_wakeup, and the front end calls timer_queue_run
// when that tick arrives. Everything runs on the main thread; callbacks
// may add timers and forget contexts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

// Wrapped difference of two ticks: positive when a is later than b.
inline int32_t tick_diff(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline bool tick_later(int32_t a, int32_t b) { return tick_diff(a, b) > 0; }
inline bool tick_earlier(int32_t a, int32_t b) { return tick_diff(a, b) < 0; }

// Called with the context and the due tick of the entry (not the present).
using TimerCallback = void (*)(void* context, int32_t due);

using TickClock = std::function<int32_t()>;

class TimerQueue {
public:
    // clock none means the system tick counter.
    explicit TimerQueue(TickClock clock = nullptr);
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Schedules callback(context) delay milliseconds from the tick counter
    // (never earlier than now plus 1) and returns the due tick. The same
    // callback, context and tick scheduled twice run once.
    int32_t add(int32_t delay, TimerCallback callback, void* context);
    // Runs every due entry. Returns 1 and sets *next to the earliest
    // remaining due tick, or 0 when no timer is left.
    int run(int32_t expected, int32_t* next);
    // Entries of context are dropped without being called; a context
    // must be forgotten before the object it names is freed.
    void forget(void* context);

    int32_t now() const { return now_; }
    int32_t pending() const;  // entries in the queue
    // Drops every entry and context and starts again on clock (none: the
    // system tick counter). For tests, which drive the queue by hand.
    void reset(TickClock clock);

private:
    // Due ticks are kept unwrapped, as 64-bit counts on the queue's own
    // time line, so the order of the entries never depends on where the
    // tick counter stands.
    struct Entry {
        int64_t due;
        TimerCallback callback;
        void* context;
        // Due order; on the same tick by the callback's address, then the
        // context's. The same three values are the same entry.
        bool operator<(const Entry& other) const;
    };

    int32_t read_clock() const;
    // The unwrapped count of a tick near the present.
    int64_t unwrap(int32_t tick) const { return now_line_ + tick_diff(tick, now_); }
    void set_now(int32_t tick);

    TickClock clock_;
    int32_t now_ = 0;
    int64_t now_line_ = 0;  // now_ on the unwrapped line
    std::set<Entry> timers_;
};

// The process's queue, created on first use.
TimerQueue& timer_queue();

int32_t timer_queue_add(int32_t delay, TimerCallback callback, void* context);
int timer_queue_run(int32_t expected, int32_t* next);
void forget_timer_context(void* context);
