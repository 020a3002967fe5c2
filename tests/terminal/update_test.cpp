#include "terminal/charset_bridge.h"
#include "tests/terminal/terminal_fixture.h"

namespace {

class Update : public TerminalTest {
protected:
    // Lets the 20 ms update timer fire and returns what was drawn.
    std::vector<FakeFrontEnd::DrawCall> settle()
    {
        fe.draws.clear();
        advance(25);
        return fe.draws;
    }
    static std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
    std::vector<std::string> texts(const std::vector<FakeFrontEnd::DrawCall>& d, bool cursor = false)
    {
        std::vector<std::string> out;
        for (auto& c : d)
            if (c.cursor == cursor)
                out.push_back(std::to_string(c.row) + ":" + std::to_string(c.column) + ":" + narrow(c.text));
        return out;
    }
};

TEST_F(Update, FirstUpdateDrawsWholeScreenThenNothing)
{
    make(10, 2);
    feed("hello");
    auto d = settle();
    // The cursor cell is a run of its own (its attribute word differs).
    EXPECT_EQ(texts(d), (std::vector<std::string>{"0:0:hello", "0:5: ", "0:6:    ", "1:0:          "}));
    EXPECT_EQ(texts(d, true), std::vector<std::string>{"0:5: "});
    EXPECT_TRUE(settle().empty());
    EXPECT_EQ(fe.caret, std::make_pair(5, 0));
}

TEST_F(Update, OutputIsBatchedWithin20ms)
{
    make(10, 2);
    settle();
    int batches = fe.draw_batches;
    feed("a");
    advance(5);
    feed("b");
    advance(5);
    EXPECT_EQ(fe.draw_batches, batches);
    advance(15);
    EXPECT_EQ(fe.draw_batches, batches + 1);
}

TEST_F(Update, OneChangedCellRedrawsOnlyItsRunAndTheCursor)
{
    make(20, 3);
    feed("ab\033[1mcd\033[mef\r\nother\033[3;1H");
    settle();
    feed("\033[1;4H\033[1mX\033[m\033[3;1H");
    auto d = settle();
    // Only the bold run "cd" of row 0 is drawn again; row 1 is untouched.
    EXPECT_EQ(texts(d), std::vector<std::string>{"0:2:cX"});
}

TEST_F(Update, ChangeInsideEarlierRunRedrawsWholeRun)
{
    make(20, 2);
    feed("xx\033[1mbold\033[m\033[2;1H");
    settle();
    feed("\033[1;4H\033[1mO\033[m\033[2;1H");
    auto d = settle();
    EXPECT_EQ(texts(d), std::vector<std::string>{"0:2:bOld"});
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].attr & ATTR_BOLD);
}

TEST_F(Update, CursorMoveRedrawsOldAndNewCells)
{
    make(10, 2);
    feed("ab");
    settle();
    feed("\033[1;1H");
    auto d = settle();
    // The new cursor cell is drawn with the cursor, then the old one without.
    EXPECT_EQ(texts(d, true), std::vector<std::string>{"0:0:a"});
    ASSERT_FALSE(d.empty());
    EXPECT_TRUE(d[0].attr & ATTR_ACTCURS);
    bool old_redrawn = false;
    for (auto& c : d)
        if (c.row == 0 && c.column <= 2 && c.column + int(c.text.size()) > 2 && !(c.attr & ATTR_CURSOR))
            old_redrawn = true;
    EXPECT_TRUE(old_redrawn);
}

TEST_F(Update, WideCharacterRightHalfChangeRedrawsBoth)
{
    make(10, 2);
    feed("\033%G\xe4\xb8\xad\033[2;1H");
    auto first = settle();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first[0].attr & ATTR_WIDE);
    // Change only the right half's attributes behind the terminal's back.
    line(0).cells[1].attr |= ATTR_BOLD;
    fe.draws.clear();
    terminal_update(term.get());
    auto d = fe.draws;
    // Both halves go out in one wide run (an unknown left half also
    // makes the rest of the row redraw).
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].column, 0);
    EXPECT_EQ(d[0].text, u"\u4e2d");
    EXPECT_TRUE(d[0].attr & ATTR_WIDE);
}

