// Screen update: compares the screen with the display copy and draws the
// changed runs; blink, visual bell and scroll-back view timers.
#include <algorithm>

#include "terminal/bidi_line.h"
#include "terminal/charset_bridge.h"
#include "terminal/terminal.h"
#include "utils/frontend_services.h"
#include "utils/ticks.h"
#include "utils/timers.h"

namespace {

constexpr int UPDATE_DELAY = 20;
constexpr int TBLINK_DELAY = 450;
constexpr int VBELL_DELAY = 100;

// While this is null, term_ticks() reads the ordinary tick_count().
int32_t (*g_clock)() = nullptr;

// One callback serves the blinks, the bell and the delayed update, and tells them apart by
// comparing the due tick with each stored deadline. A timer is not withdrawn when its blink is
// cancelled: it still arrives, but finds the pending flag clear, or a newer and later deadline,
// and is ignored.
void term_timer(void* ctx, int32_t due)
{
    auto* t = static_cast<TerminalEmulator*>(ctx);
    bool update = false;
    if (t->timers.tblink_pending && !tick_earlier(due, int32_t(t->timers.next_tblink))) {
        t->timers.tblinker = !t->timers.tblinker;
        // Must be cleared before the reschedule, which adds a timer only when none is pending.
        t->timers.tblink_pending = false;
        reschedule_text_blink(t);
        update = true;
    }
    if (t->timers.cblink_pending && !tick_earlier(due, int32_t(t->timers.next_cblink))) {
        t->timers.cblinker = !t->timers.cblinker;
        t->timers.cblink_pending = false;
        reschedule_cursor_blink(t);
        update = true;
    }
    if (t->bell.in_vbell && !tick_earlier(due, int32_t(t->bell.vbell_end))) {
        t->bell.in_vbell = false;
        update = true;
    }
    // A blink or the end of the bell paints at once. terminal_update clears window_update_pending,
    // so an update timer still on its way then has nothing left to do.
    if (update || (t->timers.window_update_pending && !tick_earlier(due, int32_t(t->timers.next_update))))
        terminal_update(t);
}

// Returns the tick at which the timer falls due. Callers keep it unsigned, and term_timer casts it
// back for tick_earlier.
uint32_t add_timer(TerminalEmulator* t, int delay) { return uint32_t(timer_queue_add(delay, term_timer, t)); }

// Tests a cell in stored coordinates, where y already includes view_top. The end column is
// exclusive: a selection from row 2 column 5 to row 4 column 3 covers row 2 from column 5, the
// whole of row 3, and columns 0 to 2 of row 4. A rectangle applies the same column range to each
// row from s.y to e.y.
bool in_selection(TerminalEmulator* t, int y, int x)
{
    if (!selection_shown(t))
        return false;
    const SelectionPoint &s = t->sel.start, &e = t->sel.end;
    if (t->sel.rect)
        return y >= s.y && y <= e.y && x >= s.x && x < e.x;
    bool after_start = y > s.y || (y == s.y && x >= s.x);
    bool before_end = y < e.y || (y == e.y && x < e.x);
    return after_start && before_end;
}

// The high byte names the group, so 0xF0C4 gives 0xF0, and values outside the two ranges share
// group 0. do_paint starts a new run when the group changes, so one draw call does not mix groups.
int cset_group(uint32_t c)
{
    if ((c >= 0xD800 && c < 0xDC00) || (c >= 0xF000 && c < 0xF200))
        return int(c >> 8);
    return 0;
}

// Only the attribute is spoiled, which is enough for do_paint to see a difference. The character
// stays because the cursor code still looks for UCSWIDE in the display copy. Columns out of range
// are ignored, so callers need not check.
void mark_unknown(ScreenLine& disp, int x)
{
    if (x >= 0 && x < disp.cols)
        disp.cells[size_t(x)].attr = ATTR_INVALID;
}

// Neighbouring cells that go to the front end in one call. Their text gathers in disp.run_text,
// and a run that is not dirty is dropped undrawn.
struct Run {
    int start = 0;
    uint32_t attr = 0;
    int cset = 0;
    bool dirty = false;
};

// The text is drawn first and the cursor over it. The cursor bits are part of the attributes that
// split runs, so a run holding the cursor covers that one character only.
void draw_run(TerminalEmulator* t, void* ctx, const Run& run, const ScreenLine& line, int row, int lattr)
{
    if (t->disp.run_text.empty())
        return;
    const DirectColours colours = line_colours_of(line, run.attr);
    t->frontend->draw_text(ctx, run.start, row, t->disp.run_text.data(), int(t->disp.run_text.size()), run.attr, lattr,
                           colours);
    if (run.attr & (ATTR_ACTCURS | ATTR_PASCURS))
        t->frontend->draw_cursor(ctx, run.start, row, t->disp.run_text.data(), int(t->disp.run_text.size()), run.attr,
                                 lattr, colours);
}

// The display copy's cells refer to the direct colours of the line last
// drawn in its row: it takes the table of the line drawn now, and a cell
// whose colours that changes is drawn again.
void take_line_colours(ScreenLine& disp, const ScreenLine& line)
{
    for (int x = 0; x < disp.cols; x++) {
        uint32_t a = disp.cells[size_t(x)].attr;
        if ((a & ATTR_DIRECT) && !(line_colours_of(disp, a) == line_colours_of(line, a)))
            mark_unknown(disp, x);
    }
    // Has to follow the loop, which still looks up the old cells' colours in the old table.
    disp.colours = line.colours;
}

// Paints each row in three passes: work out the wanted cells, mark the old runs that contain a
// change, then build new runs and draw the dirty ones. The display copy is updated along the way
// and afterwards describes what is on the screen, so the next call can draw differences alone.
void do_paint(TerminalEmulator* t, void* ctx)
{
    FrontEndServices* fe = t->frontend;
    // In the display copy TATTR_COMBINING marks the cell where a run began, so it must be left out
    // when attributes are compared.
    const uint32_t dmask = ~TATTR_COMBINING;
    uint32_t cursor = 0;
    if (t->modes.cursor_on) {
        if (t->timers.has_focus) {
            // An active cursor is hidden in the off phase of its blink; the passive one does not
            // blink.
            if (t->timers.cblinker || !t->conf.BlinkCur)
                cursor = ATTR_ACTCURS;
        } else {
            cursor = ATTR_PASCURS;
        }
        if (cursor && t->cursor.wrapnext)
            cursor |= ATTR_RIGHTCURS;
    }
    int cur_y = t->cursor.row - t->view_top, cur_x = t->cursor.col;
    // A cursor on the right half of a wide character moves to the left half. The run loop steps
    // over right halves, so the cursor would not be drawn there.
    if (cur_x > 0 && t->cursor.row >= 0 && t->cursor.row < t->rows) {
        FetchedLine cl = fetch_line(t, t->cursor.row);
        if (cl->cells[size_t(cur_x)].chr == UCSWIDE)
            cur_x--;
    }
    // When the cursor has moved or changed form, its old cell must be drawn again without it,
    // along with an adjoining UCSWIDE cell.
    if (t->disp.cursx >= 0 && t->disp.cursy >= 0 && t->disp.cursy < t->rows &&
        (t->disp.curskind != cursor || t->disp.cursx != cur_x || t->disp.cursy != cur_y)) {
        ScreenLine& d = *t->disp.lines[size_t(t->disp.cursy)];
        int x = t->disp.cursx;
        if (x > 0 && d.cells[size_t(x - 1)].chr == UCSWIDE)
            mark_unknown(d, x - 1);
        if (x + 1 < d.cols && d.cells[size_t(x + 1)].chr == UCSWIDE)
            mark_unknown(d, x + 1);
        mark_unknown(d, x);
        t->disp.curskind = 0;
    }
    // Stays at -1 if the cursor's row is scrolled out of view, so the next paint has no old cursor
    // to remove.
    t->disp.cursx = t->disp.cursy = -1;

    std::vector<ScreenCell> want(size_t(t->cols));
    for (int i = 0; i < t->rows; i++) {
        // view_top is zero or negative: at -3, screen row 0 shows line -3, the third newest line
        // of the scroll-back.
        FetchedLine fetched = fetch_line(t, i + t->view_top);
        // Right-to-left text is drawn from a reordered copy; selection and
        // the cursor go through its column maps.
        const BidiRow* bidi = bidi_line(t, *fetched, i);
        const ScreenLine& line = bidi ? bidi->display : *fetched;
        int cursor_col = cur_x;
        // forward turns a stored column into the displayed one; backward, used for the selection
        // below, goes the other way.
        if (bidi && i == cur_y && cur_x >= 0 && size_t(cur_x) < bidi->forward.size())
            cursor_col = bidi->forward[size_t(cur_x)];
        ScreenLine& disp = *t->disp.lines[size_t(i)];
        if (disp.colours != line.colours) [[unlikely]]
            take_line_colours(disp, line);
        // Wanted cells.
        for (int j = 0; j < t->cols; j++) {
            uint32_t tchar = line.cells[size_t(j)].chr;
            uint32_t tattr = line.cells[size_t(j)].attr;
            if (!t->conf.ANSIColour)
                tattr = (tattr & ~ATTR_COLOURS) | ATTR_DEFFG | ATTR_DEFBG;
            if (!t->conf.Xterm256Colour) {
                // Direct colours go with the 256 colours.
                uint32_t fg = tattr & ATTR_FGMASK, bg = (tattr & ATTR_BGMASK) >> ATTR_BGSHIFT;
                // Colours 0 to 15 are kept, as are index values from 256 up. Foreground 196, for
                // example, becomes the default foreground.
                if ((tattr & ATTR_FGDIRECT) || (fg >= 16 && fg < 256))
                    tattr = (tattr & ~uint32_t(ATTR_FGMASK | ATTR_FGDIRECT)) | ATTR_DEFFG;
                if ((tattr & ATTR_BGDIRECT) || (bg >= 16 && bg < 256))
                    tattr = (tattr & ~uint32_t(ATTR_BGMASK | ATTR_BGDIRECT)) | ATTR_DEFBG;
            }
            // Converted before the comparison, because the display copy holds converted characters
            // too.
            if (is_charset_value(tchar))
                tchar = term_display_char(t, tchar);
            if (j + 1 < t->cols && line.cells[size_t(j + 1)].chr == UCSWIDE)
                tattr |= ATTR_WIDE;
            bool selected = in_selection(
                t, i + t->view_top, bidi && size_t(j) < bidi->backward.size() ? bidi->backward[size_t(j)] : j);
            // Reverse video and the bell cancel out, so the bell also flashes on a reversed
            // screen. A selected cell is flipped once more.
            if (t->modes.rvideo != t->bell.in_vbell)
                tattr ^= ATTR_REVERSE;
            if (selected)
                tattr ^= ATTR_REVERSE;
            // In the blank phase the character is replaced by a space, but only with the focus; an
            // unfocused window shows the text steadily. The attribute is then dropped, since the
            // blinking is done here.
            if (t->modes.blink_is_real && (tattr & ATTR_BLINK)) {
                if (t->timers.has_focus && t->timers.tblinker)
                    tchar = term_line_to_unicode(t, ' ');
                tattr &= ~ATTR_BLINK;
            }
            if (tattr & ATTR_CONCEAL)
                tchar = term_line_to_unicode(t, ' ');
            tattr &= ~(ATTR_CONCEAL | ATTR_PROTECT);  // not the front end's business
            const ScreenCell& dc = disp.cells[size_t(j)];
            // An otherwise unchanged cell keeps its earlier ATTR_NARROW answer, which saves
            // measuring the glyph again. The flag marks a glyph two cells wide that has only one
            // cell to fit in.
            if (dc.chr == tchar && (dc.attr & ~(ATTR_NARROW | TATTR_COMBINING)) == tattr)
                tattr |= dc.attr & ATTR_NARROW;
            else if (!(tattr & ATTR_WIDE) && fe->glyph_cell_width(ctx, tchar) == 2)
                tattr |= ATTR_NARROW;
            if (i == cur_y && j == cursor_col) {
                tattr |= cursor;
                t->disp.curskind = cursor;
                t->disp.cursx = j;
                t->disp.cursy = i;
            }
            want[size_t(j)] = ScreenCell{tchar, tattr, 0};
        }
        // A changed cell invalidates the whole run it was drawn in.
        int start = 0;
        bool dirtying = false;
        for (int j = 0; j < t->cols; j++) {
            ScreenCell& dc = disp.cells[size_t(j)];
            // A marked cell opens the next old run, so the spoiling stops here. With an old run in
            // columns 4 to 9 and a change in 7, columns 4 to 6 are marked by going back and 7 to 9
            // by going on.
            if (dc.attr & TATTR_COMBINING) {
                start = j;
                dirtying = false;
            }
            if (!dirtying && (dc.chr != want[size_t(j)].chr || (dc.attr & dmask) != want[size_t(j)].attr)) {
                for (int k = start; k < j; k++)
                    mark_unknown(disp, k);
                dirtying = true;
            }
            if (dirtying)
                mark_unknown(disp, j);
        }
        // Build and draw runs.
        bool dirty_line = disp.lattr != line.lattr;
        disp.lattr = line.lattr;
        int lattr = line.lattr & LATTR_MODE;
        Run run;
        // Differs from the wanted attributes, so column 0 opens a run. The empty run before it is
        // not dirty and is not drawn.
        run.attr = 0xFFFFFFFF;
        t->disp.run_text.clear();
        for (int j = 0; j < t->cols; j++) {
            uint32_t tattr = want[size_t(j)].attr, tchar = want[size_t(j)].chr;
            ScreenCell& dc = disp.cells[size_t(j)];
            // A cell that became wide or stopped being wide shifts what its neighbours cover, so
            // the runs opened from here on are drawn whether changed or not.
            if ((dc.attr ^ tattr) & ATTR_WIDE)
                dirty_line = true;
            bool has_cc = cell_has_combining(line, j);
            // A cell with combining characters gets a run to itself: it breaks before itself, and
            // the cell after it breaks again.
            bool break_run = (tattr & dmask) != (run.attr & dmask) || (tchar >= 0x23BA && tchar <= 0x23BD) ||
                             cset_group(tchar) != run.cset || has_cc || (j > 0 && cell_has_combining(line, j - 1));
            bool same = dc.chr == tchar && (dc.attr & dmask) == tattr && !cell_has_combining(disp, j) && !has_cc;
            // Keeps unchanged cells out of the drawing. If columns 0 to 2 are unchanged, 3 and 4
            // changed and 5 unchanged, each unchanged cell opens its own clean run, column 3
            // breaks away from the clean one before it, and only columns 3 and 4 are drawn,
            // together.
            if (!dirty_line) {
                if (same)
                    break_run = true;
                else if (!run.dirty && t->disp.run_text.size() == 1)
                    break_run = true;
            }
            if (break_run) {
                if (run.dirty)
                    draw_run(t, ctx, run, line, i, lattr);
                run.start = j;
                run.attr = tattr;
                run.cset = cset_group(tchar);
                run.dirty = dirty_line;
                t->disp.run_text.clear();
            }
            t->disp.run_text.push_back(uint16_t(tchar));
            if (has_cc) {
                combining_chars(line, j, t->disp.cc_scratch);
                for (uint32_t cc : t->disp.cc_scratch)
                    t->disp.run_text.push_back(uint16_t(is_charset_value(cc) ? term_display_char(t, cc) : cc));
                // Tells the front end that the text holds combining characters. The run comparison
                // masks this bit out.
                run.attr |= TATTR_COMBINING;
            }
            if (!(dc.chr == tchar && (dc.attr & dmask) == tattr) || !chains_equal(disp, j, line, j)) {
                run.dirty = true;
                // Copied first, then overwritten: the line holds the raw character and attribute,
                // while the display copy must hold them as drawn, with the run's first cell marked
                // for the next paint.
                copy_cell(disp, j, line, j);
                disp.cells[size_t(j)].chr = tchar;
                disp.cells[size_t(j)].attr = tattr | (run.start == j ? uint32_t(TATTR_COMBINING) : 0u);
            }
            if ((tattr & ATTR_WIDE) && j + 1 < t->cols) {
                // The right half travels with the left one: it adds no text and is skipped, so a
                // run cannot start in the middle of a character.
                j++;
                ScreenCell& d2 = disp.cells[size_t(j)];
                const ScreenCell& s2 = line.cells[size_t(j)];
                if (d2.chr != s2.chr || d2.attr != s2.attr || cell_has_combining(disp, j))
                    run.dirty = true;
                copy_cell(disp, j, line, j);
            }
        }
        // The last run has no later break to draw it.
        if (run.dirty)
            draw_run(t, ctx, run, line, i, lattr);
    }
}

}  // namespace

