// VT52 mode's escape sequences.
#include "terminal/interpreter.h"

// Carries out the sequence whose final character is c. A character without a case changes nothing
// beyond the display event.
void do_vt52(TerminalEmulator* t, uint32_t c)
{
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
        // On the top row the whole screen scrolls instead, without regard to the margins. The row
        // is changed here directly, so wrapnext has to be cleared by hand.
        if (t->cursor.row == 0)
            scroll_region(t, 0, t->rows - 1, -1, false);
        else
            t->cursor.row--;
        t->cursor.wrapnext = false;
        break;
    case 'E':
        // Homes the cursor first, since the erase shared with J depends on its position.
        move_cursor(t, 0, 0, 0);
        [[fallthrough]];
    case 'J':
        erase_region(t, false, false, true);
        // Brings the view back from the scroll-back to the live screen.
        t->view_top = 0;
        break;
    case 'K':
        erase_region(t, true, false, true);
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
        // Blinking goes back to the configured setting on leaving VT52 mode; the reschedule then
        // starts or stops its timer to match.
        t->modes.blink_is_real = t->conf.BlinkText;
        reschedule_text_blink(t);
        break;
    case 'L':
        // Below the bottom margin nothing happens. L and M scroll the same rows, from the cursor
        // to the margin, in opposite directions.
        if (t->cursor.row <= t->screen_modes.marg_b)
            scroll_region(t, t->cursor.row, t->screen_modes.marg_b, -1, false);
        break;
    case 'M':
        if (t->cursor.row <= t->screen_modes.marg_b)
            scroll_region(t, t->cursor.row, t->screen_modes.marg_b, 1, true);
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
        // Follows the change to the pen, so that the erase cell is set from the new attributes.
        set_erase_cell(t);
        break;
    case 'S':
        t->pen.attr |= ATTR_UNDER;
        break;
    case 'W':
        t->pen.attr &= ~ATTR_UNDER;
        break;
    case 'T':
        // The mode flag and the pen's bold bit change together here and in U.
        t->modes.vt52_bold = false;
        t->pen.attr &= ~ATTR_BOLD;
        break;
    case 'U':
        t->modes.vt52_bold = true;
        t->pen.attr |= ATTR_BOLD;
        break;
    }
}

// The arguments of ESC Y (row, column) and ESC b, ESC c (colours).
void vt52_row(TerminalEmulator* t, uint32_t c) { move_cursor(t, t->cursor.col, int(c) - 32, 0); }

// Arguments are offset by 32, for rows as well: '%' is 37 and gives column 5.
void vt52_col(TerminalEmulator* t, uint32_t c) { move_cursor(t, int(c) - 32, t->cursor.row, 0); }

// Only the low four bits count, so '1' (0x31) selects colour 1. A direct colour and bold are
// dropped with the old foreground.
void vt52_fg(TerminalEmulator* t, uint32_t c)
{
    t->pen.attr = (t->pen.attr & ~(ATTR_FGMASK | ATTR_FGDIRECT | ATTR_BOLD)) | (c & 15);
    set_erase_cell(t);
}

// The counterpart for the background, which drops blink where the foreground drops bold.
void vt52_bg(TerminalEmulator* t, uint32_t c)
{
    t->pen.attr = (t->pen.attr & ~(ATTR_BGMASK | ATTR_BGDIRECT | ATTR_BLINK)) | (c & 15) << ATTR_BGSHIFT;
    set_erase_cell(t);
}
