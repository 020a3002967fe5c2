// Text: the per-character path for printable characters, reverse line
// feeds, inserting and deleting characters (the per-byte decoding and the
// wrap are in hot_handlers.h).
#include <algorithm>

#include "terminal/interpreter.h"

// Stores decoded characters in the cells of the cursor's line, and keeps the cursor and its
// pending-wrap flag in step. A character first carries out a wrap left pending, then in insert
// mode opens a gap, and only then is written, so the gap opens on the line that receives it. Edits
// call check_boundary at the columns where they begin and end before touching cells, so that no
// half of a wide character is left behind. A reverse line feed scrolls the margin region at its
// top row, and otherwise moves up, stopping at row 0.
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
    // Clamped to the cells from the cursor to the line's end: with 80 columns and the cursor at
    // 77, a request for 5 gives 3.
    int m = std::min(n < 0 ? -n : n, t->cols - t->cursor.col);
    if (m <= 0)
        return;
    selection_check_overlap(t, {t->cursor.row, t->cursor.col}, {t->cursor.row, t->cols});
    check_boundary(t, t->cursor.col, t->cursor.row);
    // Deletion also cuts at the first cell that survives, which may be the right half of a wide
    // character.
    if (n < 0)
        check_boundary(t, t->cursor.col + m, t->cursor.row);
    ScreenLine* line = screen_line(t, t->cursor.row);
    const uint32_t erase = erase_attr_on(t, *line);
    int x = t->cursor.col;
    if (n > 0) {
        // Goes from right to left so that a cell is read before it is overwritten: with 10
        // columns, x = 4 and m = 2, cell 9 takes 7 and, last, 6 takes 4.
        for (int j = t->cols - 1; j >= x + m; j--)
            move_cell(*line, j, j - m);
        for (int j = x; j < x + m; j++) {
            clear_combining(*line, j);
            line->cells[size_t(j)].chr = t->pen.erase.chr;
            line->cells[size_t(j)].attr = erase;
        }
    } else {
        for (int j = x; j < t->cols - m; j++)
            move_cell(*line, j, j + m);
        for (int j = t->cols - m; j < t->cols; j++) {
            clear_combining(*line, j);
            line->cells[size_t(j)].chr = t->pen.erase.chr;
            line->cells[size_t(j)].attr = erase;
        }
    }
}

// Both halves of a double-width character at the cursor, moving to the
// next line first when only one column is left (or, without auto wrap,
// into the last two columns); the cursor ends on the right half.
void put_wide(TerminalEmulator* t, uint32_t c)
{
    ScreenLine* line;
    check_boundary(t, t->cursor.col, t->cursor.row);
    check_boundary(t, t->cursor.col + 2, t->cursor.row);
    // Needs at least two columns, or the step back would give column -1; callers check this
    // beforehand.
    if (t->cursor.col == t->cols - 1 && !t->screen_modes.wrap) {
        // Without auto wrap the character takes the last two columns.
        t->cursor.col--;
        check_boundary(t, t->cursor.col, t->cursor.row);
    } else if (t->cursor.col == t->cols - 1) {
        line = screen_line(t, t->cursor.row);
        put_cell(line, t->cursor.col, t->pen.erase.chr, erase_attr_on(t, *line));
        line->lattr |= LATTR_WRAPPED | LATTR_WRAPPED2;
        linefeed(t);
        t->cursor.col = 0;
        check_boundary(t, t->cursor.col, t->cursor.row);
        check_boundary(t, t->cursor.col + 2, t->cursor.row);
    }
    line = screen_line(t, t->cursor.row);
    const uint32_t attr = pen_attr_on(t, *line);
    put_cell(line, t->cursor.col, c, attr);
    put_cell(line, t->cursor.col + 1, UCSWIDE, attr);
    // Callers make the second advance themselves, together with the right-margin check.
    t->cursor.col++;
    t->pen.last_char = c;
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
            put_cell(line, t->cursor.col, c, pen_attr_on(t, *line));
            t->pen.last_char = c;
        }
        t->cursor.col++;
        // The cursor stays on the last column with the wrap pending: in 80 columns, a wide
        // character at 78 leaves it at 79, the increment gives 80, and it returns to 79.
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
            // With a wrap pending the cursor is still on the last character written; otherwise
            // that character is one cell to the left.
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

void destructive_backspace(TerminalEmulator* t)
{
    // A pending wrap means the cursor has not moved past the last character, so that cell is the
    // one to erase.
    if (t->cursor.col && !t->cursor.wrapnext)
        t->cursor.col--;
    t->cursor.wrapnext = false;
    if (!t->conf.NoDBackspace) {
        check_boundary(t, t->cursor.col, t->cursor.row);
        check_boundary(t, t->cursor.col + 1, t->cursor.row);
        ScreenLine* line = screen_line(t, t->cursor.row);
        put_cell(line, t->cursor.col, t->pen.erase.chr, erase_attr_on(t, *line));
    }
}
