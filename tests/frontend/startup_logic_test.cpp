// The front end's window-free decisions: menu identifiers, the special
// command menu walk, remote exits, the timer delay, socket notification
// order, main-thread call records and the wait chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frontend/logic/main_thread_calls.h"
#include "frontend/logic/menu_ids.h"
#include "frontend/logic/net_event_queue.h"
#include "frontend/logic/session_logic.h"
#include "frontend/logic/special_menu.h"
#include "frontend/logic/wait_chunks.h"
#include "frontend/logic/window_styles.h"

TEST(FrontendMenuIds, DecodeIgnoresLowBitsAndChecksRanges)
{
    // Rows fill in value for fixed commands and index for the two list kinds; the other column is
    // a placeholder that the loop does not compare.
    struct Case {
        uint32_t id;
        MenuCommandKind kind;
        unsigned value;
        size_t index;
    };
    // clang-format off
    const Case cases[] = {
        {0x0010, MenuCommandKind::Fixed, MENU_EVENT_LOG, 0},
        {0x0037, MenuCommandKind::Fixed, MENU_DUPLICATE_SESSION, 0},  // low bits are the platform's
        {0x019F, MenuCommandKind::Fixed, MENU_PASTE, 0},
        {0x0080, MenuCommandKind::None, 0, 0},
        {0x0200, MenuCommandKind::None, 0, 0},  // the separator is no command
        {0x0400, MenuCommandKind::Special, 0, 0},
        {0x0430, MenuCommandKind::Special, 0, 3},
        {0x0800, MenuCommandKind::Special, 0, 64},
        {0x0801, MenuCommandKind::None, 0, 0},
        {0x0FFF, MenuCommandKind::None, 0, 0},
        {0x1000, MenuCommandKind::SavedSession, 0, 0},
        {0x1010, MenuCommandKind::SavedSession, 0, 1},
        {0x4FF0, MenuCommandKind::SavedSession, 0, 1023},
        {0x5000, MenuCommandKind::None, 0, 0},
        {0xF060, MenuCommandKind::None, 0, 0},  // SC_CLOSE goes to the platform
    };
    // clang-format on
    for (const Case& c : cases) {
        // List ids step by 16, so 0x0430 is special command (0x430 - 0x400) / 16 = 3 and 0x4FF0 is
        // session 1023. The upper limit for specials is tested on the full id: 0x0800 is accepted,
        // 0x0801 is not.
        MenuCommand m = menu_command_decode(c.id);
        EXPECT_EQ(int(m.kind), int(c.kind)) << std::hex << c.id;
        if (c.kind == MenuCommandKind::Fixed) {
            EXPECT_EQ(m.value, c.value) << std::hex << c.id;
        }
        if (c.kind == MenuCommandKind::Special || c.kind == MenuCommandKind::SavedSession) {
            EXPECT_EQ(m.index, c.index) << std::hex << c.id;
        }
    }
    // Session numbers start at 1 here although the decoded index starts at 0, so 1 gives the id
    // that decodes to 0. Special commands count from 0 in both directions.
    EXPECT_EQ(menu_saved_session_id(1), 0x1000u);
    EXPECT_EQ(menu_saved_session_id(1024), 0x4FF0u);
    EXPECT_EQ(menu_special_id(5), 0x0450u);
}

TEST(FrontendMenuIds, SavedSessionCountSkipsDefaultsAndStopsAt1024)
{
    // An empty list must give 0 and not wrap below it when the default entry is subtracted.
    EXPECT_EQ(menu_saved_session_count(0), 0u);
    EXPECT_EQ(menu_saved_session_count(1), 0u);  // only "Default Settings"
    EXPECT_EQ(menu_saved_session_count(3), 2u);
    EXPECT_EQ(menu_saved_session_count(1025), 1024u);
    EXPECT_EQ(menu_saved_session_count(1030), 1024u);
}

namespace {

// The walk is a template that reads name and code, so a local type with those two fields is enough
// to drive it.
struct Entry {
    const char* name;
    int code;
};

// Writes down the walk's calls in order, so one comparison checks nesting, names and ids together.
struct RecordingSink {
    std::vector<std::string> ops;
    void separator() { ops.push_back("sep"); }
    void begin_submenu(const char* n) { ops.push_back(std::string("begin ") + n); }
    void end_submenu() { ops.push_back("end"); }
    void item(const char* n, unsigned id)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X", id);
        ops.push_back(std::string(n) + "=" + buf);
    }
};

}  // namespace

