#include "utils/timers.h"

#include <cstdint>
#include <memory>

#include "utils/counted_tree.h"
#include "utils/frontend_services.h"
#include "utils/ticks.h"

namespace {

struct TimerEntry {
    TimerCallback callback;
    void* context;
    int32_t due;
    const TimerQueue* queue;  // the comparator orders relative to its now
};

// A live context. Records rather than the bare handles, so that a none
// context can be live too.
struct ContextRecord {
    void* context;
};

int compare_contexts(void* key, void* element)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(static_cast<ContextRecord*>(key)->context);
    uintptr_t b = reinterpret_cast<uintptr_t>(static_cast<ContextRecord*>(element)->context);
    return a < b ? -1 : a > b ? 1 : 0;
}

void free_entry(void* entry)
{
    std::unique_ptr<TimerEntry> owned(static_cast<TimerEntry*>(entry));
}

void free_record(void* record)
{
    std::unique_ptr<ContextRecord> owned(static_cast<ContextRecord*>(record));
}

// Within 20 ticks of each other in either direction.
bool near_tick(int32_t a, int32_t b)
{
    int64_t d = tick_diff(a, b);
    return d + 20 >= 0 && -d + 20 >= 0;
}

}  // namespace

int TimerQueue::compare_entries(void* key, void* element)
{
    const TimerEntry* a = static_cast<const TimerEntry*>(key);
    const TimerEntry* b = static_cast<const TimerEntry*>(element);
    int32_t now = a->queue->now_;
    int32_t da = tick_diff(a->due, now), db = tick_diff(b->due, now);
    if (da != db)
        return da < db ? -1 : 1;
    uintptr_t ca = reinterpret_cast<uintptr_t>(a->callback), cb = reinterpret_cast<uintptr_t>(b->callback);
    if (ca != cb)
        return ca < cb ? -1 : 1;
    uintptr_t xa = reinterpret_cast<uintptr_t>(a->context), xb = reinterpret_cast<uintptr_t>(b->context);
    if (xa != xb)
        return xa < xb ? -1 : 1;
    return 0;
}

TimerQueue::TimerQueue(TickClock clock)
    : clock_(std::move(clock)),
      timers_(tree_create(&TimerQueue::compare_entries)),
      contexts_(tree_create(compare_contexts))
{
    now_ = read_clock();
}

TimerQueue::~TimerQueue()
{
    while (void* e = tree_remove_at(timers_, 0))
        free_entry(e);
    while (void* r = tree_remove_at(contexts_, 0))
        free_record(r);
    tree_destroy(timers_);
    tree_destroy(contexts_);
}

int32_t TimerQueue::read_clock() const
{
    return clock_ ? clock_() : tick_count();
}

void TimerQueue::reset(TickClock clock)
{
    while (void* e = tree_remove_at(timers_, 0))
        free_entry(e);
    while (void* r = tree_remove_at(contexts_, 0))
        free_record(r);
    clock_ = std::move(clock);
    now_ = read_clock();
}

int32_t TimerQueue::pending() const
{
    return tree_count(timers_);
}

int32_t TimerQueue::add(int32_t delay, TimerCallback callback, void* context)
{
    int32_t due = int32_t(uint32_t(read_clock()) + uint32_t(delay));
    if (!tick_later(due, now_))
        due = int32_t(uint32_t(now_) + 1);

    auto entry = std::make_unique<TimerEntry>(TimerEntry{callback, context, due, this});
    TimerEntry* raw = entry.get();
    if (tree_add(timers_, raw) != raw)
        return due;  // already scheduled: the duplicate is freed
    entry.release();

    auto record = std::make_unique<ContextRecord>(ContextRecord{context});
    if (tree_add(contexts_, record.get()) == record.get())
        record.release();

    if (tree_get_at(timers_, 0) == raw) {
        if (FrontEndServices* fe = frontend_services())
            fe->set_timer_wakeup(due);
    }
    return due;
}

int TimerQueue::run(int32_t expected, int32_t* next)
{
    // A window timer may fire a little early; take the tick it was set
    // for as the present so the timer it was set for does run.
    int32_t t = read_clock();
    now_ = near_tick(t, expected) ? expected : t;

    for (;;) {
        TimerEntry* first = static_cast<TimerEntry*>(tree_get_at(timers_, 0));
        if (!first)
            return 0;
        ContextRecord probe{first->context};
        if (!tree_find(contexts_, &probe, nullptr)) {
            free_entry(tree_remove_at(timers_, 0));
            continue;
        }
        if (tick_later(first->due, now_)) {
            *next = first->due;
            return 1;
        }
        tree_remove_at(timers_, 0);
        std::unique_ptr<TimerEntry> owned(first);
        // Callbacks may add timers and forget contexts: each round takes
        // the front of the queue afresh.
        owned->callback(owned->context, owned->due);
    }
}

void TimerQueue::forget(void* context)
{
    ContextRecord probe{context};
    if (void* record = tree_remove(contexts_, &probe))
        free_record(record);
    // Drop the entries now: were they left for later, an object allocated
    // at the same address could make the context live again and receive
    // the calls meant for the freed one.
    for (int32_t i = 0; i < tree_count(timers_);) {
        TimerEntry* e = static_cast<TimerEntry*>(tree_get_at(timers_, i));
        if (e->context == context)
            free_entry(tree_remove_at(timers_, i));
        else
            i++;
    }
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

int timer_queue_run(int32_t expected, int32_t* next)
{
    return timer_queue().run(expected, next);
}

void forget_timer_context(void* context)
{
    timer_queue().forget(context);
}
