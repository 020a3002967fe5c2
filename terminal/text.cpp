// Text: the per-character path for printable characters, line feeds,
// inserting and deleting characters, and the ground state's decoding of
// bytes into characters.
#include <algorithm>

#include "terminal/charset_bridge.h"
#include "terminal/interpreter.h"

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
        width = 1;  // a one-column screen cannot hold both halves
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
    if (width > 0)
        check_selection_at_cursor(t);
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
        if (v < 0x80 || (v < 0x800 && size >= 2) || (v < 0x10000 && size >= 3) || (v < 0x200000 && size >= 4) ||
            (v < 0x4000000 && size >= 5))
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