TEST_F(Update, UnfocusedCursorIsPassiveAndDoesNotBlink)
{
    conf.BlinkCur = 1;
    make(10, 2);
    terminal_set_focus(term.get(), false);
    feed("a");
    auto d = settle();
    auto cur = texts(d, true);
    ASSERT_EQ(cur.size(), 1u);
    for (auto& c : d) {
        if (c.cursor) {
            EXPECT_TRUE(c.attr & ATTR_PASCURS);
        }
    }
    advance(600);
    EXPECT_TRUE(term->timers.cblinker);
    terminal_set_focus(term.get(), true);
    advance(510);
    EXPECT_FALSE(term->timers.cblinker);
}

TEST_F(Update, FocusChangeRedrawsTheCursorAtOnce)
{
    make(10, 2);
    feed("a");
    settle();
    for (bool focused : {false, true}) {
        terminal_set_focus(term.get(), focused);
        auto d = settle();
        ASSERT_EQ(texts(d, true), std::vector<std::string>{"0:1: "});
        for (auto& c : d) {
            if (c.cursor) {
                EXPECT_EQ(bool(c.attr & ATTR_PASCURS), !focused);
            }
        }
    }
    // The same focus again draws nothing.
    terminal_set_focus(term.get(), true);
    EXPECT_TRUE(settle().empty());
}

TEST_F(Update, BlinkingTextHiddenOnlyWithFocus)
{
    conf.BlinkText = 1;
    make(10, 2);
    feed("\033[5mZ\033[m\033[2;1H");
    auto d = settle();
    ASSERT_FALSE(d.empty());
    bool hidden_phase = term->timers.tblinker;
    EXPECT_EQ(narrow(d[0].text).substr(0, 1), hidden_phase ? " " : "Z");
    fe.draws.clear();
    advance(450);
    bool saw = false;
    for (auto& c : fe.draws)
        if (c.row == 0 && c.column == 0)
            saw = narrow(c.text).substr(0, 1) == (hidden_phase ? "Z" : " ");
    EXPECT_TRUE(saw);
    terminal_set_focus(term.get(), false);
    for (int i = 0; i < 3; i++) {
        advance(450);
        EXPECT_EQ(terminal_row_text(term.get(), 0), "Z");
    }
    terminal_invalidate(term.get());
    auto u = settle();
    ASSERT_FALSE(u.empty());
    EXPECT_EQ(narrow(u[0].text).substr(0, 1), "Z");
}

TEST_F(Update, ScrollOnDispReturnsViewToBottom)
{
    make(10, 2, 50);
    for (int i = 0; i < 10; i++)
        feed("x\r\n");
    settle();
    terminal_scroll_view(term.get(), 0, -3);
    EXPECT_EQ(term->view_top, -3);
    feed("y");
    settle();
    EXPECT_EQ(term->view_top, 0);

    conf.ScrollOnDisp = 0;
    terminal_reconfigure(term.get(), conf);
    terminal_scroll_view(term.get(), 0, -3);
    fe.scroll_positions.clear();
    feed("\r\nz");
    settle();
    EXPECT_EQ(term->view_top, -4);
    ASSERT_FALSE(fe.scroll_positions.empty());
    EXPECT_EQ(fe.scroll_positions.back()[0], 10 + 2);
}

TEST_F(Update, PaintOfDoubleWidthRowCoversHalfColumns)
{
    make(20, 2);
    feed("\033#6abcdefgh\033[2;1H");
    settle();
    terminal_paint(term.get(), nullptr, 8, 0, 11, 0, false);
    for (int x = 0; x < 20; x++)
        EXPECT_EQ(term->disp.lines[0]->cells[size_t(x)].attr == ATTR_INVALID, x >= 4 && x <= 6) << x;
    auto d = settle();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].line_attr, 1);
}

TEST_F(Update, NoDrawingContextDrawsNothing)
{
    make(10, 2);
    fe.can_draw = false;
    feed("abc");
    EXPECT_TRUE(settle().empty());
    fe.can_draw = true;
    terminal_update(term.get());
    EXPECT_FALSE(fe.draws.empty());
}

