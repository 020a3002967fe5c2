/*
 * Schedules a backend's keepalives on the timer queue, one timer after another. keepalive_new
 * reads the interval and queues the first; when a timer comes due, the callback asks the backend
 * for SPECIAL_PING and queues the next. Timers already queued are not withdrawn when the interval
 * changes, so pending and next in the KeepaliveTimer decide which one counts.
 */
#include "backends/keepalive.h"

#include <climits>

#include "backends/backend.h"
#include "config/session_config.h"
#include "utils/timers.h"

namespace {

// Longest interval whose delay in milliseconds fits the tick arithmetic.
constexpr int32_t kMaxIntervalSeconds = INT32_MAX / 1000;

// Clamps the setting to 0..2147483, so that the multiplication by 1000 in keepalive_schedule
// cannot overflow.
int32_t configured_interval(const SessionConfig& config)
{
    int32_t seconds = config.PingInterval;
    if (seconds < 0)
        return 0;
    return seconds > kMaxIntervalSeconds ? kMaxIntervalSeconds : seconds;
}

void keepalive_timer(void* context, int32_t due);

void keepalive_schedule(KeepaliveTimer* k)
{
    if (k->interval == 0) {
        k->pending = 0;
        return;
    }
    int32_t due = timer_queue_add(k->interval * 1000, keepalive_timer, k);
    // Keep whichever keepalive comes first; compared across the tick wrap.
    if (!k->pending || tick_earlier(due, k->next)) {
        k->next = due;
        k->pending = 1;
    }
}

void keepalive_timer(void* context, int32_t due)
{
    KeepaliveTimer* k = static_cast<KeepaliveTimer*>(context);
    // Timers superseded by a change of interval fail this test and die out.
    if (!k->pending || tick_diff(due, k->next) < 0)
        return;
    // Cleared first so that keepalive_schedule takes the new, later tick; while this is set it
    // keeps the earlier one.
    k->pending = 0;
    if (k->backend && k->backend->special)
        k->backend->special(k->backend_handle, SPECIAL_PING);
    keepalive_schedule(k);
}

}  // namespace

// A queued timer holds this address and would otherwise call back into freed memory.
KeepaliveTimer::~KeepaliveTimer() { forget_timer_context(this); }

std::unique_ptr<KeepaliveTimer> keepalive_new(const SessionConfig& config, const ProtocolBackend* backend,
                                              BackendInstance* backend_handle)
{
    auto k = std::make_unique<KeepaliveTimer>();
    k->interval = configured_interval(config);
    k->backend = backend;
    k->backend_handle = backend_handle;
    keepalive_schedule(k.get());
    return k;
}

void keepalive_reconfigure(KeepaliveTimer* keepalive, const SessionConfig& old_config, const SessionConfig& new_config)
{
    int32_t old_interval = configured_interval(old_config);
    int32_t new_interval = configured_interval(new_config);
    if (old_interval == new_interval)
        return;
    keepalive->interval = new_interval;
    keepalive_schedule(keepalive);
}

void keepalive_free(std::unique_ptr<KeepaliveTimer> keepalive) { keepalive.reset(); }
