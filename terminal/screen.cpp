// Screens and scrollback: creation, resizing, scrolling, erasing, the
// alternate screen, resets and reconfiguration.
#include <algorithm>

#include "terminal/charset_bridge.h"
#include "terminal/terminal.h"
#include "utils/frontend_services.h"
#include "utils/timers.h"

// Creates the terminal and moves its lines between the live screen, the compressed scrollback and
// the second screen kept in term->alt. Creation fills in settings and modes; the lines come with
// the first terminal_resize, which must happen before anything touches the screen. Rows count from
// 0 at the top, and fetch_line takes negative rows for history. Blank cells come from pen.erase,
// which set_erase_cell derives from the pen. scrollback_pending links scrolling to resizing: it
// counts the history lines that a taller window may take back.
TerminalEmulator::~TerminalEmulator()
{
    if (printer.job && frontend)
        frontend->close_print_job(printer.job);
    printer.job = nullptr;
    // Timers carry the terminal as their context pointer, as the paste timer does, so none may
    // stay queued once it is gone.
    forget_timer_context(this);
}

TerminalPtr terminal_create(const SessionConfig& conf, FrontEndServices* frontend)
{
    return terminal_create(conf, nullptr, frontend);
}

void terminal_set_charset_tables(TerminalEmulator* term, const CharsetTables* tables)
{
    term->charset = tables;
    term->modes.line_utf8 = term_line_is_utf8(term);
}

TerminalPtr terminal_create(const SessionConfig& conf, const CharsetTables* tables, FrontEndServices* frontend)
{
    auto term = std::make_unique<TerminalEmulator>();
    term->conf = conf;
    term->charset = tables;
    term->frontend = frontend;
    // No size yet. Since terminal_resize raises its arguments to at least 1, the first call can
    // never look like an unchanged size and be skipped.
    term->rows = term->cols = -1;
    term->timers.has_focus = true;
    term->modes.cursor_on = true;
    term->id_string = "\033[?6c";
    term->modes.line_utf8 = term_line_is_utf8(term.get());
    // With rows still negative the reset sets the modes and leaves out the part that works on
    // lines.
    term_full_reset(term.get(), true);
    return term;
}

void terminal_set_resize_callback(TerminalEmulator* term, void (*fn)(void*, int, int), void* ctx)
{
    term->resize_fn = fn;
    term->resize_ctx = ctx;
    // A callback installed after the first resize learns the current size at once instead of
    // waiting for the next change.
    if (fn && term->rows > 0)
        fn(ctx, term->cols, term->rows);
}

void terminal_set_log(TerminalEmulator* term, TerminalLogSink* log) { term->log = log; }
void terminal_set_ldisc(TerminalEmulator* term, TerminalLdisc* ldisc) { term->ldisc = ldisc; }

// The number of rows above the screen. With EraseToScrollback, the used rows of the hidden primary
// screen count as the newest history while the alternate screen shows: 100 scrollback lines and 20
// such rows give 120.
int scrollback_rows(TerminalEmulator* term)
{
    int n = term->scrollback.size();
    if (term->conf.EraseToScrollback && term->on_alt_screen && term->alt.lines.size())
        n += term->alt.sblines;
    return n;
}

// Finds a row of the screen or, for negative numbers, of the history. A scrollback line is
// unpacked into f.temp and f.line points into it, so the result must be kept as long as the line
// is used, and changes to such a line do not reach the scrollback.
FetchedLine fetch_line(TerminalEmulator* term, int row)
{
    FetchedLine f;
    if (row >= 0) {
        if (row < term->screen.size())
            f.line = term->screen.at(row).get();
    } else {
        int a = 0;
        if (term->conf.EraseToScrollback && term->on_alt_screen && term->alt.lines.size())
            a = term->alt.sblines;
        if (row < -a) {
            // With 100 scrollback lines and a at 20, row -21 gives index 99, the newest line, and
            // row -120 gives index 0, the oldest.
            int index = term->scrollback.size() + row + a;
            if (index >= 0 && index < term->scrollback.size()) {
                f.temp = decompress_line(term->scrollback.at(index));
                f.line = f.temp.get();
            }
        } else {
            int index = row + term->alt.sblines;
            if (index >= 0 && index < term->alt.lines.size())
                f.line = term->alt.lines.at(index).get();
        }
    }
    // Asking for a row that does not exist is a caller's error; the code after this needs a line
    // to work on.
    if (!f.line)
        modal_fatal_error_box(
            "Internal error: no line %d in terminal of %dx%d (screen %d, alternate %d, scrollback %d)", row, term->cols,
            term->rows, term->screen.size(), term->alt.lines.size(), term->scrollback.size());
    // Resizing leaves existing lines at their old width; they are brought to the current one here,
    // when first needed.
    set_line_width(*f.line, term->cols, term->pen.blank);
    return f;
}

