#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_frontend.h"
#include "tests/utils/drive_timers.h"
#include "utils/timers.h"

namespace {

struct Call {
    void* context;
    int32_t due;
    int32_t at;  // the fake clock when it ran
    int which;
};
std::vector<Call>* calls = nullptr;
int32_t* clock_now = nullptr;

void record_a(void* context, int32_t due) { calls->push_back({context, due, *clock_now, 0}); }
void record_b(void* context, int32_t due) { calls->push_back({context, due, *clock_now, 1}); }

// A queue on a clock the test moves by hand, with a recording front end.
class TimerQueueTest : public testing::Test {
protected:
    void SetUp() override
    {
        calls = &log;
        clock_now = &now;
    }
    void TearDown() override
    {
        calls = nullptr;
        clock_now = nullptr;
    }
    void start(int32_t at)
    {
        now = at;
        queue = std::make_unique<TimerQueue>([this] { return now; });
    }
    // What the front end does: sleep until the tick it was given, then run.
    // Returns the number of runs made.
    int drive_until(int32_t end)
    {
        return drive_timer_wakeups(fe, now, end,
                                   [this](int32_t tick, int32_t* next) { return queue->run(tick, next); });
    }

    FakeFrontEnd fe;
    int32_t now = 0;
    std::unique_ptr<TimerQueue> queue;
    std::vector<Call> log;
};

}  // namespace

TEST_F(TimerQueueTest, DelayZeroIsNeverBeforeNowPlusOne)
{
    start(1000);
    EXPECT_EQ(queue->add(0, record_a, nullptr), 1001);  // the counter has not moved past now
    now = 1050;
    EXPECT_EQ(queue->add(0, record_a, &now), 1050);
    now = 900;  // a counter behind the queue's present
    EXPECT_EQ(queue->add(10, record_a, &log), 1001);
}

TEST_F(TimerQueueTest, EmptyQueueRunReturnsZero)
{
    start(5);
    int32_t next = 12345;
    EXPECT_EQ(queue->run(5, &next), 0);
    EXPECT_EQ(next, 12345);
    EXPECT_TRUE(fe.timer_wakeups.empty());
}

TEST_F(TimerQueueTest, WakeupIsAskedOnlyForANewEarliestEntry)
{
    start(0);
    int ctx = 0;
    queue->add(100, record_a, &ctx);
    queue->add(200, record_a, &ctx);
    queue->add(50, record_b, &ctx);
    EXPECT_EQ(fe.timer_wakeups, (std::vector<int32_t>{100, 50}));

    int32_t next = 0;
    now = 60;
    EXPECT_EQ(queue->run(50, &next), 1);
    EXPECT_EQ(next, 100);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].which, 1);
    EXPECT_EQ(log[0].due, 50);  // the due tick, not the present
}

TEST_F(TimerQueueTest, SameTimerTwiceRunsOnce)
{
    start(0);
    int ctx = 0;
    EXPECT_EQ(queue->add(100, record_a, &ctx), 100);
    EXPECT_EQ(queue->add(100, record_a, &ctx), 100);
    EXPECT_EQ(queue->pending(), 1);
    drive_until(1000);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(TimerQueueTest, SameTickRunsInCallbackThenContextOrder)
{
    start(0);
    int contexts[2];
    bool a_first = reinterpret_cast<uintptr_t>(&record_a) < reinterpret_cast<uintptr_t>(&record_b);
    queue->add(10, record_b, &contexts[1]);
    queue->add(10, record_a, &contexts[1]);
    queue->add(10, record_b, &contexts[0]);
    queue->add(10, record_a, &contexts[0]);
    drive_until(10);
    ASSERT_EQ(log.size(), 4u);
    int first = a_first ? 0 : 1;
    EXPECT_EQ(log[0].which, first);
    EXPECT_EQ(log[0].context, &contexts[0]);
    EXPECT_EQ(log[1].which, first);
    EXPECT_EQ(log[1].context, &contexts[1]);
    EXPECT_EQ(log[2].which, 1 - first);
    EXPECT_EQ(log[2].context, &contexts[0]);
    EXPECT_EQ(log[3].which, 1 - first);
}

TEST_F(TimerQueueTest, EarlyWakeupWithinTwentyTicksRunsTheExpectedTimers)
{
    start(1000);
    queue->add(15, record_a, nullptr);  // due 1015
    queue->add(40, record_b, nullptr);  // due 1040
    int32_t next = 0;
    EXPECT_EQ(queue->run(1015, &next), 1);  // the clock still reads 1000
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].which, 0);
    EXPECT_EQ(next, 1040);

    // 25 ticks early is too early: the clock is taken as it stands.
    queue->add(25, record_a, nullptr);  // 1025
    EXPECT_EQ(queue->run(1025, &next), 1);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(next, 1025);
}

