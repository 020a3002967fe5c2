// The byte interpreter: decoding, control characters, escape, CSI, OSC and
// VT52 sequences, replies, the bell and printer pass-through.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "terminal/charset_bridge.h"
#include "terminal/terminal.h"
#include "utils/frontend_services.h"
#include "utils/strings.h"

namespace {

enum : uint32_t {
    CL_ANSIMIN = 0x0001,
    CL_VT100 = 0x0002,
    CL_VT100AVO = 0x0004,
    CL_VT102 = 0x0008,
    CL_VT220 = 0x0010,
    CL_VT320 = 0x0020,
    CL_VT420 = 0x0040,
    CL_VT510 = 0x0080,
    CL_VT340TEXT = 0x0100,
    CL_SCOANSI = 0x1000,
    CL_ANSI = 0x2000,
    CL_OTHER = 0x4000,
    CL_VTFAMILY = 0x01FF,
};

using State = TerminalParser::State;


bool compat(TerminalEmulator* t, uint32_t cls) { return (t->modes.compatibility & cls) != 0; }

int def1(int v) { return v == 0 ? 1 : v; }

constexpr uint32_t csi_key(int query, int final) { return uint32_t(final) | uint32_t(query & 0xFF) << 8; }

void send_reply(TerminalEmulator* t, const char* data, size_t len)
{
    if (t->ldisc)
        t->ldisc->ldisc_send(data, int(len), false);
}

void send_reply(TerminalEmulator* t, const std::string& s) { send_reply(t, s.data(), s.size()); }

void log_printable(TerminalEmulator* t, unsigned char b)
{
    if (t->log)
        t->log->log_byte(1, b);
}

void linefeed(TerminalEmulator* t)
{
    if (t->cursor.row == t->screen_modes.marg_b)
        scroll_region(t, t->screen_modes.marg_t, t->screen_modes.marg_b, 1, true);
    else if (t->cursor.row < t->rows - 1)
        t->cursor.row++;
}

void reverse_linefeed(TerminalEmulator* t)
{
    if (t->cursor.row == t->screen_modes.marg_t)
        scroll_region(t, t->screen_modes.marg_t, t->screen_modes.marg_b, -1, true);
    else if (t->cursor.row > 0)
        t->cursor.row--;
}

void check_selection_at_cursor(TerminalEmulator* t)
{
    if (selection_shown(t))
        selection_check_overlap(t, {t->cursor.row, t->cursor.col}, {t->cursor.row, t->cursor.col + 1});
}

// Insert (n > 0) or delete (n < 0) characters at the cursor.
void insert_chars(TerminalEmulator* t, int n)
{
    int m = std::min(n < 0 ? -n : n, t->cols - t->cursor.col);
    if (m <= 0)
        return;
    selection_check_overlap(t, {t->cursor.row, t->cursor.col}, {t->cursor.row, t->cols});
    check_boundary(t, t->cursor.col, t->cursor.row);
    if (n < 0)
        check_boundary(t, t->cursor.col + m, t->cursor.row);
    ScreenLine* line = screen_line(t, t->cursor.row);
    int x = t->cursor.col;
    if (n > 0) {
        for (int j = t->cols - 1; j >= x + m; j--)
            move_cell(*line, j, j - m);
        for (int j = x; j < x + m; j++) {
            clear_combining(*line, j);
            line->cells[size_t(j)].chr = t->pen.erase.chr;
            line->cells[size_t(j)].attr = t->pen.erase.attr;
        }
    } else {
        for (int j = x; j < t->cols - m; j++)
            move_cell(*line, j, j + m);
        for (int j = t->cols - m; j < t->cols; j++) {
            clear_combining(*line, j);
            line->cells[size_t(j)].chr = t->pen.erase.chr;
            line->cells[size_t(j)].attr = t->pen.erase.attr;
        }
    }
}

void put_cell(ScreenLine* line, int x, uint32_t chr, uint32_t attr)
{
    if (line->cells[size_t(x)].cc_next)
        clear_combining(*line, x);
    line->cells[size_t(x)].chr = chr;
    line->cells[size_t(x)].attr = attr;
}

void do_wrap(TerminalEmulator* t)
{
    screen_line(t, t->cursor.row)->lattr |= LATTR_WRAPPED;
    linefeed(t);
    t->cursor.col = 0;
    t->cursor.wrapnext = false;
}

// Both halves of a double-width character at the cursor, moving to the
// next line first when only one column is left; the cursor ends on the
// right half.
void put_wide(TerminalEmulator* t, uint32_t c)
{
    ScreenLine* line;
    check_boundary(t, t->cursor.col, t->cursor.row);
    check_boundary(t, t->cursor.col + 2, t->cursor.row);
    if (t->cursor.col == t->cols - 1) {
        line = screen_line(t, t->cursor.row);
        put_cell(line, t->cursor.col, t->pen.erase.chr, t->pen.erase.attr);
        line->lattr |= LATTR_WRAPPED | LATTR_WRAPPED2;
        linefeed(t);
        t->cursor.col = 0;
        check_boundary(t, t->cursor.col, t->cursor.row);
        check_boundary(t, t->cursor.col + 2, t->cursor.row);
    }
    line = screen_line(t, t->cursor.row);
    put_cell(line, t->cursor.col, c, t->pen.attr);
    put_cell(line, t->cursor.col + 1, UCSWIDE, t->pen.attr);
    t->cursor.col++;
}

void write_printable(TerminalEmulator* t, uint32_t c)
{
    int width = is_charset_value(c) ? 1 : character_width(c, t->conf.CJKAmbigWide);
    if (width == 2 && t->cols < 2)
        width = 1;   // a one-column screen cannot hold both halves
    if (t->cursor.wrapnext && t->screen_modes.wrap && width > 0)
        do_wrap(t);
    if (t->screen_modes.insert && width > 0)
        insert_chars(t, width);
    if (is_charset_value(c))
        log_printable(t, c & 0xFF);
    else if (c < 256)
        log_printable(t, (unsigned char)c);

    ScreenLine* line;
    switch (width) {
    case 2:
        put_wide(t, c);
        [[fallthrough]];
    case 1:
        if (width == 1) {
            check_boundary(t, t->cursor.col, t->cursor.row);
            check_boundary(t, t->cursor.col + 1, t->cursor.row);
            line = screen_line(t, t->cursor.row);
            put_cell(line, t->cursor.col, c, t->pen.attr);
        }
        t->cursor.col++;
        if (t->cursor.col >= t->cols) {
            t->cursor.col = t->cols - 1;
            t->cursor.wrapnext = true;
            if (t->modes.vt52_mode && t->screen_modes.wrap)
                do_wrap(t);
        }
        display_event(t);
        break;
    case 0:
        if (t->cursor.col > 0) {
            int x = t->cursor.wrapnext ? t->cursor.col : t->cursor.col - 1;
            line = screen_line(t, t->cursor.row);
            if (line->cells[size_t(x)].chr == UCSWIDE && x > 0)
                x--;
            add_combining(*line, x, c);
            display_event(t);
        }
        break;
    default:
        break;
    }
}

// ---- bell -----------------------------------------------------------------

void do_bell(TerminalEmulator* t)
{
    uint32_t now = term_ticks();
    if (!t->bell.overloaded)
        t->bell.times.push_back(now);
    while (!t->bell.times.empty() &&
           uint32_t(now - t->bell.times.front()) > uint32_t(t->conf.BellOverloadT))
        t->bell.times.pop_front();
    if (t->conf.BellOverload) {
        if (t->bell.overloaded) {
            if (uint32_t(now - t->bell.last) >= uint32_t(t->conf.BellOverloadS))
                t->bell.overloaded = false;
        } else if (int(t->bell.times.size()) >= t->conf.BellOverloadN) {
            t->bell.overloaded = true;
        }
    }
    t->bell.last = now;
    if (!(t->conf.BellOverload && t->bell.overloaded)) {
        if (t->frontend)
            t->frontend->sound_bell(t->conf.Beep);
        if (t->conf.Beep == 2)
            visual_bell_start(t, false, 0);
    }
    display_event(t);
}

// ---- printer --------------------------------------------------------------

void printer_start(TerminalEmulator* t, bool only)
{
    t->printer.buf.clear();
    t->printer.state = PrintState::Ground;
    t->printer.printing = true;
    t->printer.only_printing = only;
    if (t->frontend)
        t->printer.job = t->frontend->open_print_job(t->conf.Printer.c_str());
}

void printer_flush(TerminalEmulator* t)
{
    // The last five bytes may be the start of the end sequence.
    if (t->printer.buf.size() > 5) {
        size_t n = t->printer.buf.size() - 5;
        if (t->printer.job && t->frontend)
            t->frontend->write_print_job(t->printer.job, t->printer.buf.data(), n);
        t->printer.buf.erase(t->printer.buf.begin(), t->printer.buf.begin() + long(n));
    }
}

// ---- answerback -----------------------------------------------------------

void send_answerback(TerminalEmulator* t)
{
    std::string out;
    const char* p = t->conf.Answerback.c_str();
    while (*p) {
        const char* next = nullptr;
        int c = *p == '^' ? parse_control_char(p, &next) : 0;
        if (next) {
            out.push_back(char(c));
            p = next;
        } else {
            out.push_back(*p++);
        }
    }
    if (t->ldisc && !out.empty())
        t->ldisc->ldisc_send_codepage(0, out.data(), int(out.size()), false);
}

// ---- control characters ---------------------------------------------------

void do_control(TerminalEmulator* t, uint32_t c)
{
    switch (c) {
    case 0x05:
        if (compat(t, CL_ANSIMIN))
            send_answerback(t);
        else
            t->parser.state = State::Ground;
        break;
    case 0x07:
        do_bell(t);
        break;
    case 0x08:
        if (t->cursor.col == 0) {
            if (t->screen_modes.wrap && t->cursor.row > 0) {
                t->cursor.row--;
                t->cursor.col = t->cols - 1;
            }
        } else if (t->cursor.wrapnext) {
            t->cursor.wrapnext = false;
        } else {
            t->cursor.col--;
        }
        display_event(t);
        break;
    case 0x09: {
        SelectionPoint from{t->cursor.row, t->cursor.col};
        do {
            t->cursor.col++;
        } while (t->cursor.col < t->cols - 1 && !t->tabs[size_t(t->cursor.col)]);
        if ((screen_line(t, t->cursor.row)->lattr & LATTR_MODE) != LATTR_NORM) {
            if (t->cursor.col >= t->cols / 2)
                t->cursor.col = std::max(t->cols / 2 - 1, 0);
        } else if (t->cursor.col >= t->cols) {
            t->cursor.col = t->cols - 1;
        }
        selection_check_overlap(t, from, {t->cursor.row, t->cursor.col + 1});
        display_event(t);
        break;
    }
    case 0x0B:
    case 0x0C:
        if (!compat(t, CL_VT100)) {
            t->parser.state = State::Ground;
            break;
        }
        if (c == 0x0C && compat(t, CL_SCOANSI)) {
            move_cursor(t, 0, 0, 0);
            erase_region(t, false, false, true);
            t->view_top = 0;
            t->cursor.wrapnext = false;
            display_event(t);
            break;
        }
        [[fallthrough]];
    case 0x0A:
        linefeed(t);
        if (t->conf.LFImpliesCR)
            t->cursor.col = 0;
        t->cursor.wrapnext = false;
        display_event(t);
        t->sel.paste_waiting = false;
        log_printable(t, (unsigned char)c);
        break;
    case 0x0D:
        t->cursor.col = 0;
        t->cursor.wrapnext = false;
        display_event(t);
        t->sel.paste_waiting = false;
        log_printable(t, (unsigned char)c);
        break;
    case 0x0E:
        if (compat(t, CL_VT100))
            t->cursor.cset_slot = 1;
        else
            t->parser.state = State::Ground;
        break;
    case 0x0F:
        if (compat(t, CL_VT100))
            t->cursor.cset_slot = 0;
        else
            t->parser.state = State::Ground;
        break;
    case 0x1B:
        if (t->modes.vt52_mode) {
            t->parser.state = State::Vt52Escape;
        } else if (compat(t, CL_ANSIMIN)) {
            t->parser.state = State::Escape;
            t->parser.query = 0;
        } else {
            t->parser.state = State::Ground;
        }
        break;
    default:
        break;
    }
}

// ---- escape sequences -----------------------------------------------------

void do_escape(TerminalEmulator* t, uint32_t c)
{
    if (c >= 0x20 && c <= 0x2F) {
        t->parser.query = t->parser.query ? -1 : int(c);
        return;
    }
    t->parser.state = State::Ground;
    int q = t->parser.query;
    if (q == 0) {
        switch (c) {
        case '[':
            t->parser.state = State::Csi;
            t->parser.nargs = 1;
            t->parser.args[0] = 0;
            t->parser.query = 0;
            return;
        case ']':
            if (compat(t, CL_OTHER)) {
                t->parser.state = State::OscNumber;
                t->parser.args[0] = 0;
                t->parser.nargs = 1;
                t->parser.osc_w = false;
            }
            return;
        }
        if (!compat(t, CL_VT100))
            return;
        switch (c) {
        case '7':
            save_cursor(t, true);
            break;
        case '8':
            save_cursor(t, false);
            display_event(t);
            break;
        case '=':
            t->modes.app_keypad_keys = true;
            break;
        case '>':
            t->modes.app_keypad_keys = false;
            break;
        case 'D':
            linefeed(t);
            t->cursor.wrapnext = false;
            display_event(t);
            break;
        case 'E':
            t->cursor.col = 0;
            linefeed(t);
            t->cursor.wrapnext = false;
            display_event(t);
            break;
        case 'H':
            t->tabs[size_t(t->cursor.col)] = 1;
            break;
        case 'M':
            reverse_linefeed(t);
            t->cursor.wrapnext = false;
            display_event(t);
            break;
        case 'Z':
            send_reply(t, t->id_string);
            break;
        case 'c':
            term_full_reset(t, true);
            if (t->ldisc)
                t->ldisc->ldisc_update();
            if (t->modes.reset_132) {
                if (!t->conf.NoRemoteResize && t->frontend)
                    t->frontend->ask_window_size(80, t->rows);
                t->modes.reset_132 = false;
            }
            t->view_top = 0;
            display_event(t);
            break;
        }
        return;
    }
    if (q == '#') {
        if (!compat(t, CL_VT100))
            return;
        if (c == '8') {
            for (int y = 0; y < t->rows; y++) {
                ScreenLine* line = screen_line(t, y);
                for (int x = 0; x < t->cols; x++)
                    put_cell(line, x, 'E', t->pen.blank.attr);
                line->lattr = 0;
            }
            t->view_top = 0;
            display_event(t);
            selection_clear(t);
        } else if (c >= '3' && c <= '6') {
            static const uint16_t modes[] = {LATTR_TOP, LATTR_BOT, LATTR_NORM, LATTR_WIDE};
            screen_line(t, t->cursor.row)->lattr = modes[c - '3'];
        }
        return;
    }
    if (q == '(' || q == ')') {
        int slot = q == '(' ? 0 : 1;
        if (t->conf.NoRemoteCharset)
            return;
        if (c == 'U') {
            if (compat(t, CL_OTHER))
                t->pen.cset[slot] = CSET_SCOACS;
            return;
        }
        if (!compat(t, CL_VT100))
            return;
        if (c == '0')
            t->pen.cset[slot] = CSET_LINEDRW;
        else if (c == 'A')
            t->pen.cset[slot] = CSET_GBCHR;
        else if (c == 'B')
            t->pen.cset[slot] = CSET_ASCII;
        return;
    }
    if (q == '%') {
        if (t->conf.NoRemoteCharset || !compat(t, CL_OTHER))
            return;
        if (c == '8' || c == 'G')
            t->cursor.utf8 = true;
        else if (c == '@')
            t->cursor.utf8 = false;
    }
}

// ---- modes ----------------------------------------------------------------

void set_mode(TerminalEmulator* t, int mode, bool query, bool state)
{
    if (!query) {
        switch (mode) {
        case 4:
            if (compat(t, CL_VT102))
                t->screen_modes.insert = state;
            break;
        case 12:
            t->modes.term_echoing = !state;
            if (t->ldisc)
                t->ldisc->ldisc_update();
            break;
        case 20:
            t->modes.cr_lf_return = state;
            break;
        case 34:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->modes.big_cursor = !state;
            break;
        }
        return;
    }
    FrontEndServices* fe = t->frontend;
    switch (mode) {
    case 1:
        t->modes.app_cursor_keys = state;
        break;
    case 2:
        t->modes.vt52_mode = !state;
        if (state) {
            t->modes.blink_is_real = t->conf.BlinkText;
        } else {
            t->modes.blink_is_real = false;
            t->modes.vt52_bold = false;
        }
        reschedule_text_blink(t);
        break;
    case 3:
        selection_clear(t);
        if (!t->conf.NoRemoteResize && fe)
            fe->ask_window_size(state ? 132 : 80, t->rows);
        t->modes.reset_132 = state;
        t->screen_modes.marg_t = 0;
        t->screen_modes.marg_b = t->rows - 1;
        move_cursor(t, 0, 0, 0);
        erase_region(t, false, true, true);
        break;
    case 5:
        if (state && !t->modes.rvideo) {
            t->bell.rvbell_start = term_ticks();
        } else if (!state && t->modes.rvideo) {
            visual_bell_start(t, true, t->bell.rvbell_start);
        }
        t->modes.rvideo = state;
        display_event(t);
        break;
    case 6:
        t->screen_modes.dec_om = state;
        break;
    case 7:
        t->screen_modes.wrap = state;
        break;
    case 8:
        t->modes.repeat_off = !state;
        break;
    case 10:
        t->modes.term_editing = state;
        if (t->ldisc)
            t->ldisc->ldisc_update();
        break;
    case 25:
        if (compat(t, CL_VT220 | CL_OTHER)) {
            t->modes.cursor_on = state;
            display_event(t);
        }
        break;
    case 47:
        if (compat(t, CL_OTHER)) {
            selection_clear(t);
            switch_screen(t, state && !t->conf.NoAltScreen, false, false);
            t->view_top = 0;
        }
        break;
    case 1000:
    case 1002:
        t->modes.xterm_mouse = state ? (mode == 1000 ? 1 : 2) : 0;
        if (fe)
            fe->mouse_reporting_changed(state);
        break;
    case 1047:
        if (compat(t, CL_OTHER)) {
            selection_clear(t);
            switch_screen(t, state && !t->conf.NoAltScreen, true, true);
            t->view_top = 0;
        }
        break;
    case 1048:
        if (!t->conf.NoAltScreen) {
            save_cursor(t, state);
            if (!state)
                display_event(t);
        }
        break;
    case 1049:
        if (state) {
            if (!t->conf.NoAltScreen)
                save_cursor(t, true);
            if (compat(t, CL_OTHER)) {
                selection_clear(t);
                switch_screen(t, !t->conf.NoAltScreen, true, false);
                t->view_top = 0;
            }
        } else {
            display_event(t);
            if (compat(t, CL_OTHER)) {
                selection_clear(t);
                switch_screen(t, 0, false, false);
            }
            if (!t->conf.NoAltScreen)
                save_cursor(t, false);
            t->view_top = 0;
        }
        break;
    }
}

// ---- SGR ------------------------------------------------------------------

void set_fg(TerminalEmulator* t, uint32_t colour) { t->pen.attr = (t->pen.attr & ~ATTR_FGMASK) | colour; }
void set_bg(TerminalEmulator* t, uint32_t colour)
{
    t->pen.attr = (t->pen.attr & ~ATTR_BGMASK) | colour << ATTR_BGSHIFT;
}

void do_sgr(TerminalEmulator* t)
{
    int n = std::min(t->parser.nargs, TerminalParser::ARGS_MAX);
    for (int i = 0; i < n; i++) {
        int a = t->parser.args[i];
        // The eight colours come first: they are most of what hosts send,
        // and the jump of the switch below is hard to predict.
        if (unsigned(a - 30) < 8u) {
            set_fg(t, uint32_t(a - 30));
            continue;
        }
        if (unsigned(a - 40) < 8u) {
            set_bg(t, uint32_t(a - 40));
            continue;
        }
        switch (a) {
        case 0:
            t->pen.attr = t->pen.default_attr;
            break;
        case 1:
            if (compat(t, CL_VT100AVO))
                t->pen.attr |= ATTR_BOLD;
            break;
        case 21:
            if (compat(t, CL_VT100AVO) && compat(t, CL_OTHER))
                t->pen.attr |= ATTR_UNDER;
            break;
        case 4:
            if (compat(t, CL_VT100AVO))
                t->pen.attr |= ATTR_UNDER;
            break;
        case 5:
            if (compat(t, CL_VT100AVO))
                t->pen.attr |= ATTR_BLINK;
            break;
        case 6:
            if (compat(t, CL_SCOANSI)) {
                t->modes.blink_is_real = false;
                t->pen.attr |= ATTR_BLINK;
            }
            break;
        case 7:
            t->pen.attr |= ATTR_REVERSE;
            break;
        case 10:
        case 11:
        case 12:
            if (compat(t, CL_SCOANSI) && !t->conf.NoRemoteCharset)
                t->cursor.sco_acs = a - 10;
            break;
        case 22:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->pen.attr &= ~ATTR_BOLD;
            break;
        case 24:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->pen.attr &= ~ATTR_UNDER;
            break;
        case 25:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->pen.attr &= ~ATTR_BLINK;
            break;
        case 27:
            if (compat(t, CL_VT220 | CL_OTHER))
                t->pen.attr &= ~ATTR_REVERSE;
            break;
        case 38:
        case 48:
            // 38;5;N: the 5 belongs to the colour even when N is missing.
            if (i + 1 < n && t->parser.args[i + 1] == 5) {
                if (i + 2 < n) {
                    uint32_t colour = uint32_t(t->parser.args[i + 2]) & 0xFF;
                    if (a == 38)
                        set_fg(t, colour);
                    else
                        set_bg(t, colour);
                }
                i += 2;
            }
            break;
        case 39:
            set_fg(t, 256);
            break;
        case 49:
            set_bg(t, 258);
            break;
        default:
            if (a >= 90 && a <= 97)
                set_fg(t, uint32_t(a - 82));
            else if (a >= 100 && a <= 107)
                set_bg(t, uint32_t(a - 92));
            break;
        }
    }
    set_erase_cell(t);
}

// ---- window operations and compatibility level ----------------------------

void do_window_op(TerminalEmulator* t)
{
    FrontEndServices* fe = t->frontend;
    int nargs = t->parser.nargs, n = t->parser.args[0];
    int nstored = std::min(nargs, TerminalParser::ARGS_MAX);
    int m = nstored > 1 ? t->parser.args[1] : 0, third = nstored > 2 ? t->parser.args[2] : 0;
    char buf[80];
    if (nargs > 1 || (n >= 1 && n <= 23)) {
        if (!(n >= 1 && n <= 23) || !compat(t, CL_OTHER) || !fe)
            return;
        switch (n) {
        case 1:
        case 2:
            fe->minimise_window(n == 2);
            break;
        case 3:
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
            send_reply(t, buf, size_t(snprintf(buf, sizeof buf, "\033[4;%d;%dt", w, h)));
            break;
        }
        case 18:
            send_reply(t, buf, size_t(snprintf(buf, sizeof buf, "\033[8;%d;%dt", t->rows, t->cols)));
            break;
        case 20:
        case 21: {
            int action = t->conf.RemoteQTitleAction;
            if (action == 0)
                break;
            std::string reply = n == 20 ? "\033]L" : "\033]l";
            if (action == 2) {
                const char* title = fe->query_window_title(n == 20);
                if (title)
                    reply += title;
            }
            reply += "\033\\";
            send_reply(t, reply);
            break;
        }
        default:
            break;
        }
        return;
    }
    if (nargs == 1 && (n == 0 || n >= 24) && compat(t, CL_VT340TEXT)) {
        if (!t->conf.NoRemoteResize && fe)
            fe->ask_window_size(t->cols, n == 0 ? 24 : n);
        selection_clear(t);
    }
}

