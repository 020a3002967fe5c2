// The routine task type: a routine runs to its first wait on start,
// continues from the same point on every run, hands control through
// nested tasks, and is destroyed cleanly wherever it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/coroutine.h"

namespace {

struct Feed {
    CoRoutine routine;
    std::vector<int> inputs;  // what each wait saw
    int input = 0;
    std::string trace;
};

CoTask child(Feed* f, int n)
{
    int sum = 0;
    for (int i = 0; i < n; ++i) {
        co_await co_wait(f->routine.slot);
        f->trace += "c";
        sum += f->input;
    }
    co_return sum;
}

CoTask parent(Feed* f)
{
    f->trace += "start;";
    co_await co_wait(f->routine.slot);
    f->trace += "p1;";
    int s = co_await child(f, 2);
    f->trace += ";sum=" + std::to_string(s) + ";";
    // A child that finishes without waiting hands its result straight back.
    int z = co_await child(f, 0);
    f->trace += "zero=" + std::to_string(z);
    co_return s * 10;
}

TEST(Coroutine, RunsToEachWaitAndResumesInOrderThroughNestedTasks)
{
    Feed f;
    f.routine.start(parent(&f));
    EXPECT_EQ(f.trace, "start;");
    EXPECT_TRUE(f.routine.waiting());
    f.input = 1;
    ASSERT_TRUE(f.routine.run());
    EXPECT_EQ(f.trace, "start;p1;");
    f.input = 4;
    ASSERT_TRUE(f.routine.run());
    EXPECT_EQ(f.trace, "start;p1;c");
    EXPECT_FALSE(f.routine.finished());
    f.input = 5;
    ASSERT_TRUE(f.routine.run());
    EXPECT_EQ(f.trace, "start;p1;cc;sum=9;zero=0");
    EXPECT_TRUE(f.routine.finished());
    EXPECT_EQ(f.routine.result(), 90);
    // Nothing waits any more: running again does nothing.
    EXPECT_FALSE(f.routine.run());
}

struct Guard {
    int* destroyed;
    ~Guard() { ++*destroyed; }
};

CoTask holds_guards(CoSlot* slot, int* destroyed)
{
    Guard outer{destroyed};
    co_await co_wait(*slot);
    co_return 0;
}

CoTask nests(CoSlot* slot, int* destroyed)
{
    Guard mine{destroyed};
    co_await holds_guards(slot, destroyed);
    co_return 1;
}

TEST(Coroutine, ResetDestroysEveryFrameOfAWaitingRoutine)
{
    int destroyed = 0;
    CoRoutine r;
    r.start(nests(&r.slot, &destroyed));
    ASSERT_TRUE(r.waiting());
    EXPECT_EQ(destroyed, 0);
    r.reset();
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(r.waiting());
    EXPECT_FALSE(r.run());
}

}  // namespace

namespace {

// A routine that, while running, tries to resume itself (as a callback
// re-entering the protocol would): the inner resume must be refused.
struct Reentry {
    CoRoutine routine;
    bool inner_result = true;
    int steps = 0;
};

CoTask reenters(Reentry* r)
{
    for (;;) {
        co_await co_wait(r->routine.slot);
        ++r->steps;
        r->inner_result = r->routine.run();
    }
}

TEST(Coroutine, ARunningRoutineCannotBeResumedFromInside)
{
    Reentry r;
    r.routine.start(reenters(&r));
    ASSERT_TRUE(r.routine.run());
    EXPECT_FALSE(r.inner_result);
    EXPECT_EQ(r.steps, 1);
    EXPECT_TRUE(r.routine.waiting());
}

struct TwoInputs {
    CoRoutine routine;
    CoInput<int> numbers{routine.slot};
    CoInput<std::string> words{routine.slot};
    std::string trace;
};

CoTask number_then_word(TwoInputs* t)
{
    int n = co_await t->numbers;
    std::string w = co_await t->words;
    int m = co_await t->numbers;
    t->trace = std::to_string(n) + w + std::to_string(m);
    co_return 0;
}

TEST(CoInput, YieldsGivenValuesOnlyAtTheInputWaitedOn)
{
    TwoInputs t;
    t.routine.start(number_then_word(&t));
    EXPECT_TRUE(t.numbers.waiting());
    EXPECT_FALSE(t.words.waiting());
    EXPECT_TRUE(t.numbers.give(1));
    // A number now is kept, not taken at the word wait.
    EXPECT_FALSE(t.numbers.give(2));
    EXPECT_TRUE(t.words.waiting());
    EXPECT_TRUE(t.words.give("x"));
    // The kept number was there already: no wait.
    EXPECT_TRUE(t.routine.finished());
    EXPECT_EQ(t.trace, "1x2");
}

TEST(CoInput, ClearedValueIsNotTaken)
{
    TwoInputs t;
    EXPECT_FALSE(t.numbers.give(5));
    t.numbers.clear();
    t.routine.start(number_then_word(&t));
    EXPECT_TRUE(t.numbers.waiting());
    EXPECT_TRUE(t.numbers.give(6));
    EXPECT_FALSE(t.numbers.waiting());
    EXPECT_TRUE(t.words.waiting());
    // An offer nobody waits for is not kept either.
    EXPECT_FALSE(t.numbers.offer(7));
    EXPECT_TRUE(t.words.give("y"));
    EXPECT_TRUE(t.numbers.waiting());
    EXPECT_TRUE(t.numbers.offer(8));
    EXPECT_EQ(t.trace, "6y8");
}

}  // namespace
