// Screens and scrollback: creation, resizing, scrolling, erasing, the
// alternate screen, resets and reconfiguration.
#include <algorithm>

#include "terminal/charset_bridge.h"
#include "terminal/terminal.h"
#include "utils/frontend_services.h"
#include "utils/timers.h"

TerminalEmulator::~TerminalEmulator()
{
    if (print_job && frontend)
        frontend->close_print_job(print_job);
    print_job = nullptr;
    forget_timer_context(this);
}

TerminalPtr terminal_create(const SessionConfig& conf, FrontEndServices* frontend)
{
    return terminal_create(conf, nullptr, frontend);
}

void terminal_set_charset_tables(TerminalEmulator* term, const CharsetTables* tables)
{
    term->charset = tables;
    term->line_utf8 = term_line_is_utf8(term);
}

TerminalPtr terminal_create(const SessionConfig& conf, const CharsetTables* tables, FrontEndServices* frontend)
{
    auto term = std::make_unique<TerminalEmulator>();
    term->conf = conf;
    term->charset = tables;
    term->frontend = frontend;
    term->rows = term->cols = -1;
    term->has_focus = true;
    term->cursor_on = true;
    term->id_string = "\033[?6c";
    term->line_utf8 = term_line_is_utf8(term.get());
    term_full_reset(term.get(), true);
    return term;
}

void terminal_set_resize_callback(TerminalEmulator* term, void (*fn)(void*, int, int), void* ctx)
{
    term->resize_fn = fn;
    term->resize_ctx = ctx;
    if (fn && term->rows > 0)
        fn(ctx, term->cols, term->rows);
}

void terminal_set_log(TerminalEmulator* term, TerminalLogSink* log) { term->log = log; }
void terminal_set_ldisc(TerminalEmulator* term, TerminalLdisc* ldisc) { term->ldisc = ldisc; }

int scrollback_rows(TerminalEmulator* term)
{
    int n = term->scrollback.size();
    if (term->conf.EraseToScrollback && term->alt_which && term->alt_screen.size())
        n += term->alt_sblines;
    return n;
}

FetchedLine fetch_line(TerminalEmulator* term, int row)
{
    FetchedLine f;
    if (row >= 0) {
        if (row < term->screen.size())
            f.line = term->screen.at(row).get();
    } else {
        int a = 0;
        if (term->conf.EraseToScrollback && term->alt_which && term->alt_screen.size())
            a = term->alt_sblines;
        if (row < -a) {
            int index = term->scrollback.size() + row + a;
            if (index >= 0 && index < term->scrollback.size()) {
                f.temp = decompress_line(term->scrollback.at(index));
                f.line = f.temp.get();
            }
        } else {
            int index = row + term->alt_sblines;
            if (index >= 0 && index < term->alt_screen.size())
                f.line = term->alt_screen.at(index).get();
        }
    }
    if (!f.line)
        modal_fatal_error_box("Internal error: no line %d in terminal of %dx%d (screen %d, alternate %d, scrollback %d)",
                              row, term->cols, term->rows, term->screen.size(), term->alt_screen.size(),
                              term->scrollback.size());
    set_line_width(*f.line, term->cols, term->blank_cell);
    return f;
}

void set_erase_cell(TerminalEmulator* term)
{
    term->erase_cell = term->blank_cell;
    if (term->use_bce)
        term->erase_cell.attr = (term->blank_cell.attr & ~ATTR_COLOURS) | (term->curr_attr & ATTR_COLOURS);
}

static bool line_is_empty(TerminalEmulator* term, ScreenLine& line)
{
    for (int c = 0; c < line.cols; c++)
        if (!cell_equals_plain(line, c, term->erase_cell))
            return false;
    return true;
}

int last_used_row_of(TerminalEmulator* term, LineList<LinePtr>& tree)
{
    for (int i = tree.size() - 1; i >= 0; i--)
        if (!line_is_empty(term, *tree.at(i)))
            return i;
    return -1;
}

