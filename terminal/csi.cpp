// CSI sequences: a table from the private or intermediate byte and the
// final byte to the handler.
#include <algorithm>
#include <array>
#include <cstdio>

#include "terminal/interpreter.h"
#include "utils/frontend_services.h"

namespace {

// A complete sequence, as its handler sees it.
struct CsiCall {
    const TerminalParser& p;
    // Both are copies of p.args; handlers that need a third argument or the true count read p.
    int n, m;     // the first two arguments (0 when absent)
    int nstored;  // how many of p.args hold arguments
    uint32_t final;
};

using CsiHandler = void (*)(TerminalEmulator*, const CsiCall&);

// clip is 1 for relative moves. Absolute ones pass 2 when origin mode makes the row relative to
// the margins, else 0.
void moved(TerminalEmulator* t, int x, int y, int clip)
{
    move_cursor(t, x, y, clip);
    display_event(t);
}

// ---- cursor ---------------------------------------------------------------

void cuu(TerminalEmulator* t, const CsiCall& a) { moved(t, t->cursor.col, t->cursor.row - def1(a.n), 1); }
void cud(TerminalEmulator* t, const CsiCall& a) { moved(t, t->cursor.col, t->cursor.row + def1(a.n), 1); }
void cuf(TerminalEmulator* t, const CsiCall& a) { moved(t, t->cursor.col + def1(a.n), t->cursor.row, 1); }
void cub(TerminalEmulator* t, const CsiCall& a) { moved(t, t->cursor.col - def1(a.n), t->cursor.row, 1); }

// The ANSI forms of the moves above (CSI e, CSI a).
void vpr(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_ANSI))
        cud(t, a);
}
void hpr(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_ANSI))
        cuf(t, a);
}

void cnl(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_ANSI))
        moved(t, 0, t->cursor.row + def1(a.n), 1);
}

void cpl(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_ANSI))
        moved(t, 0, t->cursor.row - def1(a.n), 1);
}

// Columns are counted from 1 in the sequence and from 0 in the cursor, so 5 goes to column 4. The
// row is left as it is.
void cha(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_ANSI))
        moved(t, def1(a.n) - 1, t->cursor.row, 0);
}

void vpa(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_ANSI)) {
        // In origin mode rows count from the top margin: with marg_t 4, argument 3 gives row 4 + 3
        // - 1 = 6.
        bool om = t->screen_modes.dec_om;
        moved(t, t->cursor.col, (om ? t->screen_modes.marg_t : 0) + def1(a.n) - 1, om ? 2 : 0);
    }
}

void cup(TerminalEmulator* t, const CsiCall& a)
{
    bool om = t->screen_modes.dec_om;
    moved(t, def1(a.m) - 1, (om ? t->screen_modes.marg_t : 0) + def1(a.n) - 1, om ? 2 : 0);
}

void cbt(TerminalEmulator* t, const CsiCall& a)
{
    if (!compat(t, CL_OTHER))
        return;
    // Taken before the cursor moves and one past its cell, so the range checked at the end
    // includes the starting cell.
    SelectionPoint to{t->cursor.row, t->cursor.col + 1};
    for (int i = def1(a.n); i > 0 && t->cursor.col > 0; i--) {
        do {
            t->cursor.col--;
        } while (t->cursor.col > 0 && !t->tabs[size_t(t->cursor.col)]);
    }
    selection_check_overlap(t, {t->cursor.row, t->cursor.col}, to);
}

// CHT: forward to the n-th next tab stop, as n tabs.
void cht(TerminalEmulator* t, const CsiCall& a)
{
    // Each tab advances at least one column until the right edge, so more tabs than columns change
    // nothing and a huge count is cut.
    for (int i = std::min(def1(a.n), t->cols); i > 0; i--)
        other_control(t, 0x09);
}

// REP: the last graphic character written, n more times. The count is
// bounded: past a screenful the repeats only push lines into the scrollback.
void rep(TerminalEmulator* t, const CsiCall& a)
{
    // Zero means there is no character to repeat.
    if (!t->pen.last_char)
        return;
    // On an 80 by 24 screen the bound is 80 * 25 = 2000 characters.
    int n = std::min(def1(a.n), t->cols * (t->rows + 1));
    for (int i = 0; i < n; i++)
        write_printable(t, t->pen.last_char);
}

