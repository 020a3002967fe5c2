// Select Graphic Rendition: the attributes and colours characters are written with.
#include <algorithm>

#include "terminal/interpreter.h"

void do_sgr(TerminalEmulator* t, const TerminalParser& p)
{
    int n = std::min(p.nargs, TerminalParser::ARGS_MAX);
    for (int i = 0; i < n; i++) {
        int a = p.args[i];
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
            t->pen.attr = t->pen.default_attr | (t->pen.attr & ATTR_PROTECT);  // not a rendition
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
        case 8:
            t->pen.attr |= ATTR_CONCEAL;
            break;
        case 28:
            t->pen.attr &= ~ATTR_CONCEAL;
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
            if (i + 1 < n && p.args[i + 1] == 5) {
                if (i + 2 < n) {
                    uint32_t colour = uint32_t(p.args[i + 2]) & 0xFF;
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
