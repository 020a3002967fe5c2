/*
 * Checks a bounded log that keeps its first lines and a moving tail, with one note in between
 * standing for the dropped lines.
 */
#include <gtest/gtest.h>

#include "frontend/logic/event_log.h"

namespace {

// Reads through size and line, so the omission note appears as a row of its own.
std::vector<std::string> shown(const EventLogStore& s)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < s.size(); ++i)
        out.push_back(s.line(i));
    return out;
}

}  // namespace

TEST(EventLogStore, KeepsTheFirstAndLatestLinesAndCountsTheRest)
{
    EventLogStore s(2, 3);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(s.add("l" + std::to_string(i)).evicted);
    EXPECT_EQ(shown(s), (std::vector<std::string>{"l0", "l1", "l2", "l3", "l4"}));
    // The sixth line exceeds 2 + 3, so the oldest of the tail, l2, goes.
    EXPECT_TRUE(s.add("l5").evicted);
    EXPECT_EQ(shown(s), (std::vector<std::string>{"l0", "l1", "(1 line left out here)", "l3", "l4", "l5"}));
    for (int i = 6; i < 1006; ++i)
        s.add("l" + std::to_string(i));
    // Of 1006 lines added, five remain.
    EXPECT_EQ(s.omitted(), 1001u);
    EXPECT_EQ(shown(s),
              (std::vector<std::string>{"l0", "l1", "(1001 lines left out here)", "l1003", "l1004", "l1005"}));
    EXPECT_EQ(s.omission_index(), 2u);
}

TEST(EventLogStore, DefaultBoundsHoldALongSessionAndCutFloods)
{
    EventLogStore s;
    // A day of hourly rekeys and keepalive notes stays whole.
    for (int i = 0; i < 5000; ++i)
        s.add("event " + std::to_string(i));
    EXPECT_EQ(s.omitted(), 0u);
    EXPECT_EQ(s.size(), 5000u);
    // A flood: memory stays bounded, with long lines cut.
    for (int i = 0; i < 100000; ++i)
        s.add(std::string(5000, 'x'));
    // The extra one is the note.
    EXPECT_EQ(s.size(), EventLogStore::kFirstLines + EventLogStore::kLatestLines + 1);
    // The 5000-byte lines are cut when stored or read, to the limit.
    EXPECT_EQ(s.line(s.size() - 1).size(), EventLogStore::kLineBytes);
    EXPECT_EQ(s.line(0), "event 0");
}