// The flag selects the direction: true saves the cursor, false in the handler below restores it.
void save_cursor_csi(TerminalEmulator* t, const CsiCall&) { save_cursor(t, true); }

void restore_cursor_csi(TerminalEmulator* t, const CsiCall&)
{
    save_cursor(t, false);
    display_event(t);
}

// ---- erasing, inserting, scrolling ----------------------------------------

// 0: from the cursor to the end, 1: from the start, 2: all.
void erase_part(TerminalEmulator* t, bool line_only, int n)
{
    // Adding one turns the argument into two bits, 1 for the part after the cursor and 2 for the
    // part before it. So 0 gives 1, 1 gives 2, and 2 gives 3, which is both. Any other argument
    // becomes 0 and selects neither part.
    int i = n + 1;
    if (i > 3 || i < 0)
        i = 0;
    erase_region(t, line_only, i & 2, i & 1);
}

void selective_erase(TerminalEmulator* t, const CsiCall& a);

void ed(TerminalEmulator* t, const CsiCall& a)
{
    // Argument 3 is for the scrollback alone and must be caught first, since both erase paths take
    // only 0 to 2. With iso_protect on, the plain erase becomes the selective one, which works out
    // its rows from a.final.
    if (a.n == 3)
        terminal_clear_scrollback(t);
    else if (t->modes.iso_protect)
        selective_erase(t, a);
    else
        erase_part(t, false, a.n);
    t->view_top = 0;
    display_event(t);
}

void el(TerminalEmulator* t, const CsiCall& a)
{
    if (t->modes.iso_protect)
        selective_erase(t, a);
    else
        erase_part(t, true, a.n);
    display_event(t);
}

void ich(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_VT102)) {
        // insert_chars takes a signed count: positive opens blanks at the cursor, negative, as in
        // dch, removes characters.
        insert_chars(t, def1(a.n));
        display_event(t);
    }
}

void dch(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_VT102)) {
        insert_chars(t, -def1(a.n));
        display_event(t);
    }
}

void ech(TerminalEmulator* t, const CsiCall& a)
{
    if (!compat(t, CL_ANSIMIN))
        return;
    // Cut at the right edge, so the loop below can't run past the row's columns.
    int count = std::min(def1(a.n), t->cols - t->cursor.col);
    // Both ends are checked before a cell is changed, as a double-width character may straddle
    // either of them.
    check_boundary(t, t->cursor.col, t->cursor.row);
    check_boundary(t, t->cursor.col + count, t->cursor.row);
    selection_check_overlap(t, {t->cursor.row, t->cursor.col}, {t->cursor.row, t->cursor.col + count});
    ScreenLine* line = screen_line(t, t->cursor.row);
    const uint32_t erase = erase_attr_on(t, *line);
    // With iso_protect off the mask is 0, the test below passes for each cell, and protected
    // characters are erased like the rest.
    const uint32_t kept = t->modes.iso_protect ? uint32_t(ATTR_PROTECT) : 0u;  // SPA's characters stay
    for (int x = t->cursor.col; x < t->cursor.col + count; x++)
        if (!(line->cells[size_t(x)].attr & kept))
            put_cell(line, x, t->pen.erase.chr, erase);
    display_event(t);
}

// Insert (CSI L) and delete (CSI M) lines.
void il(TerminalEmulator* t, const CsiCall& a)
{
    // Does nothing with the cursor below the bottom margin. Otherwise the scrolled region starts
    // at the cursor's row, so the rows above it stay put; the negative count pushes the rest down.
    if (compat(t, CL_VT102) && t->cursor.row <= t->screen_modes.marg_b) {
        scroll_region(t, t->cursor.row, t->screen_modes.marg_b, -def1(a.n), false);
        display_event(t);
    }
}

void dl(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_VT102) && t->cursor.row <= t->screen_modes.marg_b) {
        scroll_region(t, t->cursor.row, t->screen_modes.marg_b, def1(a.n), true);
        display_event(t);
    }
}