TEST(FrontendSpecialMenu, NestedListGivesItemsByPosition)
{
    // clang-format off
    const Entry list[] = {
        {"Break", 1},
        {nullptr, SPECIAL_CODE_SEPARATOR},
        {"Signals", SPECIAL_CODE_SUBMENU},
        {"INT", 23},
        {"TERM", 28},
        {nullptr, SPECIAL_CODE_END},
        {"Ping", 15},
        {nullptr, SPECIAL_CODE_END},
        {"after the end", 6},
    };
    // clang-format on
    RecordingSink sink;
    size_t count = special_menu_walk(list, sizeof list / sizeof list[0], sink);
    // The walk stops at the entry in position 7 that closes the outer level, so "after the end" is
    // not reached. Separators and submenu marks use up positions as well: INT is entry 3 and gets
    // 0x0430, Ping is entry 6 and gets 0x0460.
    EXPECT_EQ(count, 7u);
    const std::vector<std::string> want = {"Break=0400", "sep", "begin Signals", "INT=0430",
                                           "TERM=0440",  "end", "Ping=0460"};
    EXPECT_EQ(sink.ops, want);
}

TEST(FrontendSpecialMenu, EmptyAndUnterminatedLists)
{
    RecordingSink sink;
    // The type is named because it cannot be deduced from nullptr. A null list counts as empty
    // whatever length is passed.
    EXPECT_EQ(special_menu_walk<Entry>(nullptr, 10, sink), 0u);
    const Entry only_end[] = {{nullptr, SPECIAL_CODE_END}};
    EXPECT_EQ(special_menu_walk(only_end, 1, sink), 0u);
    EXPECT_TRUE(sink.ops.empty());

    // A list that never closes stops at the limit and closes what it opened.
    const Entry open[] = {{"Sub", SPECIAL_CODE_SUBMENU}, {"A", 1}, {"B", 2}};
    EXPECT_EQ(special_menu_walk(open, 3, sink), 2u);
    const std::vector<std::string> want = {"begin Sub", "A=0410", "B=0420", "end"};
    EXPECT_EQ(sink.ops, want);
}

TEST(FrontendRemoteExit, CloseOnExitDecides)
{
    using A = RemoteExitAction;
    // A session that has already ended is ignored before the other two values matter. A code of -1
    // means there is no exit yet, and INT_MAX is treated apart from ordinary codes: COE_NORMAL
    // then keeps the window, without a notice.
    struct Case {
        bool ended;
        int code, coe;
        A want;
    };
    // clang-format off
    const Case cases[] = {
        {true, 0, COE_ALWAYS, A::Ignore},
        {false, -1, COE_ALWAYS, A::Ignore},  // still connected
        {false, 0, COE_ALWAYS, A::Quit},
        {false, INT_MAX, COE_ALWAYS, A::Quit},
        {false, 0, COE_NORMAL, A::Quit},
        {false, 7, COE_NORMAL, A::Quit},  // a non-zero status is still a clean exit
        {false, INT_MAX, COE_NORMAL, A::KeepSilently},
        {false, 0, COE_NEVER, A::KeepWithNotice},
        {false, INT_MAX, COE_NEVER, A::KeepSilently},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(int(remote_exit_decision(c.ended, c.code, c.coe)), int(c.want))
            << c.ended << " " << c.code << " " << c.coe;
}

TEST(FrontendTimer, DelayIsAtLeastOneAndSurvivesTheWrap)
{
    // The arguments are the due time and the current time. A delay of 0 is raised to 1.
    EXPECT_EQ(frontend_timer_delay(1000, 900), 100u);
    EXPECT_EQ(frontend_timer_delay(900, 900), 1u);
    EXPECT_EQ(frontend_timer_delay(800, 900), 1u);  // already due
    // The difference is taken modulo 2^32, so 0x10 - 0xFFFFFFF0 is 0x20. Swapped, it reads as 0x20
    // in the past and gives the minimum.
    EXPECT_EQ(frontend_timer_delay(0x00000010u, 0xFFFFFFF0u), 0x20u);
    EXPECT_EQ(frontend_timer_delay(0xFFFFFFF0u, 0x00000010u), 1u);
}

TEST(FrontendTitles, SessionAndInactiveTitles)
{
    // The host name is used when no title is configured; a configured title replaces the whole
    // text.
    EXPECT_EQ(session_window_title("", "host.example", "Vireo"), "host.example - Vireo");
    EXPECT_EQ(session_window_title("Mine", "host.example", "Vireo"), "Mine");
    EXPECT_EQ(inactive_window_title("Vireo"), "Vireo (inactive)");
    // The name is cut to 70 characters before the suffix is added, so the suffix survives.
    EXPECT_EQ(inactive_window_title(std::string(80, 'x')), std::string(70, 'x') + " (inactive)");
}

TEST(FrontendWindowSize, InitialGuessIsLimitedByTheMonitor)
{
    PixelSize s = initial_window_size(80, 24, 1280, 1024);
    // The guess is 80 * 10 + 25 wide and 24 * 20 + 28 high. For 200 x 60 that would be 2025 x
    // 1228, so both sides are cut to the monitor.
    EXPECT_EQ(s.width, 825);
    EXPECT_EQ(s.height, 508);
    s = initial_window_size(200, 60, 1280, 1024);
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 1024);
    // The frame is what the window has beyond its client area, 825 - 800 = 25 and 508 - 480 = 28.
    // To it come the border on both sides and the cells, 80 * 8 and 24 * 16.
    PixelSize f = fitted_window_size({825, 508}, {800, 480}, 1, 8, 16, 80, 24);
    EXPECT_EQ(f.width, 25 + 2 + 640);
    EXPECT_EQ(f.height, 28 + 2 + 384);
}