void do_decscl(TerminalEmulator* t)
{
    int n = t->parser.args[0];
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
    if (n == 50) {
        std::string id = "\033[?";
        int nstored = std::min(t->parser.nargs, TerminalParser::ARGS_MAX);
        for (int i = 1; i < nstored; i++) {
            if (i > 1)
                id += ';';
            id += std::to_string(t->parser.args[i]);
        }
        id += 'c';
        if (id.size() <= 1023)
            t->id_string = id;
    }
}

// ---- CSI ------------------------------------------------------------------

void do_csi_final(TerminalEmulator* t, uint32_t c)
{
    FrontEndServices* fe = t->frontend;
    int n = t->parser.args[0];
    int nstored = std::min(t->parser.nargs, TerminalParser::ARGS_MAX);
    int m = nstored > 1 ? t->parser.args[1] : 0;
    int q = t->parser.query;
    char buf[80];
    if (q == -1)
        return;
    switch (csi_key(q, int(c))) {
    case csi_key(0, '@'):
        if (compat(t, CL_VT102)) {
            insert_chars(t, def1(n));
            display_event(t);
        }
        break;
    case csi_key(0, 'e'):
        if (!compat(t, CL_ANSI))
            break;
        [[fallthrough]];
    case csi_key(0, 'B'):
        move_cursor(t, t->cursor.col, t->cursor.row + def1(n), 1);
        display_event(t);
        break;
    case csi_key(0, 'A'):
        move_cursor(t, t->cursor.col, t->cursor.row - def1(n), 1);
        display_event(t);
        break;
    case csi_key(0, 'a'):
        if (!compat(t, CL_ANSI))
            break;
        [[fallthrough]];
    case csi_key(0, 'C'):
        move_cursor(t, t->cursor.col + def1(n), t->cursor.row, 1);
        display_event(t);
        break;
    case csi_key(0, 'D'):
        move_cursor(t, t->cursor.col - def1(n), t->cursor.row, 1);
        display_event(t);
        break;
    case csi_key(0, 'E'):
        if (compat(t, CL_ANSI)) {
            move_cursor(t, 0, t->cursor.row + def1(n), 1);
            display_event(t);
        }
        break;
    case csi_key(0, 'F'):
        if (compat(t, CL_ANSI)) {
            move_cursor(t, 0, t->cursor.row - def1(n), 1);
            display_event(t);
        }
        break;
    case csi_key(0, 'G'):
    case csi_key(0, '`'):
        if (compat(t, CL_ANSI)) {
            move_cursor(t, def1(n) - 1, t->cursor.row, 0);
            display_event(t);
        }
        break;
    case csi_key(0, 'd'):
        if (compat(t, CL_ANSI)) {
            move_cursor(t, t->cursor.col, (t->screen_modes.dec_om ? t->screen_modes.marg_t : 0) + def1(n) - 1, t->screen_modes.dec_om ? 2 : 0);
            display_event(t);
        }
        break;
    case csi_key(0, 'H'):
    case csi_key(0, 'f'):
        move_cursor(t, def1(m) - 1, (t->screen_modes.dec_om ? t->screen_modes.marg_t : 0) + def1(n) - 1, t->screen_modes.dec_om ? 2 : 0);
        display_event(t);
        break;
    case csi_key(0, 'J'):
        if (n == 3) {
            terminal_clear_scrollback(t);
        } else {
            int i = n + 1;
            if (i > 3 || i < 0)
                i = 0;
            erase_region(t, false, i & 2, i & 1);
        }
        t->view_top = 0;
        display_event(t);
        break;
    case csi_key(0, 'K'): {
        int i = n + 1;
        if (i > 3 || i < 0)
            i = 0;
        erase_region(t, true, i & 2, i & 1);
        display_event(t);
        break;
    }
    case csi_key(0, 'L'):
        if (compat(t, CL_VT102) && t->cursor.row <= t->screen_modes.marg_b) {
            scroll_region(t, t->cursor.row, t->screen_modes.marg_b, -def1(n), false);
            display_event(t);
        }
        break;
    case csi_key(0, 'M'):
        if (compat(t, CL_VT102) && t->cursor.row <= t->screen_modes.marg_b) {
            scroll_region(t, t->cursor.row, t->screen_modes.marg_b, def1(n), true);
            display_event(t);
        }
        break;
    case csi_key(0, 'P'):
        if (compat(t, CL_VT102)) {
            insert_chars(t, -def1(n));
            display_event(t);
        }
        break;
    case csi_key(0, 'S'):
        if (compat(t, CL_SCOANSI)) {
            scroll_region(t, t->screen_modes.marg_t, t->screen_modes.marg_b, def1(n), true);
            t->cursor.wrapnext = false;
            display_event(t);
        }
        break;
    case csi_key(0, 'T'):
        if (compat(t, CL_SCOANSI)) {
            scroll_region(t, t->screen_modes.marg_t, t->screen_modes.marg_b, -def1(n), true);
            t->cursor.wrapnext = false;
            display_event(t);
        }
        break;
    case csi_key(0, 'X'):
        if (compat(t, CL_ANSIMIN)) {
            int count = std::min(def1(n), t->cols - t->cursor.col);
            check_boundary(t, t->cursor.col, t->cursor.row);
            check_boundary(t, t->cursor.col + count, t->cursor.row);
            selection_check_overlap(t, {t->cursor.row, t->cursor.col}, {t->cursor.row, t->cursor.col + count});
            ScreenLine* line = screen_line(t, t->cursor.row);
            for (int x = t->cursor.col; x < t->cursor.col + count; x++)
                put_cell(line, x, t->pen.erase.chr, t->pen.erase.attr);
            display_event(t);
        }
        break;
    case csi_key(0, 'Z'):
        if (compat(t, CL_OTHER)) {
            SelectionPoint to{t->cursor.row, t->cursor.col + 1};
            for (int i = def1(n); i > 0 && t->cursor.col > 0; i--) {
                do {
                    t->cursor.col--;
                } while (t->cursor.col > 0 && !t->tabs[size_t(t->cursor.col)]);
            }
            selection_check_overlap(t, {t->cursor.row, t->cursor.col}, to);
        }
        break;
    case csi_key(0, 'c'):
        if (compat(t, CL_VT100))
            send_reply(t, t->id_string);
        break;
    case csi_key('>', 'c'):
        if (compat(t, CL_OTHER))
            send_reply(t, "\033[>0;136;0c");
        break;
    case csi_key(0, 'g'):
        if (compat(t, CL_VT100) && t->parser.nargs == 1) {
            if (n == 0)
                t->tabs[size_t(t->cursor.col)] = 0;
            else if (n == 3)
                std::fill(t->tabs.begin(), t->tabs.end(), 0);
        }
        break;
    case csi_key(0, 'h'):
    case csi_key(0, 'l'):
    case csi_key(1, 'h'):
    case csi_key(1, 'l'):
        if (compat(t, CL_VT100))
            for (int i = 0; i < nstored; i++)
                set_mode(t, t->parser.args[i], q == 1, c == 'h');
        break;
    case csi_key(0, 'i'):
    case csi_key(1, 'i'):
        if (compat(t, CL_VT100) && t->parser.nargs == 1) {
            if (n == 5 && !t->conf.Printer.empty())
                printer_start(t, q == 0);
            else if (n == 4 && t->printer.printing)
                printer_stop(t);
        }
        break;
    case csi_key(0, 'm'):
        do_sgr(t);
        break;
    case csi_key(0, 'n'):
        if (n == 6)
            send_reply(t, buf, size_t(snprintf(buf, sizeof buf, "\033[%d;%dR", t->cursor.row + 1, t->cursor.col + 1)));
        else if (n == 5)
            send_reply(t, "\033[0n");
        break;
    case csi_key(0, 'r'):
        if (compat(t, CL_VT100) && t->parser.nargs <= 2) {
            int top = def1(n) - 1;
            int bot = (t->parser.nargs <= 1 || m == 0) ? t->rows - 1 : std::min(m, t->rows) - 1;
            if (bot > top) {
                t->screen_modes.marg_t = top;
                t->screen_modes.marg_b = bot;
                t->cursor.col = 0;
                t->cursor.row = t->screen_modes.dec_om ? top : 0;
                t->cursor.wrapnext = false;
                display_event(t);
            }
        }
        break;
    case csi_key(0, 's'):
        save_cursor(t, true);
        break;
    case csi_key(0, 'u'):
        save_cursor(t, false);
        display_event(t);
        break;
    case csi_key(0, 't'):
        do_window_op(t);
        break;
    case csi_key(0, 'x'):
        if (compat(t, CL_VT100) && (n == 0 || n == 1))
            send_reply(t, n == 0 ? "\033[2;1;1;112;112;1;0x" : "\033[3;1;1;112;112;1;0x");
        break;
    case csi_key('"', 'p'):
        do_decscl(t);
        break;
    case csi_key('$', '|'):
        if (compat(t, CL_VT340TEXT) && t->parser.nargs <= 1) {
            if (!t->conf.NoRemoteResize && fe)
                fe->ask_window_size(n ? n : t->conf.TermWidth, t->rows);
            selection_clear(t);
        }
        break;
    case csi_key('*', '|'):
        if (compat(t, CL_VT420) && t->parser.nargs == 1 && n > 0) {
            if (!t->conf.NoRemoteResize && fe)
                fe->ask_window_size(t->cols, n);
            selection_clear(t);
        }
        break;
    case csi_key('=', 'c'):
        if (compat(t, CL_SCOANSI)) {
            if (n == 0) {
                t->modes.cursor_on = false;
            } else if (n == 1 || n == 2) {
                t->modes.cursor_on = true;
                t->modes.big_cursor = n == 2;
            }
        }
        break;
    case csi_key('=', 'C'):
        if (compat(t, CL_SCOANSI) && t->parser.nargs >= 2)
            t->modes.cursor_on = m >= n;
        break;
    case csi_key('=', 'D'):
        if (compat(t, CL_SCOANSI)) {
            t->modes.blink_is_real = false;
            if (n >= 1)
                t->pen.attr |= ATTR_BLINK;
            else
                t->pen.attr &= ~ATTR_BLINK;
        }
        break;
    case csi_key('=', 'E'):
        if (compat(t, CL_SCOANSI)) {
            t->modes.blink_is_real = n >= 1;
            reschedule_text_blink(t);
        }
        break;
    case csi_key('=', 'F'):
    case csi_key('=', 'G'):
        if (compat(t, CL_SCOANSI) && n >= 0 && n <= 15) {
            static const int sco2ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
            uint32_t colour = uint32_t(sco2ansi[n & 7] + (n & 8));
            if (c == 'F') {
                set_fg(t, colour);
                t->pen.default_attr = (t->pen.default_attr & ~ATTR_FGMASK) | colour;
            } else {
                set_bg(t, colour);
                t->pen.default_attr = (t->pen.default_attr & ~ATTR_BGMASK) | colour << ATTR_BGSHIFT;
            }
            set_erase_cell(t);
        }
        break;
    case csi_key('=', 'L'):
        if (compat(t, CL_SCOANSI)) {
            t->modes.use_bce = n == 0;
            set_erase_cell(t);
        }
        break;
    default:
        break;
    }
}

