// Modes set and reset by CSI h and l (ANSI) and CSI ? h and l (DEC private).
#include "terminal/interpreter.h"
#include "utils/frontend_services.h"

// Applies one mode number to the terminal: with query false it is looked up among the ANSI modes,
// with query true among the private ones, and a number without a case is ignored. Some cases just
// store a flag; others act at once through the cursor, erase and screen-switch functions of
// screen.cpp. The line discipline and the front end may be absent, so calls to them are guarded.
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
            // Back in ANSI mode blinking follows the configuration again, not whatever was in
            // force before VT52 mode.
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
        // Margins, cursor and contents are reset even when no resize is requested; with 24 rows
        // marg_b becomes 23.
        t->screen_modes.marg_t = 0;
        t->screen_modes.marg_b = t->rows - 1;
        move_cursor(t, 0, 0, 0);
        erase_region(t, false, true, true);
        break;
    case 5:
        // Reverse video switched on and off again serves as a visual bell, timed from the
        // switch-on. The old rvideo value is tested before it is overwritten, so a repeated set
        // does not restart the time.
        if (state && !t->modes.rvideo) {
            t->bell.rvbell_start = term_ticks();
        } else if (!state && t->modes.rvideo) {
            visual_bell_start(t, true, t->bell.rvbell_start);
        }
        t->modes.rvideo = state;
        display_event(t);
        break;
    case 6:
        // Setting or resetting origin mode homes the cursor, to the top
        // of the scrolling region or to the top-left.
        t->screen_modes.dec_om = state;
        move_cursor(t, 0, state ? t->screen_modes.marg_t : 0, 0);
        display_event(t);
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
    case 1003:
        // The three modes share one field (1000 gives 1, 1002 gives 2, 1003 gives 3), so resetting
        // one of them ends reporting whichever was set.
        t->modes.xterm_mouse = state ? (mode == 1000 ? 1 : mode == 1002 ? 2 : 3) : 0;
        if (fe)
            fe->mouse_reporting_changed(state);
        break;
    case 1006:
        t->modes.mouse_sgr = state;
        break;
    case 2004:
        t->modes.bracketed_paste = state;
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
            // Saved before the switch, so the record holds the primary screen's cursor. On the way
            // back the switch comes first: it brings that record back into t->saved, where the
            // restore reads it.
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