// Shared by su and sd: a positive count moves the text up, a negative one down, within the
// margins.
void scroll_csi(TerminalEmulator* t, int n)
{
    if (compat(t, CL_SCOANSI)) {
        scroll_region(t, t->screen_modes.marg_t, t->screen_modes.marg_b, n, true);
        t->cursor.wrapnext = false;
        display_event(t);
    }
}
void su(TerminalEmulator* t, const CsiCall& a) { scroll_csi(t, def1(a.n)); }
void sd(TerminalEmulator* t, const CsiCall& a) { scroll_csi(t, -def1(a.n)); }

// Sets the top and bottom margins and sends the cursor home. A request that leaves fewer than two
// rows is ignored as a whole, keeping the old margins and the cursor.
void decstbm(TerminalEmulator* t, const CsiCall& a)
{
    if (!compat(t, CL_VT100) || a.p.nargs > 2)
        return;
    int top = def1(a.n) - 1;
    // A missing or zero bottom means the last row, and a larger one is cut to it. On 24 rows, 5;30
    // gives top 4 and bottom 23.
    int bot = (a.p.nargs <= 1 || a.m == 0) ? t->rows - 1 : std::min(a.m, t->rows) - 1;
    if (bot > top) {
        t->screen_modes.marg_t = top;
        t->screen_modes.marg_b = bot;
        t->cursor.col = 0;
        // Home is the top margin in origin mode and the first screen row otherwise.
        t->cursor.row = t->screen_modes.dec_om ? top : 0;
        t->cursor.wrapnext = false;
        display_event(t);
    }
}

// SL and SR: the rows of the scrolling region move n columns left or
// right, blanks coming in at the other side.
void shift_columns(TerminalEmulator* t, const CsiCall& a)
{
    int n = def1(a.n);
    // insert_chars works at the cursor, so the cursor is walked down column 0 of the region and
    // the whole state, wrapnext included, is put back afterwards.
    CursorState saved = t->cursor;
    t->cursor.col = 0;
    for (int y = t->screen_modes.marg_t; y <= t->screen_modes.marg_b; y++) {
        t->cursor.row = y;
        // Removing characters at column 0 moves the row left, inserting blanks there moves it
        // right.
        insert_chars(t, a.final == '@' ? -n : n);
    }
    t->cursor = saved;
    display_event(t);
}

// DECSCA: whether the characters written next are protected from the
// selective erases.
void decsca(TerminalEmulator* t, const CsiCall& a)
{
    // Cleared whatever the argument is: from here on ED, EL and ECH erase protected characters
    // again, and only the selective forms spare them.
    t->modes.iso_protect = false;
    if (a.n == 1)
        t->pen.attr |= ATTR_PROTECT;
    else if (a.n == 0 || a.n == 2)
        t->pen.attr &= ~ATTR_PROTECT;
}

// DECSED (CSI ? J) and DECSEL (CSI ? K): as ED and EL, but protected
// characters stay.
void selective_erase(TerminalEmulator* t, const CsiCall& a)
{
    // Also reached from ed and el while iso_protect is on, so arguments those handlers let through
    // are dropped here.
    if (a.n < 0 || a.n > 2)
        return;
    const int row = t->cursor.row, col = t->cursor.col;
    int first = row, last = row;
    // With the cursor on row 5 of 24, argument 0 covers rows 5 to 23, 1 covers 0 to 5, and 2
    // covers 0 to 23. For K the range stays at the cursor's row.
    if (a.final == 'J') {
        if (a.n != 1)
            last = t->rows - 1;
        if (a.n != 0)
            first = 0;
    }
    for (int y = first; y <= last; y++) {
        // Only the cursor's own row is cut short; other rows in the range are handled in full. The
        // end is exclusive, so col + 1 erases the cursor's cell too.
        int xs = 0, xe = t->cols;  // [xs, xe)
        if (y == row && a.n == 0)
            xs = col;
        if (y == row && a.n == 1)
            xe = col + 1;
        check_boundary(t, xs, y);
        check_boundary(t, xe, y);
        selection_check_overlap(t, {y, xs}, {y, xe});
        ScreenLine* line = screen_line(t, y);
        // Asked for once per row, because the erase attribute depends on the line it is used on.
        const uint32_t erase = erase_attr_on(t, *line);
        for (int x = xs; x < xe; x++)
            if (!(line->cells[size_t(x)].attr & ATTR_PROTECT))
                put_cell(line, x, t->pen.erase.chr, erase);
    }
    display_event(t);
}