TEST_F(TimerQueueTest, ForgottenContextsAreNeverCalled)
{
    start(0);
    int gone = 0, kept = 0;
    queue->add(10, record_a, &gone);
    queue->add(20, record_b, &gone);
    queue->add(30, record_a, &kept);
    queue->forget(&gone);
    EXPECT_EQ(queue->pending(), 1);  // its entries are released at once

    // An object born at the same address schedules its own timer: only
    // that one may reach it.
    queue->add(40, record_b, &gone);
    drive_until(100);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].context, &kept);
    EXPECT_EQ(log[1].context, &gone);
    EXPECT_EQ(log[1].due, 40);
    EXPECT_EQ(queue->pending(), 0);
}

namespace {
TimerQueue* reentrant_queue;
int victim;
void forget_victim(void*, int32_t due)
{
    calls->push_back({nullptr, due, *clock_now, 2});
    reentrant_queue->forget(&victim);
}
void add_from_callback(void*, int32_t due)
{
    calls->push_back({nullptr, due, *clock_now, 3});
    reentrant_queue->add(0, record_a, nullptr);
}
}  // namespace

TEST_F(TimerQueueTest, CallbacksMayAddAndForget)
{
    start(0);
    reentrant_queue = queue.get();
    queue->add(10, forget_victim, nullptr);
    queue->add(10, add_from_callback, nullptr);
    queue->add(20, record_b, &victim);
    queue->add(20, record_b, &victim + 1);
    now = 10;
    int32_t next = 0;
    ASSERT_EQ(queue->run(10, &next), 1);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(next, 11);             // what the callback added: the earliest left
    EXPECT_EQ(queue->pending(), 2);  // that one and the other context's
    now = 30;
    EXPECT_EQ(queue->run(30, &next), 0);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[2].which, 0);
    EXPECT_EQ(log[3].context, &victim + 1);
    reentrant_queue = nullptr;
}

TEST_F(TimerQueueTest, OrderHoldsAcrossTheTickWrap)
{
    start(INT32_MAX - 50);
    int32_t first = queue->add(40, record_a, nullptr);
    int32_t second = queue->add(140, record_b, nullptr);
    EXPECT_EQ(first, INT32_MAX - 10);
    EXPECT_LT(second, 0);  // past the largest positive value
    EXPECT_TRUE(tick_later(second, first));
    drive_until(INT32_MAX - 5);
    EXPECT_EQ(log.size(), 1u);
    drive_until(INT32_MIN + 200);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].which, 0);
    EXPECT_EQ(log[1].which, 1);
    EXPECT_EQ(log[1].due, second);
}

// Many timers with random delays, some contexts forgotten midway, driven
// across the wrap: exactly the live entries run, once each, never before
// their tick, in tick order.
TEST_F(TimerQueueTest, RandomScheduleAcrossTheWrap)
{
    std::mt19937 rng(99);
    const int32_t origin = INT32_MAX - 30000;
    start(origin);
    std::vector<int> contexts(40);
    // Entries as (ticks after origin, context); one per distinct pair.
    std::set<std::pair<uint32_t, void*>> expected;
    const size_t forgotten = 5;
    int32_t forgot_at = 0;
    for (int i = 0; i < 400; i++) {
        size_t c = rng() % contexts.size();
        if (i > 300)
            c = forgotten + c % (contexts.size() - forgotten);
        int32_t due = queue->add(int32_t(rng() % 60000), record_a, &contexts[c]);
        expected.insert({uint32_t(due) - uint32_t(origin), &contexts[c]});
        if (i % 50 == 49)
            drive_until(int32_t(uint32_t(now) + 997));
        if (i == 300) {
            forgot_at = now;
            for (size_t k = 0; k < forgotten; k++) {
                queue->forget(&contexts[k]);
                for (auto it = expected.begin(); it != expected.end();) {
                    bool pending = tick_later(int32_t(uint32_t(origin) + it->first), now);
                    it = it->second == &contexts[k] && pending ? expected.erase(it) : std::next(it);
                }
            }
        }
    }
    drive_until(int32_t(uint32_t(now) + 70000));
    EXPECT_EQ(queue->pending(), 0);

    std::set<std::pair<uint32_t, void*>> ran;
    for (size_t i = 0; i < log.size(); i++) {
        const Call& c = log[i];
        ASSERT_FALSE(tick_earlier(c.at, c.due)) << "ran early";
        if (i > 0) {
            ASSERT_FALSE(tick_earlier(c.due, log[i - 1].due)) << i;
        }
        ASSERT_TRUE(ran.insert({uint32_t(c.due) - uint32_t(origin), c.context}).second) << "ran twice";
        size_t k = size_t(static_cast<int*>(c.context) - contexts.data());
        if (k < forgotten) {
            ASSERT_FALSE(tick_later(c.at, forgot_at)) << "called after its context was forgotten";
        }
    }
    EXPECT_EQ(ran, expected);
    EXPECT_GT(ran.size(), 300u);
}
