// The terminal window: its class, titles, pointer and the messages the
// start-up and main-loop code owns (commands, timer, socket events, calls
// handed to the main thread, closing).
#include <ctime>

#include "frontend/dialog_controls.h"
#include "frontend/draw.h"
#include "frontend/frontend.h"
#include "frontend/keys.h"
#include "frontend/logic/menu_ids.h"
#include "frontend/logic/session_logic.h"
#include "frontend/services.h"

namespace {

// Routes the terminal window's messages and holds the state the front end shares.
// frontend_window_proc offers each message to the key, mouse and sizing handlers in turn and deals
// with the rest itself or passes it to Windows. Work for the main thread is queued as a record and
// announced by a posted message, whose handler takes the record out and runs it. The two titles
// are stored separately, and the window's text shows whichever suits its minimised state. Closing
// leads through WM_CLOSE and WM_DESTROY to the quit message.
HCURSOR busy_cursor(int state)
{
    switch (state) {
    case 1:
        return LoadCursor(nullptr, IDC_APPSTARTING);
    case 2:
        return LoadCursor(nullptr, IDC_WAIT);
    default:
        return LoadCursor(nullptr, IDC_IBEAM);
    }
}

// The damaged area gets the default background at once; the terminal
// redraws the cells in it at its next screen update.
void paint(HWND hwnd)
{
    FrontEndState& fe = frontend_state();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // Palette colours only mean something with the palette selected.
    HPALETTE old_palette = frontend_drawer().select_palette_into(dc);
    HBRUSH brush = CreateSolidBrush(frontend_drawer().colour(PAL_DEFAULT_BG));
    FillRect(dc, &ps.rcPaint, brush);
    DeleteObject(brush);
    // The palette has to come out again before EndPaint gives the context back.
    TerminalDrawer::restore_palette_on(dc, old_palette);
    EndPaint(hwnd, &ps);
    // The window can be painted before a terminal exists; it then shows just the background.
    if (fe.terminal) {
        CellRect c = damaged_cells(ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom,
                                   fe.offset_width, fe.offset_height, fe.font_width, fe.font_height);
        terminal_paint(fe.terminal.get(), nullptr, c.left, c.top, c.right, c.bottom, false);
    }
}

bool window_is_iconic()
{
    HWND w = frontend_state().window;
    return w && IsIconic(w);
}

void on_close(HWND hwnd)
{
    FrontEndState& fe = frontend_state();
    ShowCursor(TRUE);
    // The question is asked only while the connection is live, so a session that has ended closes
    // at once even with WarnOnClose set. Cancel leaves the window as it is.
    if (fe.config.WarnOnClose && !fe.connection_ended) {
        std::string caption = frontend_caption("%s Exit Confirmation");
        int r = MessageBoxA(hwnd, "Are you sure you want to close this session?", caption.c_str(),
                            MB_ICONWARNING | MB_OKCANCEL);
        if (r == IDCANCEL)
            return;
    }
    DestroyWindow(hwnd);
}

void on_call_in_main_thread(LPARAM lparam)
{
    // Only records this process queued are run: the message can come from
    // any process on the desktop.
    std::unique_ptr<MainThreadCall> rec = frontend_state().main_thread_calls.take(uintptr_t(lparam));
    if (rec && rec->function)
        rec->function(rec->a, rec->b, rec->c);
}

}  // namespace

int ProgramFlags = 0;

FrontEndState& frontend_state()
{
    // Built at the first call and kept until the process ends, so references to it stay valid
    // throughout.
    static FrontEndState state;
    return state;
}

bool frontend_register_window_class(HINSTANCE instance)
{
    WNDCLASSW wc = {};
    wc.style = 0;
    wc.lpfnWndProc = frontend_window_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(ICON_RESOURCE));
    wc.hCursor = LoadCursor(nullptr, IDC_IBEAM);
    // Without a class brush Windows does not fill the background itself; paint does that, and
    // WM_ERASEBKGND reports the work as done.
    wc.hbrBackground = nullptr;
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = WINDOW_CLASS_NAME;
    return RegisterClassW(&wc) != 0;
}

// Returns at once; fn runs later, when the window procedure handles the message, even if the
// caller is already on the main thread. False means that fn will not run, either because there is
// no window yet or because posting failed.
bool frontend_call_in_main_thread(void (*fn)(uintptr_t, uintptr_t, uintptr_t), uintptr_t a, uintptr_t b, uintptr_t c)
{
    FrontEndState& fe = frontend_state();
    // Queued before posting, since the main thread may handle the message before PostMessageW has
    // returned here.
    uintptr_t token = fe.main_thread_calls.queue(fn, a, b, c);
    if (fe.window && PostMessageW(fe.window, MSG_CALL_IN_MAIN_THREAD, 0, LPARAM(token)))
        return true;
    fe.main_thread_calls.take(token);  // not posted: drop the record again
    return false;
}