void do_csi(TerminalEmulator* t, uint32_t c)
{
    if (c >= '0' && c <= '9') {
        if (t->parser.nargs <= TerminalParser::ARGS_MAX) {
            int& a = t->parser.args[t->parser.nargs - 1];
            if (a <= 99999999)   // keeps the arithmetic in range; larger values saturate
                a = a * 10 + int(c - '0');
        }
    } else if (c == ';') {
        if (t->parser.nargs < 0x7FFFFFFF)
            t->parser.nargs++;
        if (t->parser.nargs <= TerminalParser::ARGS_MAX)
            t->parser.args[t->parser.nargs - 1] = 0;
    } else if (c < 0x40) {
        int v = c == '?' ? 1 : int(c);
        t->parser.query = t->parser.query ? -1 : v;
    } else {
        t->parser.state = State::Ground;
        do_csi_final(t, c);
    }
}

// ---- OSC ------------------------------------------------------------------

void osc_complete(TerminalEmulator* t)
{
    t->parser.state = State::Ground;
    t->parser.osc[t->parser.osc_len] = 0;
    if (t->parser.osc_w) {
        for (int i = 0; i < t->parser.osc_len; i++)
            t->sel.wordness[(unsigned char)t->parser.osc[i]] = int16_t(t->parser.args[0]);
        return;
    }
    if (t->conf.NoRemoteWinTitle || !t->frontend)
        return;
    switch (t->parser.args[0]) {
    case 0:
        t->frontend->show_icon_title(t->parser.osc);
        t->frontend->show_window_title(t->parser.osc);
        break;
    case 1:
        t->frontend->show_icon_title(t->parser.osc);
        break;
    case 2:
    case 21:
        t->frontend->show_window_title(t->parser.osc);
        break;
    }
}

