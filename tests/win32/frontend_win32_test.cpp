// The front end's own Win32 helpers in this process: the chunked wait on
// many events and the configuration hand-over mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "config/session_config.h"
#include "frontend/config_handover.h"
#include "frontend/wait_events.h"

namespace {

struct Events {
    std::vector<HANDLE> h;
    explicit Events(size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            h.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }
    ~Events()
    {
        for (HANDLE e : h)
            CloseHandle(e);
    }
};

}  // namespace

TEST(FrontendWait, FindsTheSignalledHandleInEveryChunk)
{
    Events ev(150);
    for (size_t pick : {size_t(0), size_t(62), size_t(63), size_t(100), size_t(149)}) {
        SetEvent(ev.h[pick]);
        EXPECT_EQ(frontend_wait(ev.h, 2000), int(pick));
        ResetEvent(ev.h[pick]);
    }
    // Nothing signalled: a bounded wait comes back with -1.
    DWORD t0 = GetTickCount();
    EXPECT_EQ(frontend_wait(ev.h, 50), -1);
    EXPECT_LT(GetTickCount() - t0, 1000u);
}

TEST(FrontendWait, WindowInputEndsTheWait)
{
    Events ev(70);
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // make sure the thread has a queue
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 5, 0, 0);
    EXPECT_EQ(frontend_wait(ev.h, 2000), -1);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 5, WM_USER + 5, PM_REMOVE));
    Events few(3);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 6, 0, 0);
    EXPECT_EQ(frontend_wait(few.h, 2000), -1);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 6, WM_USER + 6, PM_REMOVE));
}

TEST(FrontendHandover, WholeRecordRoundTripsAndThePointerIsCleared)
{
    SessionConfig sent = config_defaults();
    // Random contents in every field, so a byte left out would show.
    std::mt19937 rng(7);
    unsigned char* p = reinterpret_cast<unsigned char*>(&sent);
    for (size_t i = 0; i < sizeof sent; ++i)
        p[i] = static_cast<unsigned char>(rng());
    config_sanitise(sent);  // texts and lists end inside their fields
    sent.remote_command_pointer = "points into the sender";

    HANDLE map = config_handover_create(&sent, sizeof sent);
    ASSERT_NE(map, nullptr);
    std::string arg = config_handover_argument(map);
    ASSERT_EQ(arg[0], '&');

    SessionConfig raw{};
    ASSERT_TRUE(config_handover_read(arg.c_str() + 1, &raw, sizeof raw));
    SessionConfig got = config_defaults();
    ASSERT_TRUE(config_receive_copy(got, &raw, sizeof raw));
    EXPECT_EQ(got.remote_command_pointer, nullptr);
    got.remote_command_pointer = sent.remote_command_pointer;
    EXPECT_EQ(std::memcmp(&got, &sent, sizeof sent), 0);

    // The reader closed the handle: reading it again fails.
    EXPECT_FALSE(config_handover_read(arg.c_str() + 1, &raw, sizeof raw));
}

TEST(FrontendHandover, BadHandleTextsFail)
{
    SessionConfig out{};
    for (const char* text : {"", "zz", "0", "12345678 extra"})
        EXPECT_FALSE(config_handover_read(text, &out, sizeof out)) << text;

    // A mapping smaller than the record is refused.
    HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, nullptr);
    ASSERT_NE(small, nullptr);
    std::string arg = config_handover_argument(small);
    EXPECT_FALSE(config_handover_read(arg.c_str() + 1, &out, sizeof out));
    // ... and left open: it was not the hand-over.
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(small, &flags));
    CloseHandle(small);
}