void set_erase_cell(TerminalEmulator* term)
{
    term->pen.erase = term->pen.blank;
    if (term->modes.use_bce) {
        // With use_bce, erased cells take the pen's colours but none of its other attributes.
        term->pen.erase.attr = (term->pen.blank.attr & ~ATTR_COLOURS) | (term->pen.attr & ATTR_COLOURS);
        term->pen.erase_colours = term->pen.colours;  // read only where the word has direct colours
    }
}

// Empty means equal to the present erase cell, not merely free of text: a line blanked in another
// background colour counts as used. The line's own width bounds the loop, as it may differ from
// the terminal's.
static bool line_is_empty(TerminalEmulator* term, ScreenLine& line)
{
    for (int c = 0; c < line.cols; c++)
        if (!cell_equals_plain(line, c, term->pen.erase, term->pen.erase_colours))
            return false;
    return true;
}

// Returns -1 when every line is empty, so that adding 1 gives the number of rows in use.
int last_used_row_of(TerminalEmulator* term, LineList<LinePtr>& tree)
{
    for (int i = tree.size() - 1; i >= 0; i--)
        if (!line_is_empty(term, *tree.at(i)))
            return i;
    return -1;
}

int last_used_row(TerminalEmulator* term) { return last_used_row_of(term, term->screen); }

// ---- selection bookkeeping ------------------------------------------------

static bool point_less(SelectionPoint a, SelectionPoint b) { return a.y < b.y || (a.y == b.y && a.x < b.x); }

void selection_clear(TerminalEmulator* term) { term->sel.state = SelectionState::None; }

void selection_check_overlap(TerminalEmulator* term, SelectionPoint from, SelectionPoint to)
{
    if (!selection_shown(term))
        return;
    // A rectangular selection is compared by rows alone, so a change beside it on the same rows
    // clears it too.
    if (term->sel.rect) {
        if (from.y <= term->sel.end.y && to.y >= term->sel.start.y)
            selection_clear(term);
        return;
    }
    // Overlap of [from, to) with [selstart, selend).
    if (point_less(from, term->sel.end) && point_less(term->sel.start, to))
        selection_clear(term);
}

// ---- cursor ---------------------------------------------------------------

void move_cursor(TerminalEmulator* term, int x, int y, int clip)
{
    x = std::clamp(x, 0, term->cols - 1);
    // Clip 1 stops at a margin only when the cursor is not already beyond it. With margins 5 and
    // 10, a move to row 2 ends at 5 from row 7 but at 2 from row 3. Clip 2 confines the row to the
    // region wherever the cursor was, and clip 0 leaves just the screen's own limits.
    if (clip == 1) {
        if (term->cursor.row >= term->screen_modes.marg_t && y < term->screen_modes.marg_t)
            y = term->screen_modes.marg_t;
        if (term->cursor.row <= term->screen_modes.marg_b && y > term->screen_modes.marg_b)
            y = term->screen_modes.marg_b;
    } else if (clip == 2) {
        y = std::clamp(y, term->screen_modes.marg_t, term->screen_modes.marg_b);
    }
    y = std::clamp(y, 0, term->rows - 1);
    term->cursor.col = x;
    term->cursor.row = y;
    // An explicit move cancels a pending wrap; otherwise the next character would go to the
    // following line instead of the new position.
    term->cursor.wrapnext = false;
}