int hex_digit(uint32_t c, int limit)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = int(c - '0');
    else if (c >= 'A' && c <= 'Z')
        v = int(c - 'A') + 10;
    else if (c >= 'a' && c <= 'z')
        v = int(c - 'a') + 10;
    return v < limit ? v : -1;
}

void do_osc_state(TerminalEmulator* t, uint32_t c)
{
    switch (t->parser.state) {
    case State::OscNumber:
        if (c >= '0' && c <= '9') {
            if (t->parser.args[0] <= 99999999)
                t->parser.args[0] = t->parser.args[0] * 10 + int(c - '0');
        } else if (c == 'L' && t->parser.args[0] == 2) {
            t->parser.args[0] = 1;
        } else if (c == 'P') {
            t->parser.state = State::OscPalette;
            t->parser.osc_len = 0;
        } else if (c == 'R') {
            if (t->frontend)
                t->frontend->restore_palette();
            invalidate_display(t);
            t->parser.state = State::Ground;
        } else if (c == 'W') {
            t->parser.state = State::OscWordness;
            t->parser.osc_w = true;
            t->parser.args[0] = 0;
        } else {
            t->parser.state = State::OscString;
            t->parser.osc_len = 0;
        }
        break;
    case State::OscWordness:
        if (c >= '0' && c <= '9') {
            if (t->parser.args[0] <= 99999999)
                t->parser.args[0] = t->parser.args[0] * 10 + int(c - '0');
        } else {
            t->parser.state = State::OscString;
            t->parser.osc_len = 0;
        }
        break;
    case State::OscPalette: {
        int v = hex_digit(c, t->parser.osc_len == 0 ? 22 : 16);
        if (v < 0) {
            t->parser.state = State::Ground;
            break;
        }
        t->parser.osc[t->parser.osc_len++] = char(v);
        if (t->parser.osc_len == 7) {
            const char* d = t->parser.osc;
            if (t->frontend)
                t->frontend->set_palette_entry(d[0], d[1] * 16 + d[2], d[3] * 16 + d[4], d[5] * 16 + d[6]);
            invalidate_display(t);
            t->parser.state = State::Ground;
        }
        break;
    }
    case State::OscString:
        if (c == '\n' || c == '\r') {
            t->parser.state = State::Ground;
        } else if (c == 0x9C || c == 0x07) {
            osc_complete(t);
        } else if (c == 0x1B) {
            t->parser.state = State::OscMaybeSt;
        } else if (t->parser.osc_len < TerminalParser::OSC_STR_MAX) {
            t->parser.osc[t->parser.osc_len++] = char(c);
        }
        break;
    }
}