void tbc(TerminalEmulator* t, const CsiCall& a)
{
    // Argument 0 removes the stop at the cursor's column and 3 removes them all; other values do
    // nothing.
    if (compat(t, CL_VT100) && a.p.nargs == 1) {
        if (a.n == 0)
            t->tabs[size_t(t->cursor.col)] = 0;
        else if (a.n == 3)
            std::fill(t->tabs.begin(), t->tabs.end(), 0);
    }
}

// ---- modes, printer -------------------------------------------------------

// CSI h, l and the private CSI ? h, l.
void set_modes(TerminalEmulator* t, const CsiCall& a)
{
    // Each stored argument is a mode of its own, applied in the order given. A query of 1 stands
    // for the question mark and selects the private mode numbers.
    if (compat(t, CL_VT100))
        for (int i = 0; i < a.nstored; i++)
            set_mode(t, a.p.args[i], a.p.query == 1, a.final == 'h');
}

void media_copy(TerminalEmulator* t, const CsiCall& a)
{
    // 5 starts printing if a printer is configured, 4 stops it if it is running. printer_start is
    // told whether the sequence came without the question mark.
    if (compat(t, CL_VT100) && a.p.nargs == 1) {
        if (a.n == 5 && !t->conf.Printer.empty())
            printer_start(t, a.p.query == 0);
        else if (a.n == 4 && t->printer.printing)
            printer_stop(t);
    }
}

void sgr(TerminalEmulator* t, const CsiCall& a) { do_sgr(t, a.p); }

// ---- reports --------------------------------------------------------------

void da1(TerminalEmulator* t, const CsiCall&)
{
    // The identity is held per terminal and can be replaced by decscl with argument 50.
    if (compat(t, CL_VT100))
        send_reply(t, t->id_string);
}

void da2(TerminalEmulator* t, const CsiCall&)
{
    if (compat(t, CL_OTHER))
        send_reply(t, "\033[>0;136;0c");
}

void dsr(TerminalEmulator* t, const CsiCall& a)
{
    char buf[40];
    // The reply counts rows and columns from 1. snprintf's result is used as the length, which is
    // right only while the text fits: two ints of at most 11 characters and four others stay well
    // under 40.
    if (a.n == 6)
        send_reply(t, buf, size_t(snprintf(buf, sizeof buf, "\033[%d;%dR", t->cursor.row + 1, t->cursor.col + 1)));
    else if (a.n == 5)
        send_reply(t, "\033[0n");
}

void decreqtparm(TerminalEmulator* t, const CsiCall& a)
{
    // The first number of the reply is the request plus 2; the rest is fixed.
    if (compat(t, CL_VT100) && (a.n == 0 || a.n == 1))
        send_reply(t, a.n == 0 ? "\033[2;1;1;112;112;1;0x" : "\033[3;1;1;112;112;1;0x");
}

// ---- window and compatibility level ---------------------------------------

