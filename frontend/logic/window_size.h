// The window's size arithmetic that needs no platform: how many cells a
// client area holds, snapping a dragged frame to whole cells or to a whole
// cell size, and which terminal sizes the host may ask for.
#pragma once

#include <algorithm>

struct CellCount {
    int columns = 0, rows = 0;
    bool operator==(const CellCount&) const = default;
};

// Whole cells in a client area after the border gap on both sides, at
// least one each way.
inline CellCount cells_in_client(int client_width, int client_height, int border, int font_width, int font_height)
{
    CellCount c;
    c.columns = font_width > 0 ? (client_width - 2 * border) / font_width : 1;
    c.rows = font_height > 0 ? (client_height - 2 * border) / font_height : 1;
    if (c.columns < 1)
        c.columns = 1;
    if (c.rows < 1)
        c.rows = 1;
    return c;
}

struct WindowFrame {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const WindowFrame&) const = default;
};

// The edge being dragged, numbered as the platform's sizing notification
// numbers them.
enum : int {
    DRAG_LEFT = 1,
    DRAG_RIGHT = 2,
    DRAG_TOP = 3,
    DRAG_TOP_LEFT = 4,
    DRAG_TOP_RIGHT = 5,
    DRAG_BOTTOM = 6,
    DRAG_BOTTOM_LEFT = 7,
    DRAG_BOTTOM_RIGHT = 8
};

// Moves the dragged edges so the frame is width x height, leaving the
// edges that are not dragged in place.
inline WindowFrame frame_with_size(WindowFrame r, int drag_edge, int width, int height)
{
    bool left = drag_edge == DRAG_LEFT || drag_edge == DRAG_TOP_LEFT || drag_edge == DRAG_BOTTOM_LEFT;
    bool top = drag_edge == DRAG_TOP || drag_edge == DRAG_TOP_LEFT || drag_edge == DRAG_TOP_RIGHT;
    if (left)
        r.left = r.right - width;
    else
        r.right = r.left + width;
    if (top)
        r.top = r.bottom - height;
    else
        r.bottom = r.top + height;
    return r;
}

struct CellSnap {
    WindowFrame frame;
    CellCount cells;
};

// Dragging changes rows and columns: the nearest whole number of cells
// (at least one each way) and the frame that holds exactly that many.
inline CellSnap snap_frame_to_cells(WindowFrame proposed, int drag_edge, int extra_width, int extra_height,
                                    int font_width, int font_height)
{
    CellSnap s;
    s.cells.columns = (proposed.right - proposed.left - extra_width + font_width / 2) / font_width;
    s.cells.rows = (proposed.bottom - proposed.top - extra_height + font_height / 2) / font_height;
    if (s.cells.columns < 1)
        s.cells.columns = 1;
    if (s.cells.rows < 1)
        s.cells.rows = 1;
    s.frame = frame_with_size(proposed, drag_edge, s.cells.columns * font_width + extra_width,
                              s.cells.rows * font_height + extra_height);
    return s;
}

struct FontSnap {
    WindowFrame frame;
    int font_width = 0, font_height = 0;
};

// Dragging changes the font: the cell size (to the nearest pixel, at
// least one) the proposed frame gives the terminal's cells, and the frame
// that holds exactly that.
inline FontSnap snap_frame_to_font(WindowFrame proposed, int drag_edge, int extra_width, int extra_height, int columns,
                                   int rows)
{
    FontSnap s;
    int w = proposed.right - proposed.left - extra_width;
    int h = proposed.bottom - proposed.top - extra_height;
    s.font_width = columns > 0 ? (w + columns / 2) / columns : 1;
    s.font_height = rows > 0 ? (h + rows / 2) / rows : 1;
    if (s.font_width < 1)
        s.font_width = 1;
    if (s.font_height < 1)
        s.font_height = 1;
    s.frame = frame_with_size(proposed, drag_edge, s.font_width * columns + extra_width,
                              s.font_height * rows + extra_height);
    return s;
}

// A host's request for a terminal size, clamped to what the monitor, less
// the frame, can show with cells of the given size (the font's, or the
// smallest font of 4 by 6 pixels when the font is what changes); at least
// 15 columns and 1 row.
inline CellCount host_window_request(int columns, int rows, int monitor_width, int monitor_height, int extra_width,
                                     int extra_height, int cell_width, int cell_height)
{
    const long long max_columns = (monitor_width - extra_width) / std::max(cell_width, 1);
    const long long max_rows = (monitor_height - extra_height) / std::max(cell_height, 1);
    return CellCount{int(std::clamp<long long>(columns, 15, std::max(max_columns, 15LL))),
                     int(std::clamp<long long>(rows, 1, std::max(max_rows, 1LL)))};
}