// ---- VT52 -----------------------------------------------------------------

void do_vt52(TerminalEmulator* t, uint32_t c)
{
    t->parser.state = State::Ground;
    display_event(t);
    switch (c) {
    case 'A':
        move_cursor(t, t->cursor.col, t->cursor.row - 1, 1);
        break;
    case 'B':
        move_cursor(t, t->cursor.col, t->cursor.row + 1, 1);
        break;
    case 'C':
        move_cursor(t, t->cursor.col + 1, t->cursor.row, 1);
        break;
    case 'D':
        move_cursor(t, t->cursor.col - 1, t->cursor.row, 1);
        break;
    case 'F':
        t->cursor.cset_slot = 0;
        t->pen.cset[0] = CSET_LINEDRW;
        break;
    case 'G':
        t->cursor.cset_slot = 0;
        t->pen.cset[0] = CSET_ASCII;
        break;
    case 'H':
        move_cursor(t, 0, 0, 0);
        break;
    case 'I':
        if (t->cursor.row == 0)
            scroll_region(t, 0, t->rows - 1, -1, false);
        else
            t->cursor.row--;
        t->cursor.wrapnext = false;
        break;
    case 'E':
        move_cursor(t, 0, 0, 0);
        [[fallthrough]];
    case 'J':
        erase_region(t, false, false, true);
        t->view_top = 0;
        break;
    case 'K':
        erase_region(t, true, false, true);
        break;
    case 'Y':
        t->parser.state = State::Vt52Row;
        break;
    case 'Z':
        send_reply(t, "\033/Z");
        break;
    case '=':
        t->modes.app_keypad_keys = true;
        break;
    case '>':
        t->modes.app_keypad_keys = false;
        break;
    case '<':
        t->modes.vt52_mode = false;
        t->modes.blink_is_real = t->conf.BlinkText;
        reschedule_text_blink(t);
        break;
    case 'L':
        if (t->cursor.row <= t->screen_modes.marg_b)
            scroll_region(t, t->cursor.row, t->screen_modes.marg_b, -1, false);
        break;
    case 'M':
        if (t->cursor.row <= t->screen_modes.marg_b)
            scroll_region(t, t->cursor.row, t->screen_modes.marg_b, 1, true);
        break;
    case 'b':
        t->parser.state = State::Vt52Fg;
        break;
    case 'c':
        t->parser.state = State::Vt52Bg;
        break;
    case 'd':
        erase_region(t, false, true, false);
        t->view_top = 0;
        break;
    case 'e':
        t->modes.cursor_on = true;
        break;
    case 'f':
        t->modes.cursor_on = false;
        break;
    case 'l':
        erase_region(t, true, true, true);
        t->cursor.col = 0;
        t->cursor.wrapnext = false;
        break;
    case 'o':
        erase_region(t, true, true, false);
        break;
    case 'p':
        t->pen.attr |= ATTR_REVERSE;
        break;
    case 'q':
        t->pen.attr &= ~ATTR_REVERSE;
        break;
    case 'v':
        t->screen_modes.wrap = true;
        break;
    case 'w':
        t->screen_modes.wrap = false;
        break;
    case 'R':
        t->modes.vt52_bold = false;
        t->pen.attr = ATTR_DEFAULT;
        set_erase_cell(t);
        break;
    case 'S':
        t->pen.attr |= ATTR_UNDER;
        break;
    case 'W':
        t->pen.attr &= ~ATTR_UNDER;
        break;
    case 'T':
        t->modes.vt52_bold = false;
        t->pen.attr &= ~ATTR_BOLD;
        break;
    case 'U':
        t->modes.vt52_bold = true;
        t->pen.attr |= ATTR_BOLD;
        break;
    }
}