TEST(FrontendPaint, DamagedPixelsToCells)
{
    // A 2-pixel border and 8 x 16 cells.
    EXPECT_EQ(damaged_cells(2, 2, 10, 18, 2, 2, 8, 16), (CellRect{0, 0, 0, 0}));
    // Right and bottom are exclusive: at 11 the last damaged pixel is 10, and (10 - 2) / 8 is cell
    // 1, while 10 still ends in cell 0.
    EXPECT_EQ(damaged_cells(2, 2, 11, 19, 2, 2, 8, 16), (CellRect{0, 0, 1, 1}));
    EXPECT_EQ(damaged_cells(0, 0, 1, 1, 2, 2, 8, 16), (CellRect{-1, -1, -1, -1}));  // the border only
    // (100 - 2) / 8 is 12 and (641 - 2) / 8 is 79. Cells of zero width give an empty rectangle, as
    // the next check shows.
    EXPECT_EQ(damaged_cells(100, 50, 642, 386, 2, 2, 8, 16), (CellRect{12, 3, 79, 23}));
    EXPECT_EQ(damaged_cells(0, 0, 10, 10, 0, 0, 0, 16), (CellRect{}));
}

TEST(FrontendWindowStyles, LockSizeScrollBarAndFullScreen)
{
    SessionConfig cfg = config_defaults();
    cfg.ScrollBar = 1;
    cfg.ScrollBarFullScreen = 0;
    cfg.LockSize = 0;
    cfg.AlwaysOnTop = 1;
    cfg.SunkenEdge = 0;
    WindowStyleWish w = window_style_wish(cfg, false);
    EXPECT_TRUE(w.vertical_scroll_bar && w.sizing_frame && w.maximise_box && w.topmost);
    EXPECT_FALSE(w.client_edge);
    // Full screen takes the scroll bar from ScrollBarFullScreen instead of ScrollBar and drops the
    // sizing frame, but keeps the maximise box. Just LockSize removes that.
    w = window_style_wish(cfg, true);
    EXPECT_FALSE(w.vertical_scroll_bar);
    EXPECT_FALSE(w.sizing_frame);
    EXPECT_TRUE(w.maximise_box);
    cfg.LockSize = 1;
    w = window_style_wish(cfg, false);
    EXPECT_FALSE(w.sizing_frame);
    EXPECT_FALSE(w.maximise_box);
}

TEST(FrontendNetEvents, ReadWaitsOthersGoAtOnceOlderFirst)
{
    NetEventQueue q;
    std::vector<std::pair<uintptr_t, uint32_t>> got;
    auto deliver = [&](uintptr_t h, uint32_t w) { got.push_back({h, w}); };

    q.on_message(5, NetEventQueue::read_event, deliver);
    EXPECT_TRUE(got.empty());  // held back until the queue is drained
    EXPECT_TRUE(q.has_pending());

    // A second read delivers the older one first and is held itself.
    q.on_message(6, NetEventQueue::read_event | (10054u << 16), deliver);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 5u);

    // A close is delivered at once, after the pending read.
    q.on_message(7, 32, deliver);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].first, 6u);
    // The upper 16 bits carry the error code and must come through the wait unchanged.
    EXPECT_EQ(got[1].second >> 16, 10054u);
    EXPECT_EQ(got[2].first, 7u);
    EXPECT_FALSE(q.has_pending());
}