void save_cursor(TerminalEmulator* term, bool save)
{
    SavedCursor& s = term->saved;
    if (save) {
        // Copies the CursorState part alone; the pen's attributes, its colours and the character
        // set of the active slot are added to the record below.
        static_cast<CursorState&>(s) = term->cursor;
        s.attr = term->pen.attr;
        s.colours = term->pen.colours;
        s.cset = term->pen.cset[term->cursor.cset_slot];
        return;
    }
    term->cursor = s;
    // The screen may have shrunk since the save. The inner max keeps the clamp's upper bound valid
    // while the terminal has no size.
    term->cursor.row = std::clamp(s.row, 0, std::max(term->rows - 1, 0));
    term->cursor.col = std::clamp(s.col, 0, std::max(term->cols - 1, 0));
    // A pending wrap makes sense in the last column only. One saved at column 79 of 80 is dropped
    // if the terminal is now 132 wide.
    term->cursor.wrapnext = s.wrapnext && term->cursor.col == term->cols - 1;
    term->pen.attr = s.attr;
    term->pen.colours = s.colours;
    term->pen.cset[term->cursor.cset_slot] = s.cset;
    set_erase_cell(term);
}

// Prepares row y for a cut between columns x - 1 and x. If a double-width character lies across
// the cut, both its halves are replaced, so that no half is left standing alone when one side is
// overwritten.
void check_boundary(TerminalEmulator* term, int x, int y)
{
    if (x == 0 || x > term->cols)
        return;
    ScreenLine* line = screen_line(term, y);
    // At the right edge there is no cell to split, just the line's flag to drop.
    if (x == term->cols) {
        line->lattr &= ~LATTR_WRAPPED2;
        return;
    }
    if (line->cells[size_t(x)].chr == UCSWIDE) {
        clear_combining(*line, x - 1);
        clear_combining(*line, x);
        line->cells[size_t(x - 1)].chr = 0xD820;
        line->cells[size_t(x)].chr = 0xD820;
        line->cells[size_t(x)].attr = line->cells[size_t(x - 1)].attr;
    }
}

// ---- scrolling and erasing ------------------------------------------------

void scroll_region(TerminalEmulator* term, int top, int bottom, int n, bool sb)
{
    // Only lines leaving the top of the primary screen are history; those from a lower region or
    // the alternate screen are discarded.
    if (top != 0 || term->on_alt_screen)
        sb = false;
    // Scrolling by more than the region only repeats blank lines; a huge
    // count from the host must not cost a loop of that length.
    int height = bottom - top + 1;
    if (height <= 0)
        return;
    // Positive n scrolls up, negative n down. For rows 5 to 10 the height is 6, so a count of 1000
    // becomes 6.
    n = std::clamp(n, -height, height);
    bool sel = selection_shown(term);
    if (n < 0) {
        for (int k = 0; k < -n; k++) {
            // The line that falls out at the bottom is blanked and put in again at the top, so the
            // number of screen lines stays the same.
            LinePtr line = term->screen.remove(bottom);
            line_reset(*line, term->cols, term->pen.erase, term->pen.erase_colours);
            term->screen.insert(top, std::move(line));
            if (sel) {
                for (SelectionPoint* p : {&term->sel.start, &term->sel.end}) {
                    if (p->y >= top && p->y <= bottom) {
                        p->y++;
                        if (p->y > bottom) {
                            // A point pushed out of the region stops at the start of the row after
                            // it. As the selection's end is exclusive, the selection then reaches
                            // exactly to the region's last row.
                            p->y = bottom + 1;
                            p->x = 0;
                        }
                    }
                }
            }
        }
        return;
    }
    for (int k = 0; k < n; k++) {
        LinePtr line = term->screen.remove(top);
        if (sb && term->savelines > 0) {
            if (term->scrollback.size() >= term->savelines) {
                // The oldest line's storage is reused for the newest.
                compress_line_into(*line, term->scrollback.move_front_to_back());
            } else {
                term->scrollback_pending++;
                std::string packed;
                compress_line_into(*line, packed);
                term->scrollback.push_back(std::move(packed));
            }
            // When the user has scrolled back, the view moves with the text: a line seen at -5 is
            // now at -6. At 0 the view stays on the live screen, and it never goes beyond
            // -savelines.
            if (term->view_top < 0 && term->view_top > -term->savelines)
                term->view_top--;
        }
        line_reset(*line, term->cols, term->pen.erase, term->pen.erase_colours);
        term->screen.insert(bottom, std::move(line));
        if (sel) {
            // A selection follows its text into the scrollback when lines are saved there;
            // otherwise it is cut off at the top of the region.
            int upper = sb ? -term->savelines : top;
            for (SelectionPoint* p : {&term->sel.start, &term->sel.end, &term->sel.anchor}) {
                if (p->y >= upper && p->y <= bottom) {
                    p->y--;
                    if (p->y < upper) {
                        p->y = upper;
                        p->x = 0;
                    }
                }
            }
        }
    }
}