void do_state(TerminalEmulator* t, uint32_t c)
{
    switch (t->parser.state) {
    case State::Ground:
        write_printable(t, c);
        break;
    case State::Escape:
        do_escape(t, c);
        break;
    case State::Csi:
        do_csi(t, c);
        break;
    case State::OscNumber:
    case State::OscWordness:
    case State::OscPalette:
    case State::OscString:
        do_osc_state(t, c);
        break;
    case State::OscMaybeSt:
        if (c == '\\') {
            osc_complete(t);
        } else {
            t->parser.state = State::Escape;
            t->parser.query = 0;
            do_escape(t, c);
        }
        break;
    case State::Vt52Escape:
        do_vt52(t, c);
        break;
    case State::Vt52Row:
        move_cursor(t, t->cursor.col, int(c) - 32, 0);
        t->parser.state = State::Vt52Col;
        break;
    case State::Vt52Col:
        move_cursor(t, int(c) - 32, t->cursor.row, 0);
        t->parser.state = State::Ground;
        break;
    case State::Vt52Fg:
        t->pen.attr = (t->pen.attr & ~(ATTR_FGMASK | ATTR_BOLD)) | (c & 15);
        set_erase_cell(t);
        t->parser.state = State::Ground;
        break;
    case State::Vt52Bg:
        t->pen.attr = (t->pen.attr & ~(ATTR_BGMASK | ATTR_BLINK)) | (c & 15) << ATTR_BGSHIFT;
        set_erase_cell(t);
        t->parser.state = State::Ground;
        break;
    default:
        t->parser.state = State::Ground;
        break;
    }
}

// Ground-state decoding: a character value, or -1 for nothing yet. *unget
// receives a byte that must be decoded afresh.
int64_t decode_byte(TerminalEmulator* t, uint32_t c, int* unget)
{
    if (t->cursor.utf8 || t->modes.line_utf8) {
        if (t->parser.utf_state == 0) {
            if (c < 0x80)
                return term_line_is_control(t, c) ? c : (CSET_ASCII | c);
            if ((c & 0xE0) == 0xC0) {
                t->parser.utf_size = t->parser.utf_state = 1;
                t->parser.utf_char = c & 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                t->parser.utf_size = t->parser.utf_state = 2;
                t->parser.utf_char = c & 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                t->parser.utf_size = t->parser.utf_state = 3;
                t->parser.utf_char = c & 0x07;
            } else if ((c & 0xFC) == 0xF8) {
                t->parser.utf_size = t->parser.utf_state = 4;
                t->parser.utf_char = c & 0x03;
            } else if ((c & 0xFE) == 0xFC) {
                t->parser.utf_size = t->parser.utf_state = 5;
                t->parser.utf_char = c & 0x01;
            } else {
                return UCSERR;
            }
            return -1;
        }
        if ((c & 0xC0) != 0x80) {
            *unget = int(c);
            t->parser.utf_state = 0;
            return UCSERR;
        }
        t->parser.utf_char = t->parser.utf_char << 6 | (c & 0x3F);
        if (--t->parser.utf_state)
            return -1;
        uint32_t v = t->parser.utf_char;
        int size = t->parser.utf_size;
        if (v < 0x80 || (v < 0x800 && size >= 2) || (v < 0x10000 && size >= 3) ||
            (v < 0x200000 && size >= 4) || (v < 0x4000000 && size >= 5))
            return UCSERR;
        if (v == 0x2028 || v == 0x2029)
            v = 0x85;
        if (v < 0xA0)
            v = 0xFFFD;
        if ((v >= 0xD800 && v < 0xE000) || v > 0x10FFFF)
            return UCSERR;
        if ((v >= 0xE0000 && v <= 0xE007F) || v == 0xFEFF)
            return -1;
        if (v == 0xFFFE || v == 0xFFFF)
            return UCSERR;
        return v;
    }
    if (t->cursor.sco_acs) {
        if (c != 0x1B && c != '\n' && c != '\r' && c != '\b') {
            if (t->cursor.sco_acs == 2)
                c |= 0x80;
            return CSET_SCOACS | c;
        }
        return c;
    }
    switch (t->pen.cset[t->cursor.cset_slot]) {
    case CSET_LINEDRW:
        return term_line_is_control(t, c) ? c : (CSET_LINEDRW | c);
    case CSET_GBCHR:
        if (c == '#')
            return CSET_LINEDRW | '}';
        [[fallthrough]];
    case CSET_ASCII:
        return term_line_is_control(t, c) ? c : (CSET_ASCII | c);
    case CSET_SCOACS:
        return c >= ' ' ? (CSET_SCOACS | c) : c;
    default:
        return c;
    }
}

void destructive_backspace(TerminalEmulator* t)
{
    if (t->cursor.col && !t->cursor.wrapnext)
        t->cursor.col--;
    t->cursor.wrapnext = false;
    if (!t->conf.NoDBackspace) {
        check_boundary(t, t->cursor.col, t->cursor.row);
        check_boundary(t, t->cursor.col + 1, t->cursor.row);
        put_cell(screen_line(t, t->cursor.row), t->cursor.col, t->pen.erase.chr, t->pen.erase.attr);
    }
}

// Whether a run of printable ASCII can be written without the general
// per-byte path: nothing but plain cells change.
bool fast_text_ok(TerminalEmulator* t)
{
    if (t->parser.state != State::Ground || t->printer.printing || t->log || t->screen_modes.insert || t->modes.vt52_mode || selection_shown(t))
        return false;
    if (t->cursor.utf8 || t->modes.line_utf8)
        return t->parser.utf_state == 0;
    return t->cursor.sco_acs == 0 && t->pen.cset[t->cursor.cset_slot] == CSET_ASCII;
}

// A complete two- or three-byte UTF-8 character of cell width 1 or 2 at
// data, or 0 (anything else takes the general path).
inline __attribute__((always_inline)) uint32_t simple_utf8(const int8_t* widths, const unsigned char* data, size_t len,
                                                            size_t* used, int* width)
{
    uint32_t v;
    if ((data[0] & 0xE0) == 0xC0 && len >= 2 && (data[1] & 0xC0) == 0x80) {
        v = (data[0] & 0x1Fu) << 6 | (data[1] & 0x3F);
        *used = 2;
        if (v < 0xA0)
            return 0;
    } else if ((data[0] & 0xF0) == 0xE0 && len >= 3 && (data[1] & 0xC0) == 0x80 && (data[2] & 0xC0) == 0x80) {
        v = (data[0] & 0x0Fu) << 12 | (data[1] & 0x3Fu) << 6 | (data[2] & 0x3F);
        *used = 3;
        if (v < 0x800 || (v >= 0xD800 && v < 0xE000) || v == 0x2028 || v == 0x2029 || v >= 0xFEFF)
            return 0;
    } else {
        return 0;
    }
    *width = widths[v];   // v is below 0x10000
    return *width == 1 || *width == 2 ? v : 0;
}

// The length of the run of printable ASCII at data, at most limit (and
// at least 1: data[0] is known to be printable). Eight bytes at a time: a
// byte below 0x20 borrows into its top bit, 0x7F carries into it, and 0x80
// or more has it set already. Borrows and carries only move upwards, so
// the lowest flagged byte is the first one that is not printable.
size_t ascii_run(const unsigned char* data, size_t len, size_t limit)
{
    size_t n = 1;
    while (n + 8 <= len) {
        uint64_t w;
        std::memcpy(&w, data + n, 8);
        if constexpr (std::endian::native == std::endian::big)
            w = __builtin_bswap64(w);
        const uint64_t ones = 0x0101010101010101ull;
        uint64_t bad = ((w - 0x20 * ones) | (w + ones) | w) & 0x80 * ones;
        if (bad)
            return std::min(limit, n + (size_t(std::countr_zero(bad)) >> 3));
        n += 8;
        if (n >= limit)
            return limit;
    }
    while (n < len && uint32_t(data[n]) - 0x20u < 0x5Fu)
        n++;
    return std::min(n, limit);
}

