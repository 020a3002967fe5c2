// Window sizing: drags, maximise and restore, size changes from outside,
// and the host's size requests, under the LockSize strategies (0 rows and
// columns follow the window, 1 nothing changes, 2 the font follows, 3 rows
// and columns follow and the font shrinks to fit the screen). The
// arithmetic is in frontend/logic/window_size.h; this gathers the window's
// sizes and applies the results. Terminal size changes reach the backend
// through the terminal's resize callback (session.cpp).
#include "frontend/draw.h"
#include "frontend/frontend.h"
#include "frontend/logic/menu_ids.h"
#include "frontend/logic/window_size.h"
#include "frontend/logic/window_styles.h"

namespace {

void client_size(int* width, int* height)
{
    RECT cr;
    GetClientRect(frontend_state().window, &cr);
    *width = cr.right - cr.left;
    *height = cr.bottom - cr.top;
}

void centre_text_area()
{
    FrontEndState& fe = frontend_state();
    if (!fe.terminal)
        return;
    int w, h;
    client_size(&w, &h);
    int ow = (w - fe.font_width * fe.terminal->cols) / 2;
    int oh = (h - fe.font_height * fe.terminal->rows) / 2;
    if (ow != fe.offset_width || oh != fe.offset_height) {
        fe.offset_width = ow;
        fe.offset_height = oh;
        InvalidateRect(fe.window, nullptr, TRUE);
    }
}

void resize_terminal(CellCount cells)
{
    FrontEndState& fe = frontend_state();
    if (fe.terminal && (cells.columns != fe.terminal->cols || cells.rows != fe.terminal->rows))
        terminal_resize(fe.terminal.get(), cells.rows, cells.columns, fe.config.ScrollbackLines);
}

// Fonts of the given cell size (0 from the settings); the drawer may
// round it to what the face offers.
void remake_fonts(int width, int height)
{
    FrontEndState& fe = frontend_state();
    TerminalDrawer& drawer = frontend_drawer();
    drawer.deinit_fonts();
    drawer.init_fonts(width, height);
    fe.font_width = drawer.font_width();
    fe.font_height = drawer.font_height();
}

// The font follows the window: the cell size the client area gives the
// terminal's cells, then the text area is centred.
void fit_font_to_client()
{
    FrontEndState& fe = frontend_state();
    if (!fe.terminal)
        return;
    int w, h;
    client_size(&w, &h);
    int gap = IsZoomed(fe.window) ? 0 : 2 * fe.config.WindowBorder;
    int fw = (w - gap) / fe.terminal->cols, fh = (h - gap) / fe.terminal->rows;
    if (fw < 1 || fh < 1)
        return;
    if (fw != fe.font_width || fh != fe.font_height)
        remake_fonts(fw, fh);
    centre_text_area();
    InvalidateRect(fe.window, nullptr, TRUE);
}

// Rows and columns follow the window: the cells the client area holds.
void fit_terminal_to_client()
{
    FrontEndState& fe = frontend_state();
    int w, h;
    client_size(&w, &h);
    int border = IsZoomed(fe.window) ? 0 : fe.config.WindowBorder;
    CellCount cells = cells_in_client(w, h, border, fe.font_width, fe.font_height);
    fe.config.TermWidth = cells.columns;
    fe.config.TermHeight = cells.rows;
    resize_terminal(cells);
}

void on_sizing(WPARAM edge, RECT* r)
{
    FrontEndState& fe = frontend_state();
    if (!fe.terminal || fe.config.LockSize == 1)
        return;
    WindowFrame proposed{int(r->left), int(r->top), int(r->right), int(r->bottom)};
    WindowFrame snapped;
    if (fe.config.LockSize == 2) {
        snapped = snap_frame_to_font(proposed, int(edge), fe.extra_width, fe.extra_height, fe.terminal->cols,
                                     fe.terminal->rows)
                      .frame;
    } else {
        if (fe.config.LockSize == 3 &&
            (fe.config.TermWidth != fe.terminal->cols || fe.config.TermHeight != fe.terminal->rows)) {
            fe.config.TermWidth = fe.terminal->cols;
            fe.config.TermHeight = fe.terminal->rows;
            fe.need_backend_resize = true;
        }
        CellSnap snap =
            snap_frame_to_cells(proposed, int(edge), fe.extra_width, fe.extra_height, fe.font_width, fe.font_height);
        snapped = snap.frame;
        frontend_size_tip_show(fe.window, snap.cells.columns, snap.cells.rows);
    }
    *r = RECT{LONG(snapped.left), LONG(snapped.top), LONG(snapped.right), LONG(snapped.bottom)};
}

void check_full_screen_item(bool on)
{
    FrontEndState& fe = frontend_state();
    CheckMenuItem(fe.menus[MENU_SYSTEM], MENU_FULL_SCREEN, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

// Full screen: no caption, no frame, the scroll bar only when the settings
// keep it, over the whole monitor.
void enter_full_screen()
{
    FrontEndState& fe = frontend_state();
    if (fe.full_screen)
        return;
    fe.full_screen = true;
    GetWindowRect(fe.window, &fe.pre_full_screen_rect);
    fe.pre_full_screen_zoomed = IsZoomed(fe.window);
    WindowStyleWish wish = window_style_wish(fe.config, true);
    LONG style = GetWindowLongW(fe.window, GWL_STYLE) & ~(WS_CAPTION | WS_THICKFRAME);
    style = wish.vertical_scroll_bar ? (style | WS_VSCROLL) : (style & ~WS_VSCROLL);
    SetWindowLongW(fe.window, GWL_STYLE, style);
    RECT mon = frontend_monitor_rect(fe.window);
    SetWindowPos(fe.window, HWND_TOP, mon.left, mon.top, mon.right - mon.left, mon.bottom - mon.top,
                 SWP_FRAMECHANGED);
    check_full_screen_item(true);
}

void leave_full_screen()
{
    FrontEndState& fe = frontend_state();
    fe.full_screen = false;
    WindowStyleWish wish = window_style_wish(fe.config, false);
    LONG style = GetWindowLongW(fe.window, GWL_STYLE) | WS_CAPTION;
    style = wish.sizing_frame ? (style | WS_THICKFRAME) : (style & ~WS_THICKFRAME);
    style = wish.vertical_scroll_bar ? (style | WS_VSCROLL) : (style & ~WS_VSCROLL);
    SetWindowLongW(fe.window, GWL_STYLE, style);
    const RECT& r = fe.pre_full_screen_rect;
    SetWindowPos(fe.window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | SWP_NOZORDER | SWP_FRAMECHANGED);
    check_full_screen_item(false);
}

// Back from maximised (or full screen): the size before it, or the font
// that fits the restored window.
void restore_from_zoom()
{
    FrontEndState& fe = frontend_state();
    fe.was_zoomed = false;
    if (fe.config.LockSize == 0) {
        fe.config.TermWidth = fe.pre_zoom_columns;
        fe.config.TermHeight = fe.pre_zoom_rows;
        resize_terminal({fe.pre_zoom_columns, fe.pre_zoom_rows});
    }
    if (fe.config.LockSize == 2)
        fit_font_to_client();
    else
        frontend_reset_window_fonts();
}

void on_size(WPARAM kind)
{
    FrontEndState& fe = frontend_state();
    if (kind == SIZE_MINIMIZED) {
        SetWindowTextA(fe.window, fe.config.WinNameAlways ? fe.window_title.c_str() : fe.icon_title.c_str());
        return;
    }
    if (kind == SIZE_RESTORED || kind == SIZE_MAXIMIZED)
        SetWindowTextA(fe.window, fe.window_title.c_str());
    if (!fe.terminal || fe.fitting_window || fe.config.LockSize == 1)
        return;
    const int lock = fe.config.LockSize;
    if (fe.resizing) {
        // A drag: rows and columns change once, when it ends.
        if (lock == 2) {
            fit_font_to_client();
        } else {
            int w, h;
            client_size(&w, &h);
            CellCount cells = cells_in_client(w, h, fe.config.WindowBorder, fe.font_width, fe.font_height);
            fe.config.TermWidth = cells.columns;
            fe.config.TermHeight = cells.rows;
            fe.need_backend_resize = true;
        }
        return;
    }
    // In full screen every size is the maximised one, whatever the system
    // calls it once the caption has gone.
    if (kind == SIZE_MAXIMIZED || fe.full_screen) {
        if (!fe.was_zoomed) {
            fe.was_zoomed = true;
            fe.pre_zoom_columns = fe.terminal->cols;
            fe.pre_zoom_rows = fe.terminal->rows;
        }
        if (lock == 0)
            fit_terminal_to_client();
        else
            fit_font_to_client();
        centre_text_area();
        InvalidateRect(fe.window, nullptr, TRUE);
        return;
    }
    if (fe.was_zoomed) {
        restore_from_zoom();
        return;
    }
    // Resized from outside (the window manager, another program): treated
    // as a finished drag, then the window snaps to whole cells.
    if (lock == 2) {
        fit_font_to_client();
    } else {
        fit_terminal_to_client();
        frontend_fit_window_to_fonts();
        InvalidateRect(fe.window, nullptr, TRUE);
    }
}

void on_exit_size_move()
{
    FrontEndState& fe = frontend_state();
    frontend_size_tip_enable(false);
    fe.resizing = false;
    if (fe.need_backend_resize) {
        fe.need_backend_resize = false;
        resize_terminal({fe.config.TermWidth, fe.config.TermHeight});
        if (fe.config.LockSize != 2)
            frontend_fit_window_to_fonts();
        InvalidateRect(fe.window, nullptr, TRUE);
    }
}

// Runs on the main thread after the terminal's processing has returned;
// requests arriving meanwhile only replace the size.
void apply_window_request(uintptr_t, uintptr_t, uintptr_t)
{
    FrontEndState& fe = frontend_state();
    fe.window_request_posted = false;
    if (!fe.terminal || !fe.window)
        return;
    const int lock = fe.config.LockSize;
    bool zoomed = IsZoomed(fe.window);
    if (lock == 1 || (zoomed && lock == 0))
        return;
    if (fe.requested_columns == fe.terminal->cols && fe.requested_rows == fe.terminal->rows)
        return;
    RECT mon = frontend_monitor_rect(fe.window);
    // With the font kept, as many cells as the monitor shows in it; when
    // the font follows the window, down to the smallest usable font.
    const bool font_changes = lock == 2 || zoomed;
    CellCount cells = host_window_request(fe.requested_columns, fe.requested_rows, mon.right - mon.left,
                                          mon.bottom - mon.top, fe.extra_width, fe.extra_height,
                                          font_changes ? 4 : fe.font_width, font_changes ? 6 : fe.font_height);
    fe.config.TermWidth = cells.columns;
    fe.config.TermHeight = cells.rows;
    resize_terminal(cells);
    if (lock == 2 || zoomed)
        fit_font_to_client();
    else
        frontend_fit_window_to_fonts();
    InvalidateRect(fe.window, nullptr, TRUE);
}

}  // namespace

void frontend_ask_window_size(int columns, int rows)
{
    FrontEndState& fe = frontend_state();
    fe.requested_columns = columns;
    fe.requested_rows = rows;
    if (!fe.window_request_posted)
        fe.window_request_posted = frontend_call_in_main_thread(apply_window_request, 0, 0, 0);
}

bool frontend_sizing_message(HWND, UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    FrontEndState& fe = frontend_state();
    switch (message) {
    case WM_ENTERSIZEMOVE:
        frontend_size_tip_enable(true);
        fe.resizing = true;
        fe.need_backend_resize = false;
        *result = 0;
        return true;
    case WM_EXITSIZEMOVE:
        on_exit_size_move();
        *result = 0;
        return true;
    case WM_SIZING:
        on_sizing(wparam, reinterpret_cast<RECT*>(lparam));
        *result = TRUE;
        return true;
    case WM_SIZE:
        on_size(wparam);
        *result = 0;
        return true;
    default:
        return false;
    }
}

// Toggles full screen. The window goes straight to the monitor's rectangle
// and back to where it was: a maximised window that loses its caption is
// put back to its restored size by Wine, so full screen does not go
// through maximising.
void frontend_toggle_full_screen()
{
    FrontEndState& fe = frontend_state();
    if (!fe.window || fe.config.LockSize == 1)
        return;
    if (fe.full_screen) {
        leave_full_screen();
        if (fe.was_zoomed && !fe.pre_full_screen_zoomed)
            restore_from_zoom();
    } else {
        enter_full_screen();
    }
}
