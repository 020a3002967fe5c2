// Escape sequences other than CSI and OSC: ESC, intermediates, final.
#include "terminal/interpreter.h"
#include "utils/frontend_services.h"

// Carries out one escape sequence, with q holding the intermediate byte, or 0 when there was none,
// and c the final byte. TerminalActions::esc_dispatch calls it after forgetting the last graphic
// character. Each group checks its compatibility class first, and an unknown final byte changes
// nothing.
void do_escape(TerminalEmulator* t, int q, uint32_t c)
{
    if (q == 0) {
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
            // linefeed moves or scrolls but leaves wrapnext alone, so a pending wrap has to be
            // dropped separately.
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
        case 'V':  // SPA: protected characters follow, safe from every erase
            t->pen.attr |= ATTR_PROTECT;
            t->modes.iso_protect = true;
            break;
        case 'W':  // EPA
            t->pen.attr &= ~ATTR_PROTECT;
            break;
        case 'Z':
            send_reply(t, t->id_string);
            break;
        case 'c':
            term_full_reset(t, true);
            if (t->ldisc)
                t->ldisc->ldisc_update();
            // The flag is cleared even if NoRemoteResize or a missing frontend prevents the
            // request; the row count is kept.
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
            // Cells take the blank attribute rather than the pen's current one, and zeroing lattr
            // also drops any LATTR_WRAPPED mark.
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
            // The range check keeps the index within 0 to 3: '5' gives 2, LATTR_NORM. The
            // assignment replaces the line's whole attribute, wrap mark included.
            static const uint16_t modes[] = {LATTR_TOP, LATTR_BOT, LATTR_NORM, LATTR_WIDE};
            screen_line(t, t->cursor.row)->lattr = modes[c - '3'];
        }
        return;
    }
    if (q == '(' || q == ')') {
        int slot = q == '(' ? 0 : 1;
        if (t->conf.NoRemoteCharset)
            return;
        // Tested before the VT100 check because this set depends on CL_OTHER alone.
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
        // decode_byte also honours modes.line_utf8, so while that is set '@' does not end UTF-8
        // decoding.
        if (c == '8' || c == 'G')
            t->cursor.utf8 = true;
        else if (c == '@')
            t->cursor.utf8 = false;
    }
}