// Erases from start up to but not including end. Without from_start the range begins at the
// cursor, and without to_end it stops just after the cursor's cell.
void erase_region(TerminalEmulator* term, bool line_only, bool from_start, bool to_end)
{
    SelectionPoint start, end, cursor{term->cursor.row, term->cursor.col};
    if (line_only) {
        start = {term->cursor.row, from_start ? 0 : term->cursor.col};
        end = to_end ? SelectionPoint{term->cursor.row + 1, 0} : SelectionPoint{term->cursor.row, term->cursor.col + 1};
    } else {
        start = from_start ? SelectionPoint{0, 0} : cursor;
        end = to_end ? SelectionPoint{term->rows, 0} : SelectionPoint{term->cursor.row, term->cursor.col + 1};
    }
    // An end past the last column becomes the start of the next row: in 80 columns, (3, 80) turns
    // into (4, 0). The test for whole rows below depends on this form.
    if (end.x >= term->cols && end.y < term->rows) {
        end.y++;
        end.x = 0;
    }
    if (!from_start)
        check_boundary(term, term->cursor.col, term->cursor.row);
    if (!to_end)
        check_boundary(term, term->cursor.col + 1, term->cursor.row);
    selection_check_overlap(term, start, end);
    if (start.y == 0 && start.x == 0 && end.y == term->rows && end.x == 0)
        invalidate_display(term);

    bool top_aligned = !line_only && start.y == 0 && start.x == 0 && end.x == 0;
    if (term->conf.EraseToScrollback && top_aligned) {
        // Blank rows at the bottom are not worth keeping: clearing a 24-row screen with 5 rows in
        // use saves 5 lines. An empty screen gives 0 and needs no work.
        int n = end.y;
        if (end.y == term->rows)
            n = last_used_row(term) + 1;
        if (n > 0)
            scroll_region(term, 0, n - 1, n, true);
    } else {
        for (int y = start.y; y <= end.y && y < term->rows; y++) {
            int xs = y == start.y ? start.x : 0;
            int xe = y == end.y ? end.x : term->cols;
            // This passes over the end row when end.x is 0, so its cells and line attributes stay
            // untouched.
            if (xe <= xs && !(xe == term->cols))
                continue;
            ScreenLine* line = screen_line(term, y);
            if (!line->colours.empty() && xs == 0 && xe == term->cols && line->size() == line->cols)
                line->colours.clear();  // no cell is left to use them
            const uint32_t chr = term->pen.erase.chr, attr = erase_attr_on(term, *line);
            ScreenCell* cells = line->cells.data();
            if (line->size() == line->cols) {
                // No combining area, so no chains to free.
                if (xe > xs)
                    fill_cells(cells + xs, size_t(xe - xs), chr, attr);
            } else {
                // Cells may head chains of combining characters, which must be released before the
                // cell is overwritten.
                for (int x = xs; x < xe; x++) {
                    if (cells[x].cc_next)
                        clear_combining(*line, x);
                    cells[x].chr = chr;
                    cells[x].attr = attr;
                }
            }
            // Erasing through the last column ends the line's continuation onto the next. A
            // line-only erase keeps the other line attributes, while a screen erase clears them
            // all.
            if (xe == term->cols) {
                if (line_only)
                    line->lattr &= ~(LATTR_WRAPPED | LATTR_WRAPPED2);
                else
                    line->lattr = 0;
            }
        }
    }
    // After a clear from the top, a taller window must not pull old history back above the new
    // contents.
    if (top_aligned && !term->on_alt_screen)
        term->scrollback_pending = 0;
}

// ---- alternate screen -----------------------------------------------------

template <class T>
static void swap_item(T& cur, T& alt, bool take)
{
    // The current value always moves to alt. From cur A and alt B, take gives B and A; without
    // take both end up as A.
    T old = alt;
    alt = cur;
    if (take)
        cur = old;
}

