/*
 * Checks how lines move between the screen and the scrollback when a terminal is resized, scrolled
 * by output, erased, switched to the alternate screen or reconfigured. Tests build a terminal with
 * make(columns, rows, scrollback limit), feed it host output and read back row texts and counters.
 * Negative row numbers reach into the scrollback, -1 being the line just above the screen. A
 * change to conf is followed by make() or terminal_reconfigure(), which hand the settings to the
 * terminal.
 */
#include "tests/terminal/terminal_fixture.h"

namespace {

using Screen = TerminalTest;

// The line break goes before each line but the first, so n lines on a screen of n rows scroll
// nothing off.
void fill_rows(TerminalTest& t, int n)
{
    for (int i = 0; i < n; i++)
        t.feed((i ? "\r\nline" : "line") + std::to_string(i));
}

TEST_F(Screen, ShrinkThenGrowRestoresLines)
{
    make(20, 10);
    fill_rows(*this, 10);  // cursor on the bottom row
    // With the cursor on row 9, the five surplus rows leave at the top: line0 to line4 enter the
    // scrollback and the cursor moves to row 4.
    terminal_resize(term.get(), 5, 20, 200);
    EXPECT_EQ(row(0), "line5");
    EXPECT_EQ(term->scrollback.size(), 5);
    EXPECT_EQ(term->cursor.row, 4);
    terminal_resize(term.get(), 10, 20, 200);
    EXPECT_EQ(row(0), "line0");
    EXPECT_EQ(row(9), "line9");
    EXPECT_EQ(term->cursor.row, 9);
    EXPECT_EQ(term->scrollback.size(), 0);
}

TEST_F(Screen, ShrinkWithCursorHighDropsBottomLines)
{
    make(20, 10);
    // The cursor is sent home, so the shrink can take all six surplus rows from below it and save
    // none.
    feed("top\r\nsecond\033[H");
    terminal_resize(term.get(), 4, 20, 200);
    EXPECT_EQ(row(0), "top");
    EXPECT_EQ(term->scrollback.size(), 0);
}

TEST_F(Screen, OutputScrolledLinesComeBackUntilWholeScreenErase)
{
    make(20, 5);
    fill_rows(*this, 8);  // three lines scrolled off by output
    EXPECT_EQ(term->scrollback_pending, 3);
    // Two added rows take back two of the three pending lines, so line1 is on top and line0 stays
    // in the scrollback.
    terminal_resize(term.get(), 7, 20, 200);
    EXPECT_EQ(row(0), "line1");
    EXPECT_EQ(row(6), "line7");

    conf.EraseToScrollback = 0;
    make(20, 5);
    fill_rows(*this, 8);
    // Erasing the whole screen ends the claim on the scrolled-off lines: growing then adds blank
    // rows and all three stay in the scrollback.
    feed("\033[H\033[J");
    EXPECT_EQ(term->scrollback_pending, 0);
    terminal_resize(term.get(), 7, 20, 200);
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(term->scrollback.size(), 3);
}

TEST_F(Screen, ScrollbackLimit)
{
    make(20, 3, 0);
    fill_rows(*this, 10);
    EXPECT_EQ(term->scrollback.size(), 0);
    make(20, 3, 10);
    fill_rows(*this, 20);
    EXPECT_EQ(term->scrollback.size(), 10);
    // Of 20 lines, 17 scrolled off and the limit kept line7 to line16. Lowering it to 4 drops the
    // oldest, leaving line13 to line16.
    terminal_resize(term.get(), 3, 20, 4);
    EXPECT_EQ(term->scrollback.size(), 4);
    EXPECT_EQ(row(-1), "line16");
    EXPECT_EQ(row(-4), "line13");
}

TEST_F(Screen, EraseToScrollbackKeepsTextUpToLastUsedRow)
{
    make(20, 6);
    // The cursor is on the second row when the erase comes, yet three lines are saved: the last
    // used row decides, not the cursor.
    feed("one\r\ntwo\r\nthree\033[2;2H\033[2J");
    EXPECT_EQ(term->scrollback.size(), 3);
    EXPECT_EQ(row(-3), "one");
    EXPECT_EQ(row(-1), "three");
    EXPECT_EQ(row(0), "");
    // Partial erase does not go to the scrollback.
    feed("\033[Habc\033[1;2H\033[J");
    EXPECT_EQ(row(0), "a");
    EXPECT_EQ(term->scrollback.size(), 3);

    conf.EraseToScrollback = 0;
    make(20, 6);
    feed("one\033[2J");
    EXPECT_EQ(term->scrollback.size(), 0);
}

TEST_F(Screen, ScrolledBackViewStaysOnText)
{
    make(20, 3, 100);
    fill_rows(*this, 10);  // 7 lines in the scrollback
    conf.ScrollOnDisp = 0;
    terminal_reconfigure(term.get(), conf);
    terminal_scroll_view(term.get(), 0, -2);
    EXPECT_EQ(term->view_top, -2);
    std::string top = terminal_row_text(term.get(), term->view_top);
    // Two more lines scroll off, so the view must go from -2 to -4 to show the same text.
    feed("\r\nmore\r\nmore");
    EXPECT_EQ(term->view_top, -4);
    EXPECT_EQ(terminal_row_text(term.get(), term->view_top), top);
}

TEST_F(Screen, ViewStopsAtTopOfFullScrollback)
{
    conf.ScrollOnDisp = 0;
    make(20, 3, 5);
    fill_rows(*this, 10);
    terminal_scroll_view(term.get(), 1, 0);
    EXPECT_EQ(term->view_top, -5);
    // The scrollback is full at 5 lines, so the view cannot follow its text any further up.
    feed("\r\nnew");
    EXPECT_EQ(term->view_top, -5);
    terminal_scroll_view(term.get(), 0, -1000);
    EXPECT_EQ(term->view_top, -5);
    terminal_scroll_view(term.get(), -1, 0);
    EXPECT_EQ(term->view_top, 0);
}

TEST_F(Screen, ResizeMakesLinesOfNewWidthLazily)
{
    make(10, 3);
    feed("abcdefghij");
    terminal_resize(term.get(), 3, 5, 200);
    EXPECT_EQ(row(0), "abcde");
    terminal_resize(term.get(), 3, 12, 200);
    EXPECT_EQ(row(0), "abcde");
    EXPECT_EQ(line(0).cols, 12);
    EXPECT_EQ(term->tabs.size(), 12u);
    // The 5-column size pulled the cursor back to column 4, and widening does not move it again.
    EXPECT_EQ(term->cursor.col, 4);
}

TEST_F(Screen, ResizeCallbackAndScrollBar)
{
    make(20, 5);
    std::vector<std::pair<int, int>> calls;
    auto cb = [](void* ctx, int c, int r) { static_cast<std::vector<std::pair<int, int>>*>(ctx)->emplace_back(c, r); };
    terminal_set_resize_callback(term.get(), cb, &calls);
    terminal_resize(term.get(), 7, 30, 200);
    // The first pair is the size in force when the callback was set. The callback gets columns
    // first, while terminal_resize() takes rows first.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{20, 5}, {30, 7}}));
    ASSERT_FALSE(fe.scroll_positions.empty());
    EXPECT_EQ(fe.scroll_positions.back(), (std::vector<int>{7, 0, 7}));
}

TEST_F(Screen, AlternateScreenKeepsPrimaryAsScrollbackWithEraseToScrollback)
{
    make(20, 4);
    feed("p0\r\np1\033[?1049h");
    EXPECT_EQ(term->alt.sblines, 2);
    EXPECT_EQ(scrollback_rows(term.get()), 2);
    EXPECT_EQ(row(-2), "p0");
    EXPECT_EQ(row(-1), "p1");
    feed("\033[?1049l");
    EXPECT_EQ(row(0), "p0");
}

TEST_F(Screen, PowerOnClearsAndReset)
{
    conf.EraseToScrollback = 0;
    make(20, 4);
    feed("\033[1;31mtext\033[?7l\033[4h");
    terminal_power_on(term.get(), true);
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(term->pen.attr, uint32_t(ATTR_DEFAULT));
    EXPECT_TRUE(term->screen_modes.wrap);
    EXPECT_FALSE(term->screen_modes.insert);
    EXPECT_EQ(ldisc.updates, 1);
    // Without clearing, the cursor goes below the last used row.
    feed("a\r\nb");
    terminal_power_on(term.get(), false);
    EXPECT_EQ(row(1), "b");
    EXPECT_EQ(term->cursor.row, 2);
}

TEST_F(Screen, ReconfigureAppliesChangedModes)
{
    make(20, 4);
    feed("\033[?7l\033%G\033(0");
    SessionConfig c = conf;
    c.AutoWrapMode = 0;  // changed: applied
    c.NoRemoteCharset = 1;
    terminal_reconfigure(term.get(), c);
    EXPECT_FALSE(term->screen_modes.wrap);
    // Turning on NoRemoteCharset undoes the UTF-8 mode and the line drawing set that the host
    // chose.
    EXPECT_FALSE(term->cursor.utf8);
    EXPECT_EQ(term->pen.cset[0], uint32_t(CSET_ASCII));
    c.AutoWrapMode = 1;
    terminal_reconfigure(term.get(), c);
    EXPECT_TRUE(term->screen_modes.wrap);
}

}  // namespace

namespace {

TEST_F(Screen, LeavingAlternateScreenKeepsViewInsideScrollback)
{
    conf.ScrollOnDisp = 0;
    make(20, 4, 10);
    feed("a\r\nb\r\nc\033[?1049h");
    terminal_scroll_view(term.get(), 1, 0);  // shows primary rows above the alternate screen
    EXPECT_EQ(term->view_top, -3);
    SessionConfig c = conf;
    c.NoAltScreen = 1;
    // The three primary rows stop counting as scrollback here, so a view left at -3 would point
    // above the first line.
    terminal_reconfigure(term.get(), c);  // back to the primary screen
    EXPECT_FALSE(term->on_alt_screen);
    EXPECT_GE(term->view_top, -scrollback_rows(term.get()));
    terminal_update(term.get());
}

}  // namespace
