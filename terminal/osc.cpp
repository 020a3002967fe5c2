// OSC sequences: window titles, the palette and character classes.
#include "terminal/interpreter.h"
#include "utils/frontend_services.h"

void do_osc(TerminalEmulator* t, const TerminalParser& p)
{
    if (p.osc_w) {
        for (int i = 0; i < p.osc_len; i++)
            t->sel.wordness[(unsigned char)p.osc[i]] = int16_t(p.args[0]);
        return;
    }
    if (t->conf.NoRemoteWinTitle || !t->frontend)
        return;
    switch (p.args[0]) {
    case 0:
        t->frontend->show_icon_title(p.osc);
        t->frontend->show_window_title(p.osc);
        break;
    case 1:
        t->frontend->show_icon_title(p.osc);
        break;
    case 2:
    case 21:
        t->frontend->show_window_title(p.osc);
        break;
    }
}

// digits: the index, then red, green and blue as two hex digits each.
void osc_set_palette(TerminalEmulator* t, const char* d)
{
    if (t->frontend)
        t->frontend->set_palette_entry(d[0], d[1] * 16 + d[2], d[3] * 16 + d[4], d[5] * 16 + d[6]);
    invalidate_display(t);
}

void osc_reset_palette(TerminalEmulator* t)
{
    if (t->frontend)
        t->frontend->restore_palette();
    invalidate_display(t);
}
