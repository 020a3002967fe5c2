/*
 * Checks when keepalive pings are sent as the interval is set, changed, switched off or freed.
 * Each test starts the process's timer queue on a fake clock, creates a keepalive and moves the
 * clock forward; the fake backend notes the tick of each ping, and the test compares these with
 * the expected seconds. Recorder and clock are reached through globals that hold only while a test
 * runs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "backends/backend.h"
#include "backends/keepalive.h"
#include "config/session_config.h"
#include "tests/support/fake_frontend.h"
#include "tests/utils/drive_timers.h"
#include "utils/timers.h"

namespace {

struct Ping {
    BackendInstance* instance;
    int code;
    int32_t at;
};
// The backend's special entry is a plain function and cannot capture the fixture, so SetUp points
// these at its members and TearDown clears them.
std::vector<Ping>* pings = nullptr;
int32_t* fake_clock = nullptr;

void record_special(BackendInstance* instance, int code) { pings->push_back({instance, code, *fake_clock}); }

ProtocolBackend fake_backend()
{
    ProtocolBackend b{};
    b.special = record_special;
    return b;
}

// Keepalives run on the process's queue, here put on a clock the test
// moves, and are driven the way the front end drives the queue.
class KeepaliveTest : public testing::Test {
protected:
    void SetUp() override
    {
        pings = &sent;
        fake_clock = &now;
        backend = fake_backend();
    }
    void TearDown() override
    {
        // Removes the clock function, which refers to this fixture, before the fixture is
        // destroyed.
        timer_queue().reset(nullptr);
        pings = nullptr;
        fake_clock = nullptr;
    }
    void start(int32_t at)
    {
        // The clock is set first, so the queue starts from the right tick.
        now = at;
        timer_queue().reset([this] { return now; });
        fe.timer_wakeups.clear();
    }
    SessionConfig with_interval(int seconds)
    {
        SessionConfig c = config_defaults();
        c.PingInterval = seconds;
        return c;
    }
    void advance(int32_t ms)
    {
        // Added as unsigned, so that passing INT32_MAX wraps instead of overflowing a signed
        // value.
        int32_t end = int32_t(uint32_t(now) + uint32_t(ms));
        drive_timer_wakeups(fe, now, end, timer_queue_run);
    }
    // Seconds after `from` at which the pings were sent.
    std::vector<int32_t> ping_seconds(int32_t from) const
    {
        std::vector<int32_t> out;
        for (const Ping& p : sent) {
            EXPECT_EQ(p.code, SPECIAL_PING);
            // tick_diff gives the right distance across a wrap too; the division cuts it to whole
            // seconds.
            out.push_back(tick_diff(p.at, from) / 1000);
        }
        return out;
    }

    FakeFrontEnd fe;
    ProtocolBackend backend;
    // Supplies a distinct address to serve as the instance; the recorder only stores the pointer.
    int instance_tag = 0;
    BackendInstance* instance = reinterpret_cast<BackendInstance*>(&instance_tag);
    int32_t now = 0;
    std::vector<Ping> sent;
};

}  // namespace

TEST_F(KeepaliveTest, SendsAfterEveryInterval)
{
    start(1000);
    auto k = keepalive_new(with_interval(30), &backend, instance);
    advance(100 * 1000);
    // The fourth ping would be due at 120 s, after the 100 s that pass here.
    EXPECT_EQ(ping_seconds(1000), (std::vector<int32_t>{30, 60, 90}));
    EXPECT_EQ(sent[0].instance, instance);
    keepalive_free(std::move(k));
}

TEST_F(KeepaliveTest, IntervalZeroThenThirtyThenZero)
{
    start(0);
    SessionConfig off = with_interval(0), on = with_interval(30);
    auto k = keepalive_new(off, &backend, instance);
    advance(3600 * 1000);
    EXPECT_TRUE(sent.empty());

    int32_t switched_on = now;
    keepalive_reconfigure(k.get(), off, on);
    advance(65 * 1000);
    EXPECT_EQ(ping_seconds(switched_on), (std::vector<int32_t>{30, 60}));

    // The next ping was due 25 s from now and must not come.
    keepalive_reconfigure(k.get(), on, off);
    advance(600 * 1000);
    EXPECT_EQ(sent.size(), 2u);
    keepalive_free(std::move(k));
}

TEST_F(KeepaliveTest, ShorterIntervalTakesOverWithoutExtraPings)
{
    start(0);
    SessionConfig slow = with_interval(60), fast = with_interval(20);
    auto k = keepalive_new(slow, &backend, instance);
    advance(10 * 1000);
    keepalive_reconfigure(k.get(), slow, fast);
    advance(80 * 1000);
    // 20 s after the change and every 20 s from there; the old 60 s timer
    // fires in between and is ignored.
    EXPECT_EQ(ping_seconds(0), (std::vector<int32_t>{30, 50, 70, 90}));
    keepalive_free(std::move(k));
}

TEST_F(KeepaliveTest, ShorterIntervalAcrossTheTickWrap)
{
    // The pending keepalive's tick has wrapped negative while the new,
    // earlier one is still a large positive number.
    const int32_t origin = INT32_MAX - 20000;
    start(origin);
    SessionConfig slow = with_interval(60), fast = with_interval(10);
    auto k = keepalive_new(slow, &backend, instance);
    // 60 s from the origin lies 40000 ticks past INT32_MAX, hence negative, while 10 s from it is
    // still 10000 short. A plain comparison would take the wrapped tick for the earlier one.
    EXPECT_LT(k->next, 0);
    keepalive_reconfigure(k.get(), slow, fast);
    EXPECT_GT(k->next, 0);
    advance(35 * 1000);
    EXPECT_EQ(ping_seconds(origin), (std::vector<int32_t>{10, 20, 30}));
    keepalive_free(std::move(k));
}

TEST_F(KeepaliveTest, FreedKeepaliveLeavesNothingBehind)
{
    start(0);
    auto k = keepalive_new(with_interval(5), &backend, instance);
    advance(6 * 1000);
    ASSERT_EQ(sent.size(), 1u);
    keepalive_free(std::move(k));
    // Looks at the queue itself: a leftover timer would show here even if it sent nothing.
    EXPECT_EQ(timer_queue().pending(), 0);
    advance(60 * 1000);
    EXPECT_EQ(sent.size(), 1u);
}
