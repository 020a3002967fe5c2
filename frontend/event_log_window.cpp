// The Event Log window: the bounded store's lines, kept in step while the
// window is open, and their copy to the clipboard.
#include <windows.h>

#include <ctime>
#include <string>
#include <vector>

#include "frontend/config_dialog.h"
#include "frontend/frontend.h"
#include "frontend/logic/event_log.h"
#include "frontend/services.h"

namespace {

// Lists logged events in a dialog and keeps that list in step with a bounded store held for the
// life of the process. frontend_log_event stamps an event, passes the unstamped text to the
// session log and adds the stamped line to the store, whether or not the dialog is open. Opening
// the dialog fills its list from the store; while it stays open, each new event patches the list
// instead, so both ways must give the same rows. The handle in frontend_state() decides between
// them and must be cleared when the dialog goes.
constexpr int LIST_ID = 1001;
constexpr int COPY_ID = 1002;

EventLogStore& store()
{
    static EventLogStore s;
    return s;
}

void copy_selected(HWND hwnd)
{
    HWND list = GetDlgItem(hwnd, LIST_ID);
    int n = int(SendMessageA(list, LB_GETSELCOUNT, 0, 0));
    if (n <= 0) {
        MessageBeep(0);
        return;
    }
    std::vector<int> items(static_cast<size_t>(n));
    SendMessageA(list, LB_GETSELITEMS, WPARAM(n), LPARAM(items.data()));
    std::string text;
    for (int i : items) {
        int len = int(SendMessageA(list, LB_GETTEXTLEN, WPARAM(i), 0));
        // LB_GETTEXT also writes a terminating NUL, hence one byte more than the length: a
        // 5-character line gets 6 bytes and is then cut back to 5. An error length of -1 counts as
        // 0 and adds a blank line.
        std::string line(size_t(len > 0 ? len : 0) + 1, '\0');
        SendMessageA(list, LB_GETTEXT, WPARAM(i), LPARAM(line.data()));
        line.resize(size_t(len > 0 ? len : 0));
        text += line + "\r\n";
    }
    if (OpenClipboard(hwnd)) {
        EmptyClipboard();
        if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1)) {
            char* p = static_cast<char*>(GlobalLock(mem));
            memcpy(p, text.c_str(), text.size() + 1);
            GlobalUnlock(mem);
            // Once this succeeds the system owns the block, so it is not freed here.
            SetClipboardData(CF_TEXT, mem);
        }
        CloseClipboard();
    }
    SendMessageA(list, LB_SETSEL, FALSE, -1);
}

void close_window(HWND hwnd)
{
    FrontEndState& fe = frontend_state();
    // Cleared before the window is destroyed, so that frontend_log_event finds no dialog and sends
    // nothing to a dead list.
    fe.event_log_dialog = nullptr;
    if (fe.window)
        SetActiveWindow(fe.window);
    DestroyWindow(hwnd);
}

INT_PTR CALLBACK event_log_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowTextA(hwnd, frontend_caption("%s Event Log").c_str());
        HWND list = GetDlgItem(hwnd, LIST_ID);
        // Stops are in dialog units, four to an average character: 78 is about 19.5 characters,
        // just past the 19 of the time stamp, whose tab then leads to the event text.
        INT stops[2] = {78, 108};
        SendMessageA(list, LB_SETTABSTOPS, 2, LPARAM(stops));
        SendMessageA(list, WM_SETREDRAW, FALSE, 0);
        const EventLogStore& s = store();
        for (size_t i = 0; i < s.size(); ++i)
            SendMessageA(list, LB_ADDSTRING, 0, LPARAM(s.line(i).c_str()));
        SendMessageA(list, WM_SETREDRAW, TRUE, 0);
        // The size is unsigned, so an empty store needs its own case: 0 - 1 would wrap.
        SendMessageA(list, LB_SETTOPINDEX, WPARAM(s.size() ? s.size() - 1 : 0), 0);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wparam)) {
        case IDOK:
        case IDCANCEL:
            close_window(hwnd);
            return TRUE;
        case COPY_ID:
            if (HIWORD(wparam) == BN_CLICKED || HIWORD(wparam) == BN_DOUBLECLICKED)
                copy_selected(hwnd);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        close_window(hwnd);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void frontend_log_event(const char* text)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_s(&tm, &now);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S\t", &tm);
    session_log_event(frontend_state().log.get(), text);
    EventLogStore& s = store();
    EventLogStore::Change c = s.add(std::string(stamp) + text);
    HWND w = frontend_state().event_log_dialog;
    if (!w)
        return;
    HWND list = GetDlgItem(w, LIST_ID);
    if (c.evicted) {
        // The oldest of the latest lines goes and the count changes.
        size_t at = s.omission_index();
        // From the second eviction on, an omission line already stands at this index. Deleting it
        // moves the oldest of the latest lines up to the same index, where the next delete removes
        // it. On the first eviction only that oldest line is there.
        if (s.omitted() > 1)
            SendMessageA(list, LB_DELETESTRING, WPARAM(at), 0);
        SendMessageA(list, LB_DELETESTRING, WPARAM(at), 0);
        SendMessageA(list, LB_INSERTSTRING, WPARAM(at), LPARAM(s.omission_text().c_str()));
    }
    LRESULT i = SendMessageA(list, LB_ADDSTRING, 0, LPARAM(s.line(s.size() - 1).c_str()));
    SendMessageA(list, LB_SETTOPINDEX, WPARAM(i), 0);
}

void frontend_show_event_log(HWND owner)
{
    FrontEndState& fe = frontend_state();
    if (!fe.event_log_dialog) {
        fe.event_log_dialog = CreateDialogParamA(fe.instance, MAKEINTRESOURCEA(EVENT_LOG_DIALOG_RESOURCE), owner,
                                                 event_log_proc, 0);
        ShowWindow(fe.event_log_dialog, SW_SHOWNORMAL);
    }
    SetActiveWindow(fe.event_log_dialog);
}
