// The size tip: a small pop-up in the tooltip colours that shows the
// columns and rows the window would have while its border is dragged.
#include <windows.h>

#include <cstdio>

#include "frontend/frontend.h"

namespace {

// Keeps at most one pop-up window, created at the first show of a drag and destroyed when the tip
// is disabled. frontend_size_tip_show puts the size into the window's text and fits the window to
// it; tip_proc reads that text back when painting, so the two share no other copy. Calls to show
// do nothing until frontend_size_tip_enable(true) has been made.
constexpr wchar_t kClass[] = L"SizeTipClass";

// Null whenever no pop-up exists, which is how show decides between creating and updating.
HWND tip = nullptr;
HFONT tip_font = nullptr;
bool enabled = false;

LRESULT CALLBACK tip_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_ERASEBKGND:
        // Painting fills the whole client area, so a separate erase would only add flicker.
        return TRUE;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH bg = CreateSolidBrush(GetSysColor(COLOR_INFOBK));
        FillRect(dc, &r, bg);
        DeleteObject(bg);
        wchar_t text[32];
        int n = GetWindowTextW(hwnd, text, 32);
        HGDIOBJ old = SelectObject(dc, tip_font ? tip_font : GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
        DrawTextW(dc, text, n, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_NCHITTEST:
        // Lets the mouse through to the window below, so the tip does not get in the way of the
        // drag.
        return HTTRANSPARENT;
    default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

bool register_class()
{
    // Set only on success: a failed registration is tried again at the next show, and a successful
    // one is not repeated, which Windows would refuse.
    static bool done = false;
    if (done)
        return true;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = tip_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClass;
    done = RegisterClassW(&wc) != 0;
    return done;
}

// The system's user-interface font (the status font of the non-client
// metrics), made once.
void make_font()
{
    if (tip_font)
        return;
    NONCLIENTMETRICSW ncm = {};
    ncm.cbSize = sizeof ncm;
    // On failure the font stays null, and both measuring and painting fall back to the same stock
    // font.
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0))
        tip_font = CreateFontIndirectW(&ncm.lfStatusFont);
}

}  // namespace

void frontend_size_tip_enable(bool on)
{
    enabled = on;
    if (!on && tip) {
        DestroyWindow(tip);
        tip = nullptr;
    }
}

void frontend_size_tip_show(HWND parent, int columns, int rows)
{
    if (!enabled || !register_class())
        return;
    wchar_t text[32];
    swprintf(text, 32, L"%dx%d", columns, rows);
    make_font();
    if (!tip) {
        // Created hidden at one pixel square, since the text can only be measured with a device
        // context of the window; the real size follows below.
        tip = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClass, text, WS_POPUP | WS_BORDER, 0, 0, 1, 1,
                              parent, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!tip)
            return;
    } else {
        SetWindowTextW(tip, text);
    }
    // Sized to the text, at the top left corner of the window being sized.
    HDC dc = GetDC(tip);
    HGDIOBJ old = SelectObject(dc, tip_font ? tip_font : GetStockObject(DEFAULT_GUI_FONT));
    SIZE sz = {};
    GetTextExtentPoint32W(dc, text, int(wcslen(text)), &sz);
    SelectObject(dc, old);
    ReleaseDC(tip, dc);
    RECT frame;
    GetWindowRect(parent, &frame);
    // Text of 40 by 13 pixels gives a window of 48 by 17, border included. SWP_NOACTIVATE leaves
    // the focus with the window being dragged.
    SetWindowPos(tip, HWND_TOPMOST, frame.left + 4, frame.top + 4, sz.cx + 8, sz.cy + 4,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(tip, nullptr, FALSE);
}