void terminal_set_clock(int32_t (*clock)()) { g_clock = clock; }

uint32_t term_ticks() { return uint32_t(g_clock ? g_clock() : tick_count()); }

// Calls made while an update is pending add no timer, so a burst of output leads to one paint,
// UPDATE_DELAY after the first call.
void schedule_update(TerminalEmulator* t)
{
    if (!t->timers.window_update_pending) {
        t->timers.window_update_pending = true;
        t->timers.next_update = add_timer(t, UPDATE_DELAY);
    }
}

void display_event(TerminalEmulator* t)
{
    t->disp.seen_event = true;
    schedule_update(t);
}

// May be called at any time: a blink already running keeps its phase.
void reschedule_text_blink(TerminalEmulator* t)
{
    if (t->modes.blink_is_real) {
        if (!t->timers.tblink_pending) {
            t->timers.tblink_pending = true;
            t->timers.next_tblink = add_timer(t, TBLINK_DELAY);
        }
    } else {
        t->timers.tblinker = true;
        t->timers.tblink_pending = false;
    }
}

void reschedule_cursor_blink(TerminalEmulator* t)
{
    if (t->conf.BlinkCur && t->timers.has_focus) {
        if (!t->timers.cblink_pending) {
            t->timers.cblink_pending = true;
            int delay = t->frontend ? t->frontend->caret_blink_time() : 500;
            // A blink time of zero or less still gives a delay of at least 1.
            t->timers.next_cblink = add_timer(t, std::max(delay, 1));
        }
    } else {
        // Without blinking the cursor stays in its visible phase, and a timer on its way is
        // ignored.
        t->timers.cblinker = true;
        t->timers.cblink_pending = false;
    }
}

