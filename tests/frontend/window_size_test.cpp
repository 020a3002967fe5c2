// Cells in a client area, snapping a dragged frame, and the host's size requests.
#include <gtest/gtest.h>

#include "frontend/logic/window_size.h"

TEST(WindowSize, CellsInClientArea)
{
    struct Case {
        int w, h, border, fw, fh;
        CellCount want;
    };
    // clang-format off
    const Case cases[] = {
        {802, 482, 1, 10, 20, {80, 24}},
        {811, 501, 1, 10, 20, {80, 24}},  // part cells do not count
        {5, 5, 1, 10, 20, {1, 1}},        // never below one
        {0, 0, 1, 10, 20, {1, 1}},        // minimised
        {1282, 1002, 1, 8, 16, {160, 62}},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(cells_in_client(c.w, c.h, c.border, c.fw, c.fh), c.want) << c.w << "x" << c.h;
}

TEST(WindowSize, DragSnapsToWholeCellsMovingOnlyTheDraggedEdges)
{
    // Frame 25 x 28 pixels around 10 x 20 cells.
    struct Case {
        WindowFrame proposed;
        int edge;
        WindowFrame want;
        CellCount cells;
    };
    // clang-format off
    const Case cases[] = {
        {{100, 100, 929, 600}, DRAG_BOTTOM_RIGHT, {100, 100, 925, 608}, {80, 24}},
        {{100, 100, 931, 600}, DRAG_RIGHT, {100, 100, 935, 608}, {81, 24}},  // rounds to nearest
        {{96, 90, 925, 608}, DRAG_TOP_LEFT, {100, 80, 925, 608}, {80, 25}},
        {{0, 0, 26, 29}, DRAG_BOTTOM, {0, 0, 35, 48}, {1, 1}},
        {{50, 50, 700, 600}, DRAG_BOTTOM_LEFT, {45, 50, 700, 598}, {63, 26}},
    };
    // clang-format on
    for (const Case& c : cases) {
        CellSnap s = snap_frame_to_cells(c.proposed, c.edge, 25, 28, 10, 20);
        EXPECT_EQ(s.frame, c.want) << c.edge << " " << c.proposed.right;
        EXPECT_EQ(s.cells, c.cells) << c.edge << " " << c.proposed.right;
    }
}

TEST(WindowSize, DragChangingTheFontKeepsCellsAndSnapsToTheCellSize)
{
    // 80 x 24 cells in a 25 x 28 frame; 1225 - 25 = 1200 / 80 = 15 wide.
    FontSnap s = snap_frame_to_font({0, 0, 1226, 700}, DRAG_BOTTOM_RIGHT, 25, 28, 80, 24);
    EXPECT_EQ(s.font_width, 15);
    EXPECT_EQ(s.font_height, 28);  // 672 / 24
    EXPECT_EQ(s.frame, (WindowFrame{0, 0, 1225, 700}));
    s = snap_frame_to_font({500, 500, 510, 510}, DRAG_TOP_LEFT, 25, 28, 80, 24);
    EXPECT_EQ(s.font_width, 1);
    EXPECT_EQ(s.font_height, 1);
    EXPECT_EQ(s.frame, (WindowFrame{405, 458, 510, 510}));
}

TEST(WindowSize, HostRequestsAreClampedToTheMonitor)
{
    struct Case {
        int cols, rows, cell_w, cell_h;
        CellCount want;
    };
    // A 1280x1036 monitor with a 25x28 frame leaves 1255x1008 pixels.
    // clang-format off
    const Case cases[] = {
        {100, 30, 8, 16, {100, 30}},
        {10, 30, 8, 16, {15, 30}},         // at least 15 columns
        {80, 0, 8, 16, {80, 1}},
        {80, -5, 8, 16, {80, 1}},
        {156, 63, 8, 16, {156, 63}},       // exactly fills it
        {157, 64, 8, 16, {156, 63}},
        {100000, 100000, 8, 16, {156, 63}},
        {2147483647, 2147483647, 8, 16, {156, 63}},
        {100000, 100000, 4, 6, {313, 168}}, // the smallest font, when the font changes
        {100000, 100000, 0, 0, {1255, 1008}},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(host_window_request(c.cols, c.rows, 1280, 1036, 25, 28, c.cell_w, c.cell_h), c.want)
            << c.cols << "x" << c.rows;
    // A monitor smaller than the frame still gives the minimum.
    EXPECT_EQ(host_window_request(500, 500, 10, 10, 25, 28, 8, 16), (CellCount{15, 1}));
}