void window_op(TerminalEmulator* t, const CsiCall& a)
{
    FrontEndServices* fe = t->frontend;
    int nargs = a.p.nargs, n = a.p.args[0];
    int nstored = std::min(nargs, TerminalParser::ARGS_MAX);
    int m = nstored > 1 ? a.p.args[1] : 0, third = nstored > 2 ? a.p.args[2] : 0;
    char buf[80];
    // One final byte serves two jobs. First arguments 1 to 23 are window operations, while a lone
    // 0 or a number from 24 up asks for that many lines. So 36 alone requests 36 rows, but 36;1
    // enters this branch and is dropped.
    if (nargs > 1 || (n >= 1 && n <= 23)) {
        // From here to the end of the switch the front end is known to exist, so the cases use it
        // without a test.
        if (!(n >= 1 && n <= 23) || !compat(t, CL_OTHER) || !fe)
            return;
        switch (n) {
        case 1:
        case 2:
            fe->minimise_window(n == 2);
            break;
        case 3:
            // Moving the window needs both coordinates and is covered by the same setting as
            // resizing it.
            if (nargs >= 3 && !t->conf.NoRemoteResize)
                fe->place_window(m, third);
            break;
        case 5:
        case 6:
            fe->raise_or_lower_window(n == 5);
            break;
        case 7:
            fe->repaint_window();
            break;
        case 8:
            // The sequence gives height before width, the call takes width first: 8;30;100 asks
            // for 100 columns and 30 rows. A zero falls back to the configured size.
            if (nargs >= 3 && !t->conf.NoRemoteResize)
                fe->ask_window_size(third ? third : t->conf.TermWidth, m ? m : t->conf.TermHeight);
            break;
        case 9:
            if (nargs >= 2)
                fe->maximise_window(m != 0);
            break;
        case 11:
            send_reply(t, fe->window_is_minimised() ? "\033[1t" : "\033[2t");
            break;
        case 13: {
            int x, y;
            fe->query_window_position(&x, &y);
            send_reply(t, buf, size_t(snprintf(buf, sizeof buf, "\033[3;%d;%dt", x, y)));
            break;
        }
        case 14: {
            int w, h;
            fe->query_window_pixel_size(&w, &h);
            // Height first: the order xterm uses and programs parse.
            send_reply(t, buf, size_t(snprintf(buf, sizeof buf, "\033[4;%d;%dt", h, w)));
            break;
        }
        case 18:
            send_reply(t, buf, size_t(snprintf(buf, sizeof buf, "\033[8;%d;%dt", t->rows, t->cols)));
            break;
        case 20:
        case 21: {
            // 0 sends no reply, 2 sends the real title, and another value sends a reply with an
            // empty title, so the asking program isn't left waiting.
            int action = t->conf.RemoteQTitleAction;
            if (action == 0)
                break;
            // 20 asks for the icon title and 21 for the window title; the reply letter differs in
            // case to match.
            std::string reply = n == 20 ? "\033]L" : "\033]l";
            if (action == 2)
                reply += fe->query_window_title(n == 20);
            reply += "\033\\";
            send_reply(t, reply);
            break;
        }
        default:
            break;
        }
        return;
    }
    // The height request changes only the rows: the current column count is passed back, and 0
    // means 24 rows.
    if (nargs == 1 && (n == 0 || n >= 24) && compat(t, CL_VT340TEXT)) {
        if (!t->conf.NoRemoteResize && fe)
            fe->ask_window_size(t->cols, n == 0 ? 24 : n);
        selection_clear(t);
    }
}

// Changes the set of compatibility bits that compat tests are made against. 0 and 41 allow
// everything, 40 keeps only the VT family bits, and 63 to 69 add that whole family to what is
// there.
void decscl(TerminalEmulator* t, const CsiCall& a)
{
    int n = a.p.args[0];
    switch (n) {
    case 0:
    case 41:
        t->modes.compatibility = 0xFFFF;
        break;
    case 40:
        t->modes.compatibility &= CL_VTFAMILY;
        break;
    case 42:
        t->modes.compatibility = 0x1001;
        break;
    case 61:
        // Only the VT family part is replaced, here and for 62; bits outside it survive.
        t->modes.compatibility = (t->modes.compatibility & ~CL_VTFAMILY) | 0x000F;
        break;
    case 62:
        t->modes.compatibility = (t->modes.compatibility & ~CL_VTFAMILY) | 0x001F;
        break;
    default:
        if (n >= 63 && n <= 69)
            t->modes.compatibility |= CL_VTFAMILY;
        break;
    }
    // 50 leaves the level alone and rewrites the identity sent by da1: 50;1;2 yields ESC [ ? 1 ; 2
    // c. Arguments beyond the stored ones are left out, and a result over 1023 characters keeps
    // the old identity.
    if (n == 50) {
        std::string id = "\033[?";
        int nstored = std::min(a.p.nargs, TerminalParser::ARGS_MAX);
        for (int i = 1; i < nstored; i++) {
            if (i > 1)
                id += ';';
            id += std::to_string(a.p.args[i]);
        }
        id += 'c';
        if (id.size() <= 1023)
            t->id_string = id;
    }
}

