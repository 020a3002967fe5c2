// vireo.exe running Raw sessions to a local listener: the window a
// configuration gives, closing with and without the warning, foreign
// main-thread call messages, and Duplicate Session handing the whole
// configuration to a second vireo.exe.
#include "tests/win32/window_fixture.h"

#include <gtest/gtest.h>

using namespace frontend_test;

namespace {

// A Raw session to the listener, with settings that all show in the window.
SessionConfig visible_config(int port)
{
    SessionConfig cfg = raw_session_config(port);
    cfg.TermWidth = 100;
    cfg.TermHeight = 30;
    cfg.WindowBorder = 3;
    cfg.WinTitle = "Copy test";
    cfg.ScrollBar = 0;
    cfg.AlwaysOnTop = 1;
    cfg.SunkenEdge = 1;
    cfg.LockSize = 1;
    return cfg;
}

// What the window shows of visible_config().
void expect_visible_config(HWND w)
{
    EXPECT_EQ(window_text(w), "Copy test");
    LONG style = GetWindowLongW(w, GWL_STYLE);
    LONG ex = GetWindowLongW(w, GWL_EXSTYLE);
    EXPECT_FALSE(style & WS_VSCROLL);     // ScrollBar 0
    EXPECT_FALSE(style & WS_THICKFRAME);  // LockSize 1
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);     // AlwaysOnTop
    EXPECT_TRUE(ex & WS_EX_CLIENTEDGE);  // SunkenEdge
    // The client area is the text grid of 100 x 30 cells plus the border
    // of 3 pixels on each side.
    SIZE c = client_size(w);
    int cell_w = (c.cx - 6) / 100, cell_h = (c.cy - 6) / 30;
    EXPECT_EQ(c.cx, 6 + 100 * cell_w) << c.cx;
    EXPECT_EQ(c.cy, 6 + 30 * cell_h) << c.cy;
    EXPECT_GE(cell_w, 4);
    EXPECT_GE(cell_h, 6);
}

// A terminal window titled `title` of any process other than `not_pid`.
HWND find_other_terminal(const char* title, DWORD not_pid, DWORD* pid)
{
    DWORD t0 = GetTickCount();
    while (GetTickCount() - t0 < WAIT_MS) {
        HWND w = nullptr;
        while ((w = FindWindowExA(nullptr, w, "Vireo", title)) != nullptr) {
            DWORD p = 0;
            GetWindowThreadProcessId(w, &p);
            if (p != not_pid) {
                *pid = p;
                return w;
            }
        }
        Sleep(50);
    }
    return nullptr;
}

}  // namespace

TEST(FrontendProcess, DuplicateSessionCopiesTheConfigurationToANewProcess)
{
    Listener server;
    ASSERT_NE(server.port(), 0);
    SessionConfig cfg = visible_config(server.port());
    SessionWindow parent(cfg);
    ASSERT_TRUE(parent.open());
    HWND pw = parent.window();
    expect_visible_config(pw);
    EXPECT_TRUE(server.accept_one(5000));  // the parent's connection

    PostMessageW(pw, WM_COMMAND, 0x0030, 0);  // Duplicate Session
    DWORD child_pid = 0;
    HWND cw = find_other_terminal("Copy test", parent.pid(), &child_pid);
    ASSERT_NE(cw, nullptr);
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, child_pid);
    ASSERT_NE(child, nullptr);
    expect_visible_config(cw);
    SIZE a = client_size(pw), b = client_size(cw);
    EXPECT_EQ(a.cx, b.cx);
    EXPECT_EQ(a.cy, b.cy);
    // Host, port and protocol came along: the child connects to the same place.
    EXPECT_TRUE(server.accept_one(5000));

    // Without WarnOnClose both close at once and end cleanly.
    PostMessageW(cw, WM_CLOSE, 0, 0);
    PostMessageW(pw, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(child, WAIT_MS), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(code, 0u);
    if (code == 99 || code == STILL_ACTIVE)
        TerminateProcess(child, 99);
    CloseHandle(child);
    EXPECT_EQ(parent.exit_code(), 0);
}