// Writes n cells of printable ASCII from src with attributes attr. The
// cells have no combining characters (or have had them cleared), so they
// are written whole, link 0 included: four or eight at a time where the
// vector unit allows. A run that is not a whole number of blocks ends with
// a block that overlaps the one before; the cells written twice get the
// same values both times.
void put_ascii_cells(ScreenCell* dst, const unsigned char* src, size_t n, uint32_t attr)
{
#if defined(__SSE2__)
    static_assert(sizeof(ScreenCell) == 12 && offsetof(ScreenCell, chr) == 0 && offsetof(ScreenCell, attr) == 4 &&
                  offsetof(ScreenCell, cc_next) == 8);
    if (n >= 4) {
        // Four cells are three vectors: [c0 A 0 c1] [A 0 c2 A] [0 c3 A 0].
        const __m128i zero = _mm_setzero_si128(), set = _mm_set1_epi16(int16_t(CSET_ASCII));
        const __m128i a = _mm_set1_epi32(int32_t(attr));
        const __m128i m0 = _mm_setr_epi32(-1, 0, 0, -1), m1 = _mm_setr_epi32(0, 0, -1, 0), m2 = _mm_setr_epi32(0, -1, 0, 0);
        const __m128i p0 = _mm_and_si128(a, _mm_setr_epi32(0, -1, 0, 0)),
                      p1 = _mm_and_si128(a, _mm_setr_epi32(-1, 0, 0, -1)),
                      p2 = _mm_and_si128(a, _mm_setr_epi32(0, 0, -1, 0));
        // c holds four characters, one in each 32-bit lane.
        auto put4 = [&](ScreenCell* at, __m128i c) {
            __m128i* out = reinterpret_cast<__m128i*>(at);
            _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(c, 0x40), m0), p0));
            _mm_storeu_si128(out + 1, _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(c, 0xAA), m1), p1));
            _mm_storeu_si128(out + 2, _mm_or_si128(_mm_and_si128(_mm_shuffle_epi32(c, 0xFF), m2), p2));
        };
        // Bytes in the low lanes of v become characters in 16-bit lanes.
        auto chars16 = [&](__m128i v) { return _mm_or_si128(_mm_unpacklo_epi8(v, zero), set); };
        auto four = [&](const unsigned char* from) {
            int32_t w;
            std::memcpy(&w, from, 4);
            return _mm_unpacklo_epi16(chars16(_mm_cvtsi32_si128(w)), zero);
        };
        if (n < 8) {
            put4(dst, four(src));
            put4(dst + n - 4, four(src + n - 4));
            return;
        }
        for (size_t k = 0;; k += 8) {
            if (k + 8 > n)
                k = n - 8;   // the last block, overlapping
            __m128i w = chars16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + k)));
            put4(dst + k, _mm_unpacklo_epi16(w, zero));
            put4(dst + k + 4, _mm_unpackhi_epi16(w, zero));
            if (k + 8 == n)
                return;
        }
    }
#endif
    for (size_t k = 0; k < n; k++)
        dst[k] = ScreenCell{src[k] | CSET_ASCII, attr, 0};
}

// Writes the characters at data that fit on the rest of the cursor's line
// without wrapping: printable ASCII and, in UTF-8 mode, complete two- and
// three-byte characters one or two cells wide. Cells are written just as
// the per-character path would, but the line is looked up once and only
// the cells at either end of the stretch can be half of an old wide
// character. Returns the bytes taken; 0 when the first character needs
// the per-character path.
size_t text_stretch(TerminalEmulator* t, const int8_t* widths, const unsigned char* data, size_t len)
{
    const int cols = t->cols, row = t->cursor.row, x0 = t->cursor.col;
    ScreenLine* line = screen_line(t, row);
    ScreenCell* cells = line->cells.data();
    const uint32_t attr = t->pen.attr;
    const bool utf = t->cursor.utf8 || t->modes.line_utf8;
    const bool has_chains = line->size() > cols;   // else there is no combining area
    int x = x0;
    size_t i = 0;
    uint32_t last_old_attr = 0;   // of the last cell written, before it was
    if (x0 > 0 && cells[x0].chr == UCSWIDE) {
        // A right half at the cursor loses its left half, but only if the
        // first character is written here.
        size_t used = 0;
        int width = 0;
        if (data[0] - 0x20u < 0x5Fu ||
            (data[0] >= 0x80 && utf && simple_utf8(widths, data, len, &used, &width) && x0 + width <= cols))
            check_boundary(t, x0, row);
    }
    while (i < len && x < cols) {
        uint32_t b = data[i];
        if (b - 0x20u < 0x5Fu) {
            size_t n = ascii_run(data + i, len - i, size_t(cols - x));
            ScreenCell* dst = cells + x;
            if (has_chains) {
                for (size_t k = 0; k < n; k++)
                    if (dst[k].cc_next)
                        clear_combining(*line, x + int(k));
            }
            last_old_attr = dst[n - 1].attr;
            put_ascii_cells(dst, data + i, n, attr);
            x += int(n);
            i += n;
            if (i >= len || x >= cols)
                break;
            b = data[i];   // not printable ASCII, or the run would have gone on
        }
        if (b < 0x80 || !utf)
            break;
        size_t used = 0;
        int width = 0;
        uint32_t c = simple_utf8(widths, data + i, len - i, &used, &width);
        if (!c || x + width > cols)
            break;
        if (has_chains) {
            for (int k = 0; k < width; k++)
                if (cells[x + k].cc_next)
                    clear_combining(*line, x + k);
        }
        last_old_attr = cells[x + width - 1].attr;
        cells[x].chr = c;
        cells[x].attr = attr;
        if (width == 2) {
            cells[x + 1].chr = UCSWIDE;
            cells[x + 1].attr = attr;
        }
        x += width;
        i += used;
    }
    if (x == x0)
        return 0;
    // The cell after the stretch was the right half of a character whose
    // left half was overwritten: it becomes a blank with the colours the
    // left half had.
    if (x < cols && cells[x].chr == UCSWIDE) {
        clear_combining(*line, x);
        cells[x].chr = 0xD820;
        cells[x].attr = last_old_attr;
    }
    if (x >= cols) {
        line->lattr &= ~LATTR_WRAPPED2;
        t->cursor.col = cols - 1;
        t->cursor.wrapnext = true;
    } else {
        t->cursor.col = x;
    }
    return i;
}

// Writes printable ASCII (and in UTF-8 mode, simple characters one or two
// cells wide) from data; returns how many bytes were taken.
size_t fast_text(TerminalEmulator* t, const int8_t* widths, const unsigned char* data, size_t len)
{
    size_t i = 0;
    const int cols = t->cols;
    const bool utf = t->cursor.utf8 || t->modes.line_utf8;
    while (i < len) {
        uint32_t c = data[i];
        size_t used = 1;
        if (c < 0x20 || c == 0x7F)
            break;
        if (!t->cursor.wrapnext) {
            size_t n = text_stretch(t, widths, data + i, len - i);
            if (n) {
                i += n;
                continue;
            }
        }
        // A wrap is pending, or a double-width character does not fit.
        int width = 1;
        if (c > 0x7F) {
            if (!utf)
                break;
            c = simple_utf8(widths, data + i, len - i, &used, &width);
            if (!c || (width == 2 && cols < 2))   // a one-column screen cannot hold both halves
                break;
        } else {
            c |= CSET_ASCII;
        }
        if (t->cursor.wrapnext && t->screen_modes.wrap) {
            // The character is known to be written: wrap, and let the
            // stretch take it from the start of the next line.
            do_wrap(t);
            continue;
        }
        if (width == 2) {
            put_wide(t, c);
            if (++t->cursor.col >= cols) {
                t->cursor.col = cols - 1;
                t->cursor.wrapnext = true;
            }
            i += used;
            continue;
        }
        ScreenLine* line = screen_line(t, t->cursor.row);
        int x = t->cursor.col;
        ScreenCell* cell = &line->cells[size_t(x)];
        if ((x > 0 && cell->chr == UCSWIDE) || (x + 1 < cols && cell[1].chr == UCSWIDE)) {
            check_boundary(t, x, t->cursor.row);
            check_boundary(t, x + 1, t->cursor.row);
        }
        if (x + 1 == cols)
            line->lattr &= ~LATTR_WRAPPED2;
        if (cell->cc_next)
            clear_combining(*line, x);
        cell->chr = c;
        cell->attr = t->pen.attr;
        if (x + 1 >= cols)
            t->cursor.wrapnext = true;
        else
            t->cursor.col = x + 1;
        i += used;
    }
    if (i)
        display_event(t);
    return i;
}