void switch_screen(TerminalEmulator* term, int which, bool reset, bool keep_cursor)
{
    if (bool(which) == term->on_alt_screen)
        return;
    // Only entering the alternate screen may start it afresh; the primary screen always comes back
    // with what it held.
    if (!which)
        reset = false;
    term->screen.swap(term->alt.lines);
    // After the swap alt.lines is the screen just left, and its used rows are what scrollback_rows
    // and fetch_line may offer as history.
    term->alt.sblines = last_used_row_of(term, term->alt.lines) + 1;
    // When the alternate screen is reset, the current modes and saved cursor carry over instead of
    // being exchanged for those stored in alt.
    bool take = !reset, take_cursor = !reset && !keep_cursor;
    // Keeping the cursor keeps its place; the rest of its record goes with
    // the screen.
    const int row = term->cursor.row, col = term->cursor.col;
    swap_item(term->cursor, term->alt.cursor, take);
    if (!take_cursor) {
        term->cursor.row = row;
        term->cursor.col = col;
    }
    swap_item(term->screen_modes, term->alt.modes, take);
    swap_item(term->saved, term->alt.saved, take_cursor);
    term->on_alt_screen = which;
    // The rows above the screen changed: keep the view inside them.
    term->view_top = std::max(term->view_top, -scrollback_rows(term));
    // This has to follow the change of on_alt_screen: the erase may go through scroll_region,
    // which would otherwise send the lines to the scrollback.
    if (reset && which)
        erase_region(term, false, true, true);
}

// ---- resize ---------------------------------------------------------------

void terminal_resize(TerminalEmulator* term, int newrows, int newcols, int newsavelines)
{
    newrows = std::max(newrows, 1);
    newcols = std::max(newcols, 1);
    newsavelines = std::max(newsavelines, 0);
    if (newrows == term->rows && newcols == term->cols && newsavelines == term->savelines)
        return;

    selection_clear(term);
    bool was_alt = term->on_alt_screen;
    // The work below is done on the primary screen, since that is the one tied to the scrollback.
    // The screen that was showing is selected again near the end.
    switch_screen(term, 0, false, false);
    term->screen_modes.marg_t = term->alt.modes.marg_t = 0;
    term->screen_modes.marg_b = term->alt.modes.marg_b = newrows - 1;

    if (!term->have_trees) {
        term->have_trees = true;
        term->scrollback.clear();
        term->screen.clear();
        term->rows = 0;
        term->scrollback_pending = 0;
    }
    // Lines keep their old width until fetched; new ones get the new width.
    while (term->screen.size() < newrows) {
        // Growing takes back the newest pending history first and then adds blank rows below. From
        // 24 to 30 rows with 4 pending, 4 lines return at the top, the cursor moves down 4 and 2
        // blank rows follow.
        if (term->scrollback_pending > 0 && term->scrollback.size() > 0) {
            LinePtr line = decompress_line(term->scrollback.remove(term->scrollback.size() - 1));
            if (!line)
                line = line_new(newcols, term->pen.blank);
            line->temporary = false;
            term->screen.insert(0, std::move(line));
            term->scrollback_pending--;
            term->cursor.row++;
            term->saved.row++;
        } else {
            term->screen.push_back(line_new(newcols, term->pen.blank));
        }
    }
    while (term->screen.size() > newrows) {
        // Shrinking drops rows below the cursor first, then moves top rows to the scrollback. From
        // 24 to 20 rows with the cursor on row 21, two go at the bottom and two at the top,
        // leaving the cursor on row 19.
        if (term->cursor.row < term->screen.size() - 1) {
            term->screen.remove(term->screen.size() - 1);
        } else {
            LinePtr line = term->screen.remove(0);
            term->scrollback.push_back(compress_line(*line));
            term->scrollback_pending++;
            term->cursor.row--;
            term->saved.row--;
        }
    }
    while (term->scrollback.size() > newsavelines)
        term->scrollback.pop_front();
    term->scrollback_pending = std::min(term->scrollback_pending, term->scrollback.size());
    term->view_top = 0;

    // The displayed copy starts again with invalid cells and no cursor position, so nothing of the
    // old picture is reused.
    term->disp.lines.clear();
    for (int i = 0; i < newrows; i++) {
        term->disp.lines.push_back(line_new(newcols, ScreenCell{0, ATTR_INVALID, 0}));
    }
    term->disp.cursx = term->disp.cursy = -1;
    // The alternate screen's contents do not survive a resize; it gets new blank lines.
    term->alt.lines.clear();
    for (int i = 0; i < newrows; i++)
        term->alt.lines.push_back(line_new(newcols, term->pen.erase, term->pen.erase_colours));
    term->alt.sblines = 0;

    // Stops in existing columns are kept, and added columns get one at each multiple of 8. Going
    // from 80 to 132 columns adds 80, 88 and so on.
    int oldcols = int(term->tabs.size());
    term->tabs.resize(size_t(newcols));
    for (int i = oldcols; i < newcols; i++)
        term->tabs[size_t(i)] = i % 8 == 0;

    term->cursor.row = std::clamp(term->cursor.row, 0, newrows - 1);
    // The saved row was shifted along with the lines above and may have become negative or too
    // large.
    term->saved.row = std::clamp(term->saved.row, 0, newrows - 1);
    term->cursor.col = std::min(term->cursor.col, newcols - 1);
    term->alt.cursor.row = term->alt.cursor.col = 0;
    term->cursor.wrapnext = term->alt.cursor.wrapnext = false;

    term->rows = newrows;
    term->cols = newcols;
    term->savelines = newsavelines;
    switch_screen(term, was_alt, false, false);
    scroll_bar_update(term);
    schedule_update(term);
    // Called last, so the callback finds the new size and the right screen in place.
    if (term->resize_fn)
        term->resize_fn(term->resize_ctx, term->cols, term->rows);
}