// With already set, the bell began at start and only the rest of its time is added: 30 ticks in,
// the timer gets 70. The unsigned subtraction stays right when the tick counter wraps.
void visual_bell_start(TerminalEmulator* t, bool already, uint32_t start)
{
    uint32_t elapsed = already ? term_ticks() - start : 0;
    if (elapsed < uint32_t(VBELL_DELAY)) {
        t->bell.in_vbell = true;
        t->bell.vbell_end = add_timer(t, int(VBELL_DELAY - elapsed));
    } else {
        t->bell.in_vbell = false;
    }
}

void invalidate_display(TerminalEmulator* t)
{
    for (auto& line : t->disp.lines)
        for (int j = 0; j < line->cols; j++)
            line->cells[size_t(j)].attr = ATTR_INVALID;
}

void scroll_bar_update(TerminalEmulator* t)
{
    if (!t->frontend || t->rows <= 0)
        return;
    int sb = scrollback_rows(t);
    // With 200 scroll-back rows, 24 screen rows and view_top at -50, this reports 224 rows in
    // total, position 150 and a page of 24.
    t->frontend->show_scroll_position(sb + t->rows, sb + t->view_top, t->rows);
}

void terminal_update(TerminalEmulator* t)
{
    // Cleared before the early returns, otherwise a failed begin_draw would keep schedule_update
    // from ever adding a timer again.
    t->timers.window_update_pending = false;
    if (!t->frontend || t->rows <= 0)
        return;
    void* ctx = t->frontend->begin_draw();
    if (!ctx)
        return;
    bool seen = t->disp.seen_event;
    if (seen && t->conf.ScrollOnDisp) {
        t->view_top = 0;
        t->disp.seen_event = false;
    }
    if (seen)
        scroll_bar_update(t);
    do_paint(t, ctx);
    t->frontend->place_system_caret(t->cursor.col, t->cursor.row - t->view_top);
    t->frontend->end_draw(ctx);
}