// A whole CSI sequence of plain bytes at data + pos (ESC [ known): parsed
// in one go and acted on, just as the per-byte states would. Returns the
// position after it, or 0 when it has not all arrived or is not plain.
size_t whole_csi(TerminalEmulator* t, const unsigned char* data, size_t pos, size_t len)
{
    int* args = t->parser.args;
    int nargs = 1, query = 0;
    int first = 0;   // esc_args[0] is only written when it is kept
    int arg = 0;     // the argument being read
    size_t j = pos + 2;
    for (; j < len; j++) {
        unsigned d = data[j];
        if (d - '0' < 10u) {
            if (arg <= 99999999)   // keeps the arithmetic in range; larger values saturate
                arg = arg * 10 + int(d - '0');
        } else if (d == ';') {
            if (nargs == 1)
                first = arg;
            else if (nargs <= TerminalParser::ARGS_MAX)
                args[nargs - 1] = arg;
            nargs++;
            arg = 0;
        } else if (d - 0x20 < 0x20u) {
            query = query ? -1 : (d == '?' ? 1 : int(d));
        } else {
            break;
        }
    }
    if (j >= len || data[j] < 0x40 || data[j] >= 0x7F)
        return 0;
    if (nargs == 1)
        first = arg;
    else if (nargs <= TerminalParser::ARGS_MAX)
        args[nargs - 1] = arg;
    args[0] = first;
    t->parser.nargs = nargs;
    t->parser.query = query;
    t->parser.state = State::Ground;
    if (query == 0 && data[j] == 'm')
        do_sgr(t);   // by far the most common; the general switch costs a jump it mispredicts
    else
        do_csi_final(t, data[j]);
    return j + 1;
}

// Any other escape sequence at data + pos whose intermediates and final
// byte have all arrived: the escape state takes them in turn, as the
// per-byte path would give them to it. Returns the position after it, or
// 0.
size_t whole_escape(TerminalEmulator* t, const unsigned char* data, size_t pos, size_t len)
{
    size_t j = pos + 1;
    while (j < len && data[j] - 0x20u < 0x10u)
        j++;
    if (j >= len || data[j] - 0x30u >= 0x4Fu)
        return 0;
    t->parser.state = State::Escape;
    t->parser.query = 0;
    for (size_t k = pos + 1; k <= j; k++)
        do_escape(t, data[k]);
    return j + 1;
}

void term_out_bytes(TerminalEmulator* t, const unsigned char* data, size_t len)
{
    // Character widths, looked up once: the settings do not change while
    // the bytes are interpreted.
    const int8_t* const widths = character_width_table(t->conf.CJKAmbigWide);
    int unget = -1;
    size_t pos = 0;
    for (;;) {
        uint32_t c;
        if (unget >= 0) {
            c = uint32_t(unget);
            unget = -1;
        } else {
            if (pos >= len)
                break;
            if (data[pos] >= 0x20 && data[pos] != 0x7F && fast_text_ok(t)) {
                size_t n = fast_text(t, widths, data + pos, len - pos);
                if (n) {
                    pos += n;
                    continue;
                }
            }
            if (data[pos] == 0x1B && t->parser.state == State::Ground && t->parser.utf_state == 0 && !t->modes.vt52_mode &&
                !t->printer.printing && !t->log && compat(t, CL_ANSIMIN) && pos + 2 < len) {
                size_t end = data[pos + 1] == '[' ? whole_csi(t, data, pos, len) : whole_escape(t, data, pos, len);
                if (end) {
                    pos = end;
                    check_selection_at_cursor(t);
                    continue;
                }
            }
            if (t->parser.state == State::Csi && !t->printer.printing && !t->log) {
                // Parameters: digits and separators in one sweep.
                while (pos < len && ((data[pos] >= '0' && data[pos] <= '9') || data[pos] == ';'))
                    do_csi(t, data[pos++]);
                if (pos >= len)
                    break;
            }
            c = data[pos++];
            if (t->conf.LogType == 2 && t->log)
                t->log->log_byte(2, (unsigned char)c);
            if (t->printer.printing) {
                t->printer.buf.push_back((unsigned char)c);
                if (t->printer.only_printing) {
                    PrintState& ps = t->printer.state;
                    if (c == 0x1B)
                        ps = PrintState::SeenEsc;
                    else if (c == 0x9B)
                        ps = PrintState::SeenCsi;
                    else if (c == '[' && ps == PrintState::SeenEsc)
                        ps = PrintState::SeenCsi;
                    else if (c == '4' && ps == PrintState::SeenCsi)
                        ps = PrintState::SeenFour;
                    else if (c == 'i' && ps == PrintState::SeenFour)
                        ps = PrintState::Done;
                    else
                        ps = PrintState::Ground;
                    if (ps == PrintState::Done)
                        printer_stop(t);
                    continue;
                }
            }
        }

        if (t->parser.state == State::Ground) {
            int64_t v = decode_byte(t, c, &unget);
            if (v < 0)
                continue;
            c = uint32_t(v);
        }

        // Controls act in the ground, escape, CSI and OSC-number states; the
        // palette and string states take them as data.
        bool control_capable = t->parser.state <= State::OscWordness;
        if (c >= 0x80 && c < 0xA0 && control_capable && !t->modes.vt52_mode && compat(t, CL_VT220)) {
            if (c == 0x9A) {
                c = 0;
            } else {
                t->parser.state = State::Escape;
                t->parser.query = 0;
                c -= 0x40;
            }
        }

        if (c == 0x7F && control_capable && compat(t, CL_OTHER)) {
            destructive_backspace(t);
        } else if (c < 0x20 && control_capable) {
            do_control(t, c);
        } else {
            int width = 1;
            if (t->parser.state == State::Ground && !is_charset_value(c))
                width = character_width(c, t->conf.CJKAmbigWide);
            do_state(t, c);
            if (width <= 0)
                continue;
        }
        check_selection_at_cursor(t);
    }
}

// The caller's bytes first, then whatever was queued meanwhile (replies
// and echoes that fed the terminal again).
void term_out(TerminalEmulator* t, const unsigned char* data, size_t len)
{
    term_out_bytes(t, data, len);
    while (!t->inbuf.empty()) {
        std::vector<unsigned char> queued;
        queued.swap(t->inbuf);
        term_out_bytes(t, queued.data(), queued.size());
    }
    printer_flush(t);
    if (t->conf.LogFlush && t->log)
        t->log->log_flush();
}

} // namespace

void printer_stop(TerminalEmulator* t)
{
    if (!t->printer.printing)
        return;
    printer_flush(t);
    // Drop the end sequence and anything after it.
    size_t n = 0;
    while (n < t->printer.buf.size() && t->printer.buf[n] != 0x1B && t->printer.buf[n] != 0x9B)
        n++;
    if (t->printer.job && t->frontend) {
        for (size_t i = 0; i < n; i++)
            t->frontend->write_print_job(t->printer.job, &t->printer.buf[i], 1);
        t->frontend->close_print_job(t->printer.job);
    }
    t->printer.job = nullptr;
    t->printer.buf.clear();
    t->printer.printing = t->printer.only_printing = false;
}

int terminal_feed(TerminalEmulator* t, int /*stream*/, const char* data, size_t len)
{
    if (t->in_term_loop) {
        t->inbuf.insert(t->inbuf.end(), data, data + len);
        return 0;
    }
    t->in_term_loop = true;
    t->timers.cblinker = true;
    t->timers.cblink_pending = false;
    reschedule_cursor_blink(t);
    schedule_update(t);
    if (t->sel.state == SelectionState::Dragging || t->rows <= 0) {
        // Held until the selection drag ends (or the terminal has a size).
        t->inbuf.insert(t->inbuf.end(), data, data + len);
    } else if (!t->inbuf.empty()) {
        t->inbuf.insert(t->inbuf.end(), data, data + len);
        term_out(t, nullptr, 0);
    } else {
        term_out(t, reinterpret_cast<const unsigned char*>(data), len);
    }
    t->in_term_loop = false;
    return 0;
}

void terminal_write_untrusted(TerminalEmulator* t, const char* data, size_t len)
{
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)data[i];
        if (c == '\n')
            terminal_feed(t, 0, "\r\n", 2);
        else if (c < 0x20 || (c >= 0x80 && c < 0xA0))
            continue;
        else
            terminal_feed(t, 0, data + i, 1);
    }
}

char* terminal_tty_mode(TerminalEmulator* t, const char* mode)
{
    if (std::strcmp(mode, "ERASE") != 0)
        return nullptr;
    const char* v = t->conf.BackspaceIsDelete ? "^?" : "^H";
    char* out = new char[3];
    std::memcpy(out, v, 3);
    return out;
}

void terminal_bell_key_notice(TerminalEmulator* t)
{
    t->bell.overloaded = false;
    t->bell.times.clear();
}