TEST_F(Update, ColourSettingsFilterAttributes)
{
    conf.Xterm256Colour = 0;
    make(10, 2);
    feed("\033[38;5;100ma\033[31mb\033[m\033[2;1H");
    auto d = settle();
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[0].attr & ATTR_FGMASK, 256u);
    EXPECT_EQ(d[1].attr & ATTR_FGMASK, 1u);
}

// Concealed cells are drawn as blanks in their colours; the concealed and
// protected bits never reach the front end.
TEST_F(Update, ConcealedTextIsDrawnBlank)
{
    make(10, 1);
    feed("a\033[8;31m\033[1\"qxy\033[28mz\033[m\033[1;10H");
    auto d = settle();
    ASSERT_GE(d.size(), 3u);
    EXPECT_EQ(texts(d)[0], "0:0:a");
    EXPECT_EQ(texts(d)[1], "0:1:  z");  // the concealed pair and z share a colour: one run
    EXPECT_EQ(d[1].attr & ATTR_FGMASK, 1u);
    for (const auto& c : d)
        EXPECT_EQ(c.attr & (ATTR_CONCEAL | ATTR_PROTECT), 0u);
}

}  // namespace

namespace {

// Hebrew alef, bet, gimel.
const char kHebrew[] = "\xd7\x90\xd7\x91\xd7\x92";

class BidiUpdate : public Update {
protected:
    // Row `row` as drawn, each draw call's text at its column.
    std::u16string row_text(const std::vector<FakeFrontEnd::DrawCall>& d, int row)
    {
        std::u16string out(size_t(term->cols), u' ');
        for (auto& c : d)
            if (c.row == row && !c.cursor)
                for (size_t k = 0; k < c.text.size() && size_t(c.column) + k < out.size(); ++k)
                    out[size_t(c.column) + k] = c.text[k];
        return out;
    }
};

TEST_F(BidiUpdate, RightToLeftRunsAreDrawnReversedUnlessTurnedOff)
{
    make(10, 2);
    feed(std::string("ab ") + kHebrew + "\r\n");
    EXPECT_EQ(row_text(settle(), 0), u"ab \u05d2\u05d1\u05d0    ");
    SessionConfig off = conf;
    off.DisableBidi = 1;
    terminal_reconfigure(term.get(), off);
    terminal_invalidate(term.get());
    EXPECT_EQ(row_text(settle(), 0), u"ab \u05d0\u05d1\u05d2    ");
}

// A row whose first letter is Hebrew is a right-to-left paragraph: the
// whole row is reversed, so its text ends at the right margin.
TEST_F(BidiUpdate, AChangedCellRedrawsItsRowFromTheNewCells)
{
    make(10, 3);
    feed(std::string(kHebrew) + "\r\n" + kHebrew + "\r\n");
    EXPECT_EQ(row_text(settle(), 1), u"       \u05d2\u05d1\u05d0");
    // Bet on the second row becomes an 'x': only that row is made again.
    feed("\033[2;2Hx\033[3;1H");
    auto d = settle();
    auto shown = [&](int row) {
        std::u16string s;
        for (int x = 7; x < 10; ++x) {
            uint32_t c = bidi_drawn(term.get(), row)->display.cells[size_t(x)].chr;
            s += char16_t(is_charset_value(c) ? term_display_char(term.get(), c) : c);
        }
        return s;
    };
    EXPECT_EQ(shown(1), u"\u05d2x\u05d0");
    EXPECT_EQ(shown(0), u"\u05d2\u05d1\u05d0");
    for (auto& c : d)
        EXPECT_NE(c.row, 0) << "row 0 did not change";
}

TEST_F(BidiUpdate, TheCursorIsShownAtItsCharactersDisplayColumn)
{
    make(10, 2);
    // The cursor goes back onto the bet, logical column 1, shown at 8.
    feed(std::string(kHebrew) + "\033[1;2H");
    auto d = settle();
    std::vector<int> cursor_columns;
    for (auto& c : d)
        if (c.cursor)
            cursor_columns.push_back(c.column);
    EXPECT_EQ(row_text(d, 0), u"       \u05d2\u05d1\u05d0");
    EXPECT_EQ(cursor_columns, std::vector<int>{8});
}

}  // namespace