// The rectangle is in character cells with both ends included, and is clamped to the screen. Its
// cells are marked unknown, so that do_paint draws them even if the terminal's contents are
// unchanged.
void terminal_paint(TerminalEmulator* t, void* ctx, int left, int top, int right, int bottom, bool immediately)
{
    if (t->rows <= 0)
        return;
    left = std::clamp(left, 0, t->cols - 1);
    right = std::clamp(right, 0, t->cols - 1);
    top = std::clamp(top, 0, t->rows - 1);
    bottom = std::clamp(bottom, 0, t->rows - 1);
    for (int i = top; i <= bottom; i++) {
        ScreenLine& d = *t->disp.lines[size_t(i)];
        int l = left, r = right;
        // Cells on such a row are twice as wide, so window columns 10 to 20 correspond to cells 5
        // to 11, one being added for the edge.
        if ((d.lattr & LATTR_MODE) != LATTR_NORM) {
            l = left / 2;
            r = std::min(right / 2 + 1, t->cols - 1);
        }
        for (int j = l; j <= r; j++)
            mark_unknown(d, j);
    }
    if (immediately && ctx)
        do_paint(t, ctx);
    else
        schedule_update(t);
}

void terminal_invalidate(TerminalEmulator* t)
{
    invalidate_display(t);
    schedule_update(t);
}

// A negative relative counts delta from the bottom, a positive one from the oldest row, and zero
// from the present view. With 100 scroll-back rows and the view at -10, a delta of -20 gives -30,
// and +30 stops at 0.
void terminal_scroll_view(TerminalEmulator* t, int relative, int delta)
{
    int sbtop = -scrollback_rows(t);
    if (relative < 0)
        t->view_top = 0;
    else if (relative > 0)
        t->view_top = sbtop;
    t->view_top = std::clamp(t->view_top + delta, sbtop, 0);
    scroll_bar_update(t);
    terminal_update(t);
}

void terminal_set_focus(TerminalEmulator* t, bool focused)
{
    // The cursor changes between its active and passive forms at once,
    // not at the next output.
    if (t->timers.has_focus != focused)
        schedule_update(t);
    // Set before the reschedule, which reads it. Clearing the pending flag makes a gained focus
    // start a full blink interval.
    t->timers.has_focus = focused;
    t->timers.cblink_pending = false;
    reschedule_cursor_blink(t);
}