TEST(FrontendProcess, ForeignMainThreadCallIsIgnored)
{
    Listener server;
    ASSERT_NE(server.port(), 0);
    SessionWindow v(visible_config(server.port()));
    ASSERT_TRUE(v.open());
    HWND w = v.window();
    // A record this process never queued: a pointer to nowhere and one to
    // something that is no record of the window's process.
    static char junk[64];
    PostMessageW(w, 0x8004, 0, LPARAM(0x00001000));
    PostMessageW(w, 0x8004, 0, LPARAM(junk));
    DWORD_PTR r = 0;
    EXPECT_NE(SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r), 0);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(v.exit_code(200), -1);  // still running
    EXPECT_EQ(v.close(), 0);
}

TEST(FrontendProcess, WarnOnCloseAsksAndCancelKeepsTheWindow)
{
    Listener server;
    ASSERT_NE(server.port(), 0);
    SessionConfig cfg = visible_config(server.port());
    cfg.WarnOnClose = 1;
    SessionWindow v(cfg);
    ASSERT_TRUE(v.open());
    HWND w = v.window();

    PostMessageW(w, WM_CLOSE, 0, 0);
    HWND box = v.wait_box("Vireo Exit Confirmation");
    ASSERT_NE(box, nullptr);
    EXPECT_NE(child_texts(box).find("Are you sure you want to close this session?"), std::string::npos);
    dismiss(box, IDCANCEL);
    EXPECT_EQ(v.exit_code(500), -1);
    EXPECT_TRUE(IsWindow(w));

    PostMessageW(w, WM_CLOSE, 0, 0);
    box = v.wait_box("Vireo Exit Confirmation");
    ASSERT_NE(box, nullptr);
    dismiss(box, IDOK);
    EXPECT_EQ(v.exit_code(), 0);
}

TEST(FrontendProcess, ReceivedDataReachesTheTerminalAndItsRepliesGoBack)
{
    Listener server;
    SessionConfig cfg = visible_config(server.port());
    // Raw sessions edit lines locally by default, which would hold the
    // reply back until Return.
    cfg.LocalEdit = FORCE_OFF;
    cfg.LocalEcho = FORCE_OFF;
    SessionWindow v(cfg);
    ASSERT_TRUE(v.open(&server));
    // A device status request: the terminal answers "all well" through the
    // line discipline and the backend.
    ASSERT_TRUE(server.send_text("\x1b[5n"));
    EXPECT_EQ(server.receive(4, 5000), "\x1b[0n");
}

TEST(FrontendProcess, RemoteCloseWithCloseOnExitNeverKeepsAnInactiveWindow)
{
    Listener server;
    ASSERT_NE(server.port(), 0);
    SessionConfig cfg = visible_config(server.port());
    cfg.WinTitle = "";
    Handover h(cfg);
    Vireo v;
    ASSERT_TRUE(v.start(h.argument(), true));
    HWND w = v.wait_window([](HWND x) { return class_name(x) == "Vireo" && window_text(x) == "127.0.0.1 - Vireo"; });
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(server.accept_one(5000));
    server.close_accepted();

    // A clean end with CloseOnExit Never: the notice, then the inactive title.
    HWND box = v.wait_box("Vireo");
    ASSERT_NE(box, nullptr);
    EXPECT_NE(child_texts(box).find("Connection closed by remote host"), std::string::npos);
    dismiss(box, IDOK);
    HWND inactive = v.wait_window([](HWND x) { return window_text(x) == "Vireo (inactive)"; });
    EXPECT_EQ(inactive, w);
    EXPECT_EQ(v.exit_code(300), -1);  // the window stays

    // Restart Session reconnects with the same configuration.
    PostMessageW(w, WM_COMMAND, 0x0040, 0);
    EXPECT_TRUE(server.accept_one(5000));
    EXPECT_NE(v.wait_window([](HWND x) { return window_text(x) == "127.0.0.1 - Vireo"; }), nullptr);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(v.exit_code(), 0);
}