TEST(FrontendNetEvents, NoReentryAndNothingLostDuringDelivery)
{
    NetEventQueue q;
    std::vector<uintptr_t> got;
    int depth = 0, max_depth = 0;
    // A std::function, because the callback passes itself to on_message again and a lambda cannot
    // name itself. The depth counter shows whether a delivery ever starts inside another.
    std::function<void(uintptr_t, uint32_t)> deliver = [&](uintptr_t h, uint32_t) {
        ++depth;
        max_depth = std::max(max_depth, depth);
        got.push_back(h);
        if (h == 1) {
            // A modal loop inside the socket layer sees two more messages.
            q.on_message(2, 32, deliver);
            q.on_message(3, 16, deliver);
        }
        --depth;
    };
    // Messages 2 and 3 arrive while 1 is being delivered, so they must wait until it returns and
    // then go out in order, before this call ends.
    q.on_message(1, 32, deliver);
    EXPECT_EQ(max_depth, 1);
    EXPECT_EQ(got, (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_FALSE(q.has_pending());
}

namespace {
// Lives outside the tests because add_call is passed as a plain function pointer and can capture
// nothing; a test that checks it has to reset it first.
uintptr_t call_sum = 0;
void add_call(uintptr_t a, uintptr_t b, uintptr_t c) { call_sum += a + b + c; }
}  // namespace

TEST(FrontendMainThreadCalls, OnlyQueuedRecordsRunAndOnlyOnce)
{
    MainThreadCalls calls;
    uintptr_t t = calls.queue(add_call, 1, 2, 3);
    // A token must match exactly; one near a queued record, or zero, finds nothing.
    EXPECT_EQ(calls.take(t + 4), nullptr);
    EXPECT_EQ(calls.take(0), nullptr);
    MainThreadCall foreign{add_call, 9, 9, 9};
    // Even the address of a well-formed record is refused if queue did not hand it out.
    EXPECT_EQ(calls.take(reinterpret_cast<uintptr_t>(&foreign)), nullptr);
    // Taking a record passes its ownership to the caller and does not run it; the call is made by
    // hand below.
    std::unique_ptr<MainThreadCall> rec = calls.take(t);
    ASSERT_NE(rec, nullptr);
    call_sum = 0;
    rec->function(rec->a, rec->b, rec->c);
    EXPECT_EQ(call_sum, 6u);
    EXPECT_EQ(calls.take(t), nullptr);  // a replayed message finds nothing
}

TEST(FrontendMainThreadCalls, QueuedFromOtherThreads)
{
    MainThreadCalls calls;
    // Sized in advance so that the threads write to separate slots, k * 100 + i, and need no lock
    // for the vector itself.
    std::vector<uintptr_t> tokens(400);
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&, k] {
            for (int i = 0; i < 100; ++i)
                tokens[size_t(k * 100 + i)] = calls.queue(add_call, uintptr_t(i), 0, 0);
        });
    // The tokens may be read only after the joins.
    for (std::thread& th : threads)
        th.join();
    size_t taken = 0;
    // Each record is freed at the end of its statement. A total of 400 means that no concurrent
    // queue call lost a record.
    for (uintptr_t t : tokens)
        taken += calls.take(t) != nullptr;
    EXPECT_EQ(taken, 400u);
}

TEST(FrontendWaitChunks, AtMost63PerChunk)
{
    EXPECT_TRUE(wait_chunks(0).empty());
    // A chunk is a start and a length: 64 handles spill one into a second chunk, and 130 split as
    // 63, 63 and 4.
    EXPECT_EQ(wait_chunks(63), (std::vector<WaitChunk>{{0, 63}}));
    EXPECT_EQ(wait_chunks(64), (std::vector<WaitChunk>{{0, 63}, {63, 1}}));
    EXPECT_EQ(wait_chunks(130), (std::vector<WaitChunk>{{0, 63}, {63, 63}, {126, 4}}));
}