void terminal_clear_scrollback(TerminalEmulator* term)
{
    term->view_top = 0;
    term->scrollback.clear();
    term->scrollback_pending = 0;
    // Rows of the hidden primary screen count as history too, so they are taken out of the count
    // as well.
    term->alt.sblines = 0;
    scroll_bar_update(term);
}

// ---- reset and reconfiguration --------------------------------------------

void term_full_reset(TerminalEmulator* term, bool clear)
{
    // Modes and cursor exist twice, in use and in alt, and switch_screen exchanges them. Both
    // copies are reset, or old settings would return with the next switch.
    term->alt.cursor.row = term->alt.cursor.col = 0;
    term->saved = SavedCursor{};
    term->alt.saved = SavedCursor{};
    term->screen_modes.marg_t = term->alt.modes.marg_t = 0;
    term->screen_modes.marg_b = term->alt.modes.marg_b = term->rows > 0 ? term->rows - 1 : 0;
    for (size_t i = 0; i < term->tabs.size(); i++)
        term->tabs[i] = i % 8 == 0;
    term->screen_modes.dec_om = term->alt.modes.dec_om = term->conf.DECOriginMode;
    term->screen_modes.wrap = term->alt.modes.wrap = term->conf.AutoWrapMode;
    term->screen_modes.insert = term->alt.modes.insert = false;
    term->cursor.wrapnext = term->alt.cursor.wrapnext = false;
    term->cursor.cset_slot = term->alt.cursor.cset_slot = 0;
    term->cursor.utf8 = term->alt.cursor.utf8 = false;
    // A half-received UTF-8 character is forgotten, so its missing bytes are not expected from
    // what comes next.
    term->parser.utf_state = 0;
    term->cursor.sco_acs = term->alt.cursor.sco_acs = 0;
    term->pen.cset[0] = term->pen.cset[1] = CSET_ASCII;
    term->modes.rvideo = false;
    term->bell.in_vbell = false;
    term->modes.cursor_on = true;
    term->modes.big_cursor = false;
    term->modes.vt52_mode = false;
    term->modes.vt52_bold = false;
    term->modes.bracketed_paste = false;
    term->modes.iso_protect = false;
    term->pen.default_attr = term->pen.attr = ATTR_DEFAULT;
    term->pen.colours = {};
    term->modes.term_echoing = term->modes.term_editing = false;
    term->modes.app_cursor_keys = term->conf.ApplicationCursorKeys;
    term->modes.app_keypad_keys = term->conf.ApplicationKeypad;
    term->modes.use_bce = term->conf.BCE;
    term->modes.blink_is_real = term->conf.BlinkText;
    term->pen.erase = term->pen.blank;
    term->pen.erase_colours = {};
    printer_stop(term);
    std::copy(std::begin(term->conf.Wordness), std::end(term->conf.Wordness), term->sel.wordness);
    if (term->have_trees && term->rows > 0) {
        // From here on screen is the primary one and alt.lines the alternate, which is blanked in
        // any case; the primary is erased only if clear is set.
        switch_screen(term, 0, false, false);
        for (int i = 0; i < term->alt.lines.size(); i++)
            line_reset(*term->alt.lines.at(i), term->cols, term->pen.erase, term->pen.erase_colours);
        if (clear) {
            term->cursor.row = term->cursor.col = 0;
            erase_region(term, false, true, true);
        }
        // Text that was kept stays above the cursor. If the last row of 24 is in use, the cursor
        // would be at 24, so it is set to 23 and the screen scrolls by one line. On an empty
        // screen last_used_row gives -1 and the cursor goes to row 0.
        term->cursor.row = last_used_row(term) + 1;
        if (term->cursor.row >= term->rows) {
            term->cursor.row = term->rows - 1;
            scroll_region(term, 0, term->rows - 1, 1, true);
        }
    } else {
        term->cursor.row = 0;
    }
    term->cursor.col = 0;
    reschedule_text_blink(term);
    reschedule_cursor_blink(term);
}