namespace {

// A saved session written straight into the registry the way the settings
// store keeps it, removed again at the end.
class SavedSession {
public:
    SavedSession(const char* name, int port, const char* title) : path_(std::string(kSessions) + "\\" + name)
    {
        HKEY k = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS)
            return;
        text(k, "HostName", "127.0.0.1");
        text(k, "Protocol", "raw");
        text(k, "WinTitle", title);
        number(k, "PortNumber", DWORD(port));
        number(k, "WarnOnClose", 0);
        number(k, "CloseOnExit", 0);
        RegCloseKey(k);
        ok_ = true;
    }
    ~SavedSession() { RegDeleteKeyA(HKEY_CURRENT_USER, path_.c_str()); }
    bool ok() const { return ok_; }

private:
    static constexpr const char* kSessions = "Software\\Marrowby\\Vireo\\Sessions";
    static void text(HKEY k, const char* name, const char* value)
    {
        RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD(std::strlen(value) + 1));
    }
    static void number(HKEY k, const char* name, DWORD value)
    {
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    std::string path_;
    bool ok_ = false;
};

}  // namespace

TEST(FrontendProcess, SavedSessionMenuItemStartsThatSession)
{
    Listener server;
    // "!" sorts before the names other tests may store.
    SavedSession saved("!frontend-saved", server.port(), "From the menu");
    ASSERT_TRUE(saved.ok());
    SessionWindow v(visible_config(server.port()));
    ASSERT_TRUE(v.open(&server));
    HWND w = v.window();

    // The first saved session of the submenu, as the menu sends it.
    PostMessageW(w, WM_SYSCOMMAND, 0x1000, 0);
    DWORD pid = 0;
    HWND other = find_other_terminal("From the menu", v.pid(), &pid);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(server.accept_one(5000));
    PostMessageW(other, WM_CLOSE, 0, 0);
    EXPECT_EQ(v.close(), 0);
}

