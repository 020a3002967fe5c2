// vireo.exe's window with a Raw session: key and character messages reach
// the server as the terminal's key codes.
#include "tests/win32/window_fixture.h"

#include <gtest/gtest.h>

using namespace frontend_test;

namespace {

SessionConfig raw_config(int port)
{
    SessionConfig cfg = raw_session_config(port);
    cfg.TermHeight = 24;
    cfg.ScrollBar = 1;
    cfg.LocalEcho = FORCE_OFF;
    cfg.LocalEdit = FORCE_OFF;
    return cfg;
}

}  // namespace

TEST(FrontendKeys, KeyMessagesSendTheTerminalsCodes)
{
    Listener server;
    SessionConfig cfg = raw_config(server.port());
    cfg.BackspaceIsDelete = 1;
    SessionWindow v(cfg);
    ASSERT_TRUE(v.open(&server));
    HWND w = v.window();
    // Cursor keys in normal mode, then in application mode once the
    // server asks for it; Backspace as DEL.
    PostMessageW(w, WM_KEYDOWN, VK_UP, 0x00480001);
    PostMessageW(w, WM_KEYDOWN, VK_BACK, 0x000E0001);
    EXPECT_EQ(server.receive(4, 5000), "\x1b[A\x7f");
    ASSERT_TRUE(server.send_text("\x1b[?1h"));
    Sleep(200);
    PostMessageW(w, WM_KEYDOWN, VK_LEFT, 0x004B0001);
    EXPECT_EQ(server.receive(3, 5000), "\x1bOD");
    // A character message of the system's translation is sent as text.
    PostMessageW(w, WM_CHAR, 'q', 0x00100001);
    EXPECT_EQ(server.receive(1, 5000), "q");
    EXPECT_EQ(v.close(), 0);
}