// CSI $ | (columns) and CSI * | (rows).
void set_columns(TerminalEmulator* t, const CsiCall& a)
{
    // A zero or missing count means the configured width. The selection is cleared even when
    // resizing is disabled; set_lines does the same but needs a positive count.
    if (compat(t, CL_VT340TEXT) && a.p.nargs <= 1) {
        if (!t->conf.NoRemoteResize && t->frontend)
            t->frontend->ask_window_size(a.n ? a.n : t->conf.TermWidth, t->rows);
        selection_clear(t);
    }
}

void set_lines(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_VT420) && a.p.nargs == 1 && a.n > 0) {
        if (!t->conf.NoRemoteResize && t->frontend)
            t->frontend->ask_window_size(t->cols, a.n);
        selection_clear(t);
    }
}

// ---- SCO private (CSI = ...) -----------------------------------------------

void sco_cursor_kind(TerminalEmulator* t, const CsiCall& a)
{
    if (!compat(t, CL_SCOANSI))
        return;
    // 0 hides the cursor, 1 shows the normal one and 2 the big one. Other values leave both flags
    // alone.
    if (a.n == 0) {
        t->modes.cursor_on = false;
    } else if (a.n == 1 || a.n == 2) {
        t->modes.cursor_on = true;
        t->modes.big_cursor = a.n == 2;
    }
}

void sco_cursor_shape(TerminalEmulator* t, const CsiCall& a)
{
    // The arguments are the first and last line of the shape, and a shape that ends before it
    // starts hides the cursor: 5;2 turns it off, 2;5 on.
    if (compat(t, CL_SCOANSI) && a.p.nargs >= 2)
        t->modes.cursor_on = a.m >= a.n;
}

void sco_blink_attr(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_SCOANSI)) {
        // Using the attribute this way also turns real blinking off, until CSI = E with 1 or more
        // turns it on again.
        t->modes.blink_is_real = false;
        if (a.n >= 1)
            t->pen.attr |= ATTR_BLINK;
        else
            t->pen.attr &= ~ATTR_BLINK;
    }
}

void sco_blink_mode(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_SCOANSI)) {
        // The text blink timer is set up again after the flag changes, not before, so it sees the
        // new value.
        t->modes.blink_is_real = a.n >= 1;
        reschedule_text_blink(t);
    }
}

// CSI = F (foreground) and CSI = G (background): SCO colour numbers, which
// also become the default.
void sco_colour(TerminalEmulator* t, const CsiCall& a)
{
    int n = a.n;
    if (!compat(t, CL_SCOANSI) || n < 0 || n > 15)
        return;
    // The low three bits go through the table and bit 3 is kept: colour 12 has low bits 4, which
    // map to 1, and becomes 1 + 8 = 9.
    static const int sco2ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    uint32_t colour = uint32_t(sco2ansi[n & 7] + (n & 8));
    if (a.final == 'F') {
        set_fg(t, colour);
        // Only the foreground field is replaced, so the default background stays; the other branch
        // does the reverse.
        t->pen.default_attr = (t->pen.default_attr & ~ATTR_FGMASK) | colour;
    } else {
        set_bg(t, colour);
        t->pen.default_attr = (t->pen.default_attr & ~ATTR_BGMASK) | colour << ATTR_BGSHIFT;
    }
    // Done last, when the pen already has its new colours.
    set_erase_cell(t);
}

void sco_erase_colour(TerminalEmulator* t, const CsiCall& a)
{
    if (compat(t, CL_SCOANSI)) {
        // The argument is inverted: 0 turns use_bce on, another value turns it off.
        t->modes.use_bce = a.n == 0;
        set_erase_cell(t);
    }
}

// ---- the table ------------------------------------------------------------