TEST(FrontendProcess, RefusedConnectionShowsTheFatalErrorBox)
{
    int port = 0;
    {
        Listener gone;  // a port that was just free: nothing listens on it now
        port = gone.port();
    }
    ASSERT_NE(port, 0);
    SessionConfig cfg = visible_config(port);  // CloseOnExit Never
    Handover h(cfg);
    Vireo v;
    ASSERT_TRUE(v.start(h.argument(), true));
    // A backend that reports the end as a clean exit first gets the
    // remote-close notice; the error box follows.
    HWND box = nullptr;
    for (int i = 0; i < 2 && !box; ++i) {
        HWND b = v.wait_window([](HWND x) {
            return class_name(x) == "#32770" && (window_text(x) == "Vireo Fatal Error" || window_text(x) == "Vireo");
        });
        ASSERT_NE(b, nullptr);
        if (window_text(b) == "Vireo Fatal Error")
            box = b;
        else
            dismiss(b, IDOK);
        Sleep(100);
    }
    ASSERT_NE(box, nullptr);
    dismiss(box, IDOK);
    // The window stays with the session closed.
    HWND w = v.wait_window([](HWND x) { return class_name(x) == "Vireo" && window_text(x) == "Vireo (inactive)"; });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(v.exit_code(300), -1);
    PostMessageW(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(v.exit_code(), 0);
}

TEST(FrontendProcess, SpecialCommandMenuItemsReachTheBackend)
{
    Listener server;
    SessionConfig cfg = visible_config(server.port());
    cfg.Protocol = PROT_TELNET;
    cfg.PassiveTelnet = 1;  // nothing on the wire but what the menu sends
    SessionWindow v(cfg);
    ASSERT_TRUE(v.open(&server));
    HWND w = v.window();
    // Beyond the end of the list: ignored. Entry 0 of Telnet's list is
    // "Are You There", sent as IAC AYT.
    PostMessageW(w, WM_SYSCOMMAND, 0x0800, 0);
    PostMessageW(w, WM_SYSCOMMAND, 0x0400, 0);
    EXPECT_EQ(server.receive(2, 5000), "\xFF\xF6");
    EXPECT_EQ(v.close(), 0);
}

TEST(FrontendProcess, SessionLogGetsTheTerminalOutput)
{
    std::string path = temp_path("vireo-frontend-log-");
    DeleteFileA(path.c_str());

    Listener server;
    SessionConfig cfg = visible_config(server.port());
    cfg.LogType = 2;       // all session output
    cfg.LogFileClash = 1;  // overwrite without asking
    cfg.LogFlush = 1;
    cfg.LogFileName = filename_from_text(path);
    {
        SessionWindow v(cfg);
        ASSERT_TRUE(v.open(&server));
        ASSERT_TRUE(server.send_text("logged words\r\n"));
        std::string got;
        for (int i = 0; i < 100 && got.find("logged words") == std::string::npos; ++i) {
            Sleep(50);
            got = read_file(path);
        }
        EXPECT_NE(got.find("logged words"), std::string::npos) << got;
        EXPECT_EQ(v.close(), 0);
    }
    DeleteFileA(path.c_str());
}

TEST(FrontendProcess, WindowTimerDrivesTheTimerQueue)
{
    Listener server;
    SessionConfig cfg = visible_config(server.port());
    cfg.Protocol = PROT_TELNET;
    cfg.PassiveTelnet = 1;
    cfg.PingInterval = 1;  // a keepalive every second, from the timer queue
    SessionWindow v(cfg);
    ASSERT_TRUE(v.open(&server));
    // Telnet pings only once the server suppresses go-aheads: WILL SGA,
    // answered with DO SGA.
    ASSERT_TRUE(server.send_text("\xFF\xFB\x03"));
    // Past the client's own negotiation, the keepalive is IAC NOP; two of
    // them show the timer re-arms.
    std::string got;
    DWORD t0 = GetTickCount();
    while (got.find("\xFF\xF1\xFF\xF1") == std::string::npos && GetTickCount() - t0 < 6000)
        got += server.receive(4096, 300);
    EXPECT_NE(got.find("\xFF\xFD\x03"), std::string::npos);
    EXPECT_NE(got.find("\xFF\xF1\xFF\xF1"), std::string::npos);
    EXPECT_EQ(v.close(), 0);
}

TEST(FrontendProcess, DraggingTheBorderShowsTheSizeTipUntilTheDragEnds)
{
    Listener server;
    SessionConfig cfg = raw_session_config(server.port());
    cfg.TermWidth = 80;
    cfg.TermHeight = 24;
    SessionWindow v(cfg);
    ASSERT_TRUE(v.open(&server));
    HWND w = v.window();
    RECT frame;
    GetWindowRect(w, &frame);
    SIZE c = client_size(w);
    int cell_w = c.cx / 80, cell_h = c.cy / 24;
    // The size and move loop as the system runs it: its start, one
    // proposed rectangle ten columns and five rows bigger, its end.
    SendMessageW(w, WM_ENTERSIZEMOVE, 0, 0);
    RECT proposed = frame;
    proposed.right += 10 * cell_w + 1;
    proposed.bottom += 5 * cell_h + 1;
    SendMessageW(w, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&proposed));
    HWND tip = FindWindowW(L"SizeTipClass", nullptr);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(window_text(tip), "90x29");
    EXPECT_TRUE(IsWindowVisible(tip));
    // The dragged edges were moved back onto whole cells.
    EXPECT_EQ(proposed.right - frame.right, 10 * cell_w);
    EXPECT_EQ(proposed.bottom - frame.bottom, 5 * cell_h);
    SendMessageW(w, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_FALSE(IsWindow(tip));
    EXPECT_EQ(v.close(), 0);
}

TEST(FrontendProcess, TheSystemCaretFollowsTheTerminalCursor)
{
    Listener server;
    SessionConfig cfg = raw_session_config(server.port());
    cfg.TermWidth = 80;
    cfg.TermHeight = 24;
    cfg.WindowBorder = 3;
    SessionWindow v(cfg);
    ASSERT_TRUE(v.open(&server));
    HWND w = v.window();
    SetForegroundWindow(w);
    SIZE c = client_size(w);
    int cell_w = (c.cx - 6) / 80, cell_h = (c.cy - 6) / 24;
    // Row 5, column 12 (one-based in the sequence).
    ASSERT_TRUE(server.send_text("\x1b[5;12H"));
    GUITHREADINFO gi = {};
    bool placed = wait_for([&] {
        gi = {};
        gi.cbSize = sizeof gi;
        return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &gi) && gi.hwndCaret == w &&
               gi.rcCaret.left == 3 + 11 * cell_w && gi.rcCaret.top == 3 + 4 * cell_h;
    });
    EXPECT_TRUE(placed) << gi.rcCaret.left << "," << gi.rcCaret.top << " cell " << cell_w << "x" << cell_h;
    EXPECT_EQ(v.close(), 0);
}
