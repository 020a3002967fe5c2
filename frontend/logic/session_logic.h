// Decisions of the session's life cycle that need no window: what a
// remote exit does, how long the window timer waits, and the titles.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/session_config.h"

enum class RemoteExitAction {
    Ignore,          // already ended, or the connection is still open
    Quit,            // close the window
    KeepWithNotice,  // keep the window and say the remote host closed it
    KeepSilently,    // keep the window; the error was already reported
};

// exit_code: the backend's, negative while the connection is open;
// INT_MAX for a connection lost through an error.
inline RemoteExitAction remote_exit_decision(bool connection_ended, int exit_code, int close_on_exit)
{
    if (connection_ended || exit_code < 0)
        return RemoteExitAction::Ignore;
    bool clean = exit_code != INT_MAX;
    if (close_on_exit == COE_ALWAYS || (close_on_exit == COE_NORMAL && clean))
        return RemoteExitAction::Quit;
    return clean ? RemoteExitAction::KeepWithNotice : RemoteExitAction::KeepSilently;
}

// Milliseconds until the tick `next`, at least 1 (the timer is due now
// when next is not ahead). Tick counts wrap at 32 bits.
inline unsigned frontend_timer_delay(uint32_t next, uint32_t now)
{
    int32_t ahead = int32_t(next - now);
    return ahead > 0 ? unsigned(ahead) : 1u;
}

inline std::string session_window_title(std::string_view win_title, std::string_view canonical_host,
                                        std::string_view app_name)
{
    if (!win_title.empty())
        return std::string(win_title);
    std::string t(canonical_host);
    t += " - ";
    t += app_name;
    return t;
}

inline std::string inactive_window_title(std::string_view app_name)
{
    std::string t(app_name.substr(0, 70));
    t += " (inactive)";
    return t;
}

// Outer window size at start-up, before the fonts are known: a 10 x 20
// cell guess plus a guessed frame, limited to the monitor.
struct PixelSize {
    int width = 0, height = 0;
};

inline PixelSize initial_window_size(int columns, int rows, int monitor_width, int monitor_height)
{
    PixelSize s;
    s.width = 10 * columns + 25;
    s.height = 20 * rows + 28;
    if (s.width > monitor_width)
        s.width = monitor_width;
    if (s.height > monitor_height)
        s.height = monitor_height;
    return s;
}

// Window size for a terminal of columns x rows once the font and the frame
// are measured: frame = window minus client area, plus the border gap on
// both sides.
inline PixelSize fitted_window_size(PixelSize window, PixelSize client, int border, int font_width, int font_height,
                                    int columns, int rows)
{
    PixelSize s;
    s.width = window.width - client.width + 2 * border + font_width * columns;
    s.height = window.height - client.height + 2 * border + font_height * rows;
    return s;
}

// The cells (inclusive bounds) a damaged pixel rectangle touches, for a
// text grid at the given offset with the given cell size. Pixels left of
// or above the grid give negative cells; the terminal clamps them.
struct CellRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const CellRect&) const = default;
};

inline int floor_div(int a, int b)
{
    int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline CellRect damaged_cells(int left, int top, int right, int bottom, int offset_x, int offset_y, int cell_w,
                              int cell_h)
{
    if (cell_w <= 0 || cell_h <= 0)
        return {};
    CellRect c;
    c.left = floor_div(left - offset_x, cell_w);
    c.top = floor_div(top - offset_y, cell_h);
    // right and bottom are exclusive pixel edges.
    c.right = floor_div(right - offset_x - 1, cell_w);
    c.bottom = floor_div(bottom - offset_y - 1, cell_h);
    return c;
}