int last_used_row(TerminalEmulator* term) { return last_used_row_of(term, term->screen); }

// ---- selection bookkeeping ------------------------------------------------

static bool point_less(SelectionPoint a, SelectionPoint b)
{
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

void selection_clear(TerminalEmulator* term)
{
    term->selstate = 0;
}

void selection_check_overlap(TerminalEmulator* term, SelectionPoint from, SelectionPoint to)
{
    if (term->selstate != 2 && term->selstate != 3)
        return;
    if (term->sel_rect) {
        if (from.y <= term->selend.y && to.y >= term->selstart.y)
            selection_clear(term);
        return;
    }
    // Overlap of [from, to) with [selstart, selend).
    if (point_less(from, term->selend) && point_less(term->selstart, to))
        selection_clear(term);
}

// ---- cursor ---------------------------------------------------------------

void move_cursor(TerminalEmulator* term, int x, int y, int clip)
{
    x = std::clamp(x, 0, term->cols - 1);
    if (clip == 1) {
        if (term->curs_row >= term->marg_t && y < term->marg_t)
            y = term->marg_t;
        if (term->curs_row <= term->marg_b && y > term->marg_b)
            y = term->marg_b;
    } else if (clip == 2) {
        y = std::clamp(y, term->marg_t, term->marg_b);
    }
    y = std::clamp(y, 0, term->rows - 1);
    term->curs_col = x;
    term->curs_row = y;
    term->wrapnext = false;
}

void save_cursor(TerminalEmulator* term, bool save)
{
    CursorState& s = term->saved;
    if (save) {
        s.row = term->curs_row;
        s.col = term->curs_col;
        s.attr = term->curr_attr;
        s.cset_slot = term->cset_slot;
        s.cset = term->cset_attr[term->cset_slot];
        s.utf8 = term->utf8;
        s.wrapnext = term->wrapnext;
        s.sco_acs = term->sco_acs;
        return;
    }
    term->curs_row = std::clamp(s.row, 0, std::max(term->rows - 1, 0));
    term->curs_col = std::clamp(s.col, 0, std::max(term->cols - 1, 0));
    term->curr_attr = s.attr;
    term->cset_slot = s.cset_slot;
    term->utf8 = s.utf8;
    term->wrapnext = s.wrapnext && term->curs_col == term->cols - 1;
    term->cset_attr[term->cset_slot] = s.cset;
    term->sco_acs = s.sco_acs;
    set_erase_cell(term);
}

void check_boundary(TerminalEmulator* term, int x, int y)
{
    if (x == 0 || x > term->cols)
        return;
    ScreenLine* line = screen_line(term, y);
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
    if (top != 0 || term->alt_which)
        sb = false;
    // Scrolling by more than the region only repeats blank lines; a huge
    // count from the host must not cost a loop of that length.
    int height = bottom - top + 1;
    if (height <= 0)
        return;
    n = std::clamp(n, -height, height);
    bool sel = term->selstate == 2 || term->selstate == 3;
    if (n < 0) {
        for (int k = 0; k < -n; k++) {
            LinePtr line = term->screen.remove(bottom);
            line_reset(*line, term->cols, term->erase_cell);
            term->screen.insert(top, std::move(line));
            if (sel) {
                for (SelectionPoint* p : {&term->selstart, &term->selend}) {
                    if (p->y >= top && p->y <= bottom) {
                        p->y++;
                        if (p->y > bottom) {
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
            if (term->view_top < 0 && term->view_top > -term->savelines)
                term->view_top--;
        }
        line_reset(*line, term->cols, term->erase_cell);
        term->screen.insert(bottom, std::move(line));
        if (sel) {
            int upper = sb ? -term->savelines : top;
            for (SelectionPoint* p : {&term->selstart, &term->selend, &term->selanch}) {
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

void erase_region(TerminalEmulator* term, bool line_only, bool from_start, bool to_end)
{
    SelectionPoint start, end, cursor{term->curs_row, term->curs_col};
    if (line_only) {
        start = {term->curs_row, from_start ? 0 : term->curs_col};
        end = to_end ? SelectionPoint{term->curs_row + 1, 0} : SelectionPoint{term->curs_row, term->curs_col + 1};
    } else {
        start = from_start ? SelectionPoint{0, 0} : cursor;
        end = to_end ? SelectionPoint{term->rows, 0} : SelectionPoint{term->curs_row, term->curs_col + 1};
    }
    if (end.x >= term->cols && end.y < term->rows) {
        end.y++;
        end.x = 0;
    }
    if (!from_start)
        check_boundary(term, term->curs_col, term->curs_row);
    if (!to_end)
        check_boundary(term, term->curs_col + 1, term->curs_row);
    selection_check_overlap(term, start, end);
    if (start.y == 0 && start.x == 0 && end.y == term->rows && end.x == 0)
        invalidate_display(term);

    bool top_aligned = !line_only && start.y == 0 && start.x == 0 && end.x == 0;
    if (term->conf.EraseToScrollback && top_aligned) {
        int n = end.y;
        if (end.y == term->rows)
            n = last_used_row(term) + 1;
        if (n > 0)
            scroll_region(term, 0, n - 1, n, true);
    } else {
        for (int y = start.y; y <= end.y && y < term->rows; y++) {
            int xs = y == start.y ? start.x : 0;
            int xe = y == end.y ? end.x : term->cols;
            if (xe <= xs && !(xe == term->cols))
                continue;
            ScreenLine* line = screen_line(term, y);
            const uint32_t chr = term->erase_cell.chr, attr = term->erase_cell.attr;
            ScreenCell* cells = line->cells.data();
            if (line->size() == line->cols) {
                // No combining area, so no chains to free.
                if (xe > xs)
                    fill_cells(cells + xs, size_t(xe - xs), chr, attr);
            } else {
                for (int x = xs; x < xe; x++) {
                    if (cells[x].cc_next)
                        clear_combining(*line, x);
                    cells[x].chr = chr;
                    cells[x].attr = attr;
                }
            }
            if (xe == term->cols) {
                if (line_only)
                    line->lattr &= ~(LATTR_WRAPPED | LATTR_WRAPPED2);
                else
                    line->lattr = 0;
            }
        }
    }
    if (top_aligned && !term->alt_which)
        term->scrollback_pending = 0;
}

// ---- alternate screen -----------------------------------------------------

template <class T>
static void swap_item(T& cur, T& alt, bool take)
{
    T old = alt;
    alt = cur;
    if (take)
        cur = old;
}

void switch_screen(TerminalEmulator* term, int which, bool reset, bool keep_cursor)
{
    if (bool(which) == term->alt_which)
        return;
    if (!which)
        reset = false;
    term->screen.swap(term->alt_screen);
    term->alt_sblines = last_used_row_of(term, term->alt_screen) + 1;
    bool take = !reset, take_cursor = !reset && !keep_cursor;
    swap_item(term->curs_col, term->alt_col, take_cursor);
    swap_item(term->curs_row, term->alt_row, take_cursor);
    swap_item(term->marg_t, term->alt_t, take);
    swap_item(term->marg_b, term->alt_b, take);
    swap_item(term->dec_om, term->alt_om, take);
    swap_item(term->wrap, term->alt_wrap, take);
    swap_item(term->wrapnext, term->alt_wnext, take);
    swap_item(term->insert, term->alt_ins, take);
    swap_item(term->cset_slot, term->alt_cset_slot, take);
    swap_item(term->utf8, term->alt_utf8, take);
    swap_item(term->sco_acs, term->alt_sco_acs, take);
    swap_item(term->saved, term->alt_saved, take_cursor);
    term->alt_which = which;
    // The rows above the screen changed: keep the view inside them.
    term->view_top = std::max(term->view_top, -scrollback_rows(term));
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
    bool was_alt = term->alt_which;
    switch_screen(term, 0, false, false);
    term->marg_t = term->alt_t = 0;
    term->marg_b = term->alt_b = newrows - 1;

    if (!term->have_trees) {
        term->have_trees = true;
        term->scrollback.clear();
        term->screen.clear();
        term->rows = 0;
        term->scrollback_pending = 0;
    }
    // Lines keep their old width until fetched; new ones get the new width.
    while (term->screen.size() < newrows) {
        if (term->scrollback_pending > 0 && term->scrollback.size() > 0) {
            LinePtr line = decompress_line(term->scrollback.remove(term->scrollback.size() - 1));
            if (!line)
                line = line_new(newcols, term->blank_cell);
            line->temporary = false;
            term->screen.insert(0, std::move(line));
            term->scrollback_pending--;
            term->curs_row++;
            term->saved.row++;
        } else {
            term->screen.push_back(line_new(newcols, term->blank_cell));
        }
    }
    while (term->screen.size() > newrows) {
        if (term->curs_row < term->screen.size() - 1) {
            term->screen.remove(term->screen.size() - 1);
        } else {
            LinePtr line = term->screen.remove(0);
            term->scrollback.push_back(compress_line(*line));
            term->scrollback_pending++;
            term->curs_row--;
            term->saved.row--;
        }
    }
    while (term->scrollback.size() > newsavelines)
        term->scrollback.pop_front();
    term->scrollback_pending = std::min(term->scrollback_pending, term->scrollback.size());
    term->view_top = 0;

    term->display.clear();
    for (int i = 0; i < newrows; i++) {
        term->display.push_back(line_new(newcols, ScreenCell{0, ATTR_INVALID, 0}));
    }
    term->dispcursx = term->dispcursy = -1;
    term->alt_screen.clear();
    for (int i = 0; i < newrows; i++)
        term->alt_screen.push_back(line_new(newcols, term->erase_cell));
    term->alt_sblines = 0;

    int oldcols = int(term->tabs.size());
    term->tabs.resize(size_t(newcols));
    for (int i = oldcols; i < newcols; i++)
        term->tabs[size_t(i)] = i % 8 == 0;

    term->curs_row = std::clamp(term->curs_row, 0, newrows - 1);
    term->saved.row = std::clamp(term->saved.row, 0, newrows - 1);
    term->curs_col = std::min(term->curs_col, newcols - 1);
    term->alt_row = term->alt_col = 0;
    term->wrapnext = term->alt_wnext = false;

    term->rows = newrows;
    term->cols = newcols;
    term->savelines = newsavelines;
    switch_screen(term, was_alt, false, false);
    scroll_bar_update(term);
    schedule_update(term);
    if (term->resize_fn)
        term->resize_fn(term->resize_ctx, term->cols, term->rows);
}

void terminal_clear_scrollback(TerminalEmulator* term)
{
    term->view_top = 0;
    term->scrollback.clear();
    term->scrollback_pending = 0;
    term->alt_sblines = 0;
    scroll_bar_update(term);
}

// ---- reset and reconfiguration --------------------------------------------

void term_full_reset(TerminalEmulator* term, bool clear)
{
    term->alt_row = term->alt_col = 0;
    term->saved = CursorState{};
    term->alt_saved = CursorState{};
    term->marg_t = term->alt_t = 0;
    term->marg_b = term->alt_b = term->rows > 0 ? term->rows - 1 : 0;
    for (size_t i = 0; i < term->tabs.size(); i++)
        term->tabs[i] = i % 8 == 0;
    term->dec_om = term->alt_om = term->conf.DECOriginMode;
    term->wrap = term->alt_wrap = term->conf.AutoWrapMode;
    term->insert = term->alt_ins = false;
    term->wrapnext = term->alt_wnext = false;
    term->cset_slot = term->alt_cset_slot = 0;
    term->utf8 = term->alt_utf8 = false;
    term->utf_state = 0;
    term->sco_acs = term->alt_sco_acs = 0;
    term->cset_attr[0] = term->cset_attr[1] = CSET_ASCII;
    term->rvideo = false;
    term->in_vbell = false;
    term->cursor_on = true;
    term->big_cursor = false;
    term->vt52_mode = false;
    term->vt52_bold = false;
    term->default_attr = term->curr_attr = ATTR_DEFAULT;
    term->term_echoing = term->term_editing = false;
    term->app_cursor_keys = term->conf.ApplicationCursorKeys;
    term->app_keypad_keys = term->conf.ApplicationKeypad;
    term->use_bce = term->conf.BCE;
    term->blink_is_real = term->conf.BlinkText;
    term->erase_cell = term->blank_cell;
    printer_stop(term);
    std::copy(std::begin(term->conf.Wordness), std::end(term->conf.Wordness), term->wordness);
    if (term->have_trees && term->rows > 0) {
        switch_screen(term, 0, false, false);
        for (int i = 0; i < term->alt_screen.size(); i++)
            line_reset(*term->alt_screen.at(i), term->cols, term->erase_cell);
        if (clear) {
            term->curs_row = term->curs_col = 0;
            erase_region(term, false, true, true);
        }
        term->curs_row = last_used_row(term) + 1;
        if (term->curs_row >= term->rows) {
            term->curs_row = term->rows - 1;
            scroll_region(term, 0, term->rows - 1, 1, true);
        }
    } else {
        term->curs_row = 0;
    }
    term->curs_col = 0;
    reschedule_text_blink(term);
    reschedule_cursor_blink(term);
}

void terminal_power_on(TerminalEmulator* term, bool clear)
{
    term_full_reset(term, clear);
    if (term->ldisc)
        term->ldisc->ldisc_update();
    term->view_top = 0;
    selection_clear(term);
    invalidate_display(term);
    schedule_update(term);
}

void terminal_reconfigure(TerminalEmulator* term, const SessionConfig& conf)
{
    bool reset_wrap = term->conf.AutoWrapMode != conf.AutoWrapMode;
    bool reset_decom = term->conf.DECOriginMode != conf.DECOriginMode;
    bool reset_bce = term->conf.BCE != conf.BCE;
    bool reset_tblink = term->conf.BlinkText != conf.BlinkText;
    bool reset_charclass = !std::equal(std::begin(conf.Wordness), std::end(conf.Wordness),
                                       std::begin(term->conf.Wordness));
    term->conf = conf;
    term->line_utf8 = term_line_is_utf8(term);
    if (reset_wrap)
        term->wrap = term->alt_wrap = conf.AutoWrapMode;
    if (reset_decom)
        term->dec_om = term->alt_om = conf.DECOriginMode;
    if (reset_bce) {
        term->use_bce = conf.BCE;
        set_erase_cell(term);
    }
    if (reset_tblink)
        term->blink_is_real = conf.BlinkText;
    if (reset_charclass)
        std::copy(std::begin(conf.Wordness), std::end(conf.Wordness), term->wordness);
    if (conf.NoAltScreen)
        switch_screen(term, 0, false, false);
    if (conf.NoMouseReporting) {
        term->xterm_mouse = 0;
        if (term->frontend)
            term->frontend->mouse_reporting_changed(0);
    }
    if (conf.NoRemoteCharset) {
        term->cset_attr[0] = term->cset_attr[1] = CSET_ASCII;
        term->sco_acs = term->alt_sco_acs = 0;
        term->utf8 = false;
    }
    if (conf.Printer.empty())
        printer_stop(term);
    // EraseToScrollback decides whether primary rows count above the
    // alternate screen: keep the view inside what is there now.
    term->view_top = std::max(term->view_top, -scrollback_rows(term));
    reschedule_text_blink(term);
    reschedule_cursor_blink(term);
}