void frontend_show_busy_state(int state)
{
    FrontEndState& fe = frontend_state();
    fe.busy_state = state;
    HCURSOR cur = busy_cursor(state);
    // The class cursor is what Windows sets at later pointer movements. SetCursor below shows a
    // busy pointer at once, without waiting for the mouse to move.
    if (fe.window)
        SetClassLongPtrW(fe.window, GCLP_HCURSOR, LONG_PTR(cur));
    if (state != 0)
        SetCursor(cur);
}

void frontend_show_window_title(const char* title)
{
    FrontEndState& fe = frontend_state();
    // Stored even when it is not shown, because on_size in sizing.cpp takes the text from here
    // when the window is restored.
    fe.window_title = title;
    if (fe.window && (!window_is_iconic() || fe.config.WinNameAlways))
        SetWindowTextA(fe.window, title);
}

void frontend_show_icon_title(const char* title)
{
    FrontEndState& fe = frontend_state();
    fe.icon_title = title;
    // The exact opposite of the condition in frontend_show_window_title, so for a given window
    // state only one of the two titles is written. A minimised window with WinNameAlways set keeps
    // the window title.
    if (fe.window && window_is_iconic() && !fe.config.WinNameAlways)
        SetWindowTextA(fe.window, title);
}

void frontend_set_titles(const std::string& title)
{
    frontend_show_window_title(title.c_str());
    frontend_show_icon_title(title.c_str());
}

// The order matters: a message that one of the first three handlers claims never reaches the
// switch. Inside the switch, return ends the handling, while break goes on to DefWindowProcW.
LRESULT CALLBACK frontend_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    LRESULT key_result = 0;
    if (frontend_key_message(hwnd, message, wparam, lparam, &key_result))
        return key_result;
    if (frontend_mouse_message(hwnd, message, wparam, lparam))
        return 0;
    LRESULT sizing_result = 0;
    if (frontend_sizing_message(hwnd, message, wparam, lparam, &sizing_result))
        return sizing_result;
    switch (message) {
    case WM_HELP:
        if (!frontend_state().box_help_topic.empty())
            frontend_open_help(hwnd, frontend_state().box_help_topic);
        return TRUE;
    case WM_DESTROYCLIPBOARD:
        frontend_clipboard_lost();
        return 0;
    case MSG_IGNORE_CLIPBOARD:
        frontend_state().ignore_clipboard_loss = lparam != 0;
        return 0;
    case WM_VSCROLL:
        frontend_scroll_message(wparam);
        return 0;
    case WM_COMMAND:
    case WM_SYSCOMMAND:
        // Commands that are not the front end's own must go on to DefWindowProcW, which carries
        // out the system ones such as move, minimise and close.
        if (frontend_menu_command(wparam, lparam))
            return 0;
        break;
    case WM_INITMENUPOPUP: {
        FrontEndState& fe = frontend_state();
        HMENU opening = HMENU(wparam);
        // The list is rebuilt just before either copy of the submenu opens, so it shows the
        // sessions as they are at that moment.
        if (opening == fe.saved_sessions_menu[MENU_SYSTEM] || opening == fe.saved_sessions_menu[MENU_CONTEXT])
            frontend_rebuild_saved_sessions_menu();
        break;
    }
    case WM_TIMER:
        if (wparam == FRONTEND_TIMER_ID) {
            frontend_on_timer();
            return 0;
        }
        break;
    case MSG_NET_EVENT:
        frontend_on_net_event(wparam, lparam);
        return 0;
    case MSG_CALL_IN_MAIN_THREAD:
        on_call_in_main_thread(lparam);
        return 0;
    case WM_PAINT:
        paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_QUERYNEWPALETTE:
        if (frontend_drawer().palette_changed())
            InvalidateRect(hwnd, nullptr, TRUE);
        return frontend_drawer().has_logical_palette() ? TRUE : FALSE;
    case WM_PALETTECHANGED:
        // Our own realisation sends this too: nothing to do then.
        if (HWND(wparam) != hwnd && frontend_drawer().palette_changed())
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SYSCOLORCHANGE:
        if (frontend_drawer().system_colours_changed())
            InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_CLOSE:
        on_close(hwnd);
        return 0;
    case WM_DESTROY:
        ShowCursor(TRUE);
        // Ends the main loop once the window is gone, whether or not on_close was what destroyed
        // it.
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}