// The private or intermediate bytes that have handlers, in table order.
constexpr char kQueries[] = {0, 1 /* ? */, '>', '=', '"', '$', '*', ' '};
// Serves both as the number of table rows and as the answer for a byte that isn't in the list.
constexpr int kNoQuery = int(std::size(kQueries));

// Used while the table is built and again for each sequence, so a byte's position in kQueries is
// the same in both places.
constexpr int query_index(int q)
{
    for (int i = 0; i < kNoQuery; i++)
        if (kQueries[i] == q)
            return i;
    return kNoQuery;
}

// One handler may appear under several keys; it then tells them apart by final or p.query.
struct CsiEntry {
    int query;
    char final;
    CsiHandler fn;
};

// clang-format off
constexpr CsiEntry kCsiEntries[] = {
    {0, '@', ich},         {0, 'A', cuu},           {0, 'B', cud},
    {0, 'C', cuf},         {0, 'D', cub},           {0, 'E', cnl},
    {0, 'F', cpl},         {0, 'G', cha},           {0, '`', cha},
    {0, 'H', cup},         {0, 'f', cup},           {0, 'J', ed},
    {0, 'K', el},          {0, 'L', il},            {0, 'M', dl},
    {0, 'P', dch},         {0, 'S', su},            {0, 'T', sd},
    {0, 'X', ech},         {0, 'Z', cbt},           {0, 'a', hpr},
    {0, 'c', da1},         {0, 'd', vpa},           {0, 'e', vpr},
    {0, 'g', tbc},         {0, 'h', set_modes},     {0, 'l', set_modes},
    {0, 'i', media_copy},  {0, 'm', sgr},           {0, 'n', dsr},
    {0, 'r', decstbm},     {0, 's', save_cursor_csi}, {0, 't', window_op},
    {0, 'u', restore_cursor_csi}, {0, 'x', decreqtparm},
    {0, 'I', cht},         {0, 'b', rep},
    {1, 'h', set_modes},   {1, 'l', set_modes},     {1, 'i', media_copy},
    {1, 'J', selective_erase}, {1, 'K', selective_erase},
    {' ', '@', shift_columns}, {' ', 'A', shift_columns},
    {'"', 'q', decsca},
    {'>', 'c', da2},
    {'"', 'p', decscl},
    {'$', '|', set_columns},
    {'*', '|', set_lines},
    {'=', 'c', sco_cursor_kind}, {'=', 'C', sco_cursor_shape}, {'=', 'D', sco_blink_attr},
    {'=', 'E', sco_blink_mode},  {'=', 'F', sco_colour},       {'=', 'G', sco_colour},
    {'=', 'L', sco_erase_colour},
};
// clang-format on

// [query index][final byte - 0x40]
using CsiTable = std::array<std::array<CsiHandler, 64>, kNoQuery>;

// Spreads the list over a full grid at compile time. Slots without an entry stay null, and of two
// entries with the same key the later one wins. An unknown query or a final byte outside 0x40 to
// 0x7F would index past an array, which a constant expression can't do, so the build fails.
constexpr CsiTable make_csi_table()
{
    CsiTable table{};
    for (const CsiEntry& e : kCsiEntries)
        table[size_t(query_index(e.query))][size_t(e.final - 0x40)] = e.fn;
    return table;
}

constexpr CsiTable kCsiTable = make_csi_table();

}  // namespace

// Runs a complete sequence: the query byte and final byte select a handler, which gets the
// arguments bundled in a CsiCall. A combination with no handler is dropped silently.
void do_csi(TerminalEmulator* t, const TerminalParser& p, uint32_t c)
{
    int q = query_index(p.query);
    // Both indexes are checked before the lookup, which has no bounds test of its own.
    if (q == kNoQuery || c < 0x40 || c >= 0x80)
        return;
    CsiHandler fn = kCsiTable[size_t(q)][c - 0x40];
    if (!fn)
        return;
    // nargs can be larger than the array, so loops over p.args must stop at this count. p.nargs
    // itself still tells handlers how many arguments were sent.
    int nstored = std::min(p.nargs, TerminalParser::ARGS_MAX);
    fn(t, CsiCall{p, p.args[0], nstored > 1 ? p.args[1] : 0, nstored, c});
}