void terminal_power_on(TerminalEmulator* term, bool clear)
{
    term_full_reset(term, clear);
    // The reset has changed the echo and editing flags, so the line discipline is told before the
    // display is refreshed.
    if (term->ldisc)
        term->ldisc->ldisc_update();
    term->view_top = 0;
    selection_clear(term);
    invalidate_display(term);
    schedule_update(term);
}

void terminal_reconfigure(TerminalEmulator* term, const SessionConfig& conf)
{
    // The old and new settings are compared before conf is overwritten. A mode is set again only
    // if its own setting changed: if the host has turned wrapping off, changing some unrelated
    // option leaves it off.
    bool reset_wrap = term->conf.AutoWrapMode != conf.AutoWrapMode;
    bool reset_decom = term->conf.DECOriginMode != conf.DECOriginMode;
    bool reset_bce = term->conf.BCE != conf.BCE;
    bool reset_tblink = term->conf.BlinkText != conf.BlinkText;
    bool reset_charclass = !std::equal(std::begin(conf.Wordness), std::end(conf.Wordness),
                                       std::begin(term->conf.Wordness));
    if (term->conf.DisableBidi != conf.DisableBidi || term->conf.DisableArabicShaping != conf.DisableArabicShaping)
        bidi_forget(term);
    term->conf = conf;
    term->modes.line_utf8 = term_line_is_utf8(term);
    if (reset_wrap)
        term->screen_modes.wrap = term->alt.modes.wrap = conf.AutoWrapMode;
    if (reset_decom)
        term->screen_modes.dec_om = term->alt.modes.dec_om = conf.DECOriginMode;
    if (reset_bce) {
        term->modes.use_bce = conf.BCE;
        set_erase_cell(term);
    }
    if (reset_tblink)
        term->modes.blink_is_real = conf.BlinkText;
    if (reset_charclass)
        std::copy(std::begin(conf.Wordness), std::end(conf.Wordness), term->sel.wordness);
    // Forbidding the alternate screen while it shows brings the primary one back at once; if the
    // primary is already showing, the call does nothing.
    if (conf.NoAltScreen)
        switch_screen(term, 0, false, false);
    if (conf.NoMouseReporting) {
        term->modes.xterm_mouse = 0;
        if (term->frontend)
            term->frontend->mouse_reporting_changed(0);
    }
    if (conf.NoRemoteCharset) {
        term->pen.cset[0] = term->pen.cset[1] = CSET_ASCII;
        term->cursor.sco_acs = term->alt.cursor.sco_acs = 0;
        term->cursor.utf8 = false;
    }
    // Without a printer name a running job is ended, which also leaves print-only mode.
    if (conf.Printer.empty())
        printer_stop(term);
    // EraseToScrollback decides whether primary rows count above the
    // alternate screen: keep the view inside what is there now.
    term->view_top = std::max(term->view_top, -scrollback_rows(term));
    reschedule_text_blink(term);
    reschedule_cursor_blink(term);
}
